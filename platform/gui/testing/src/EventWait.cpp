// Waiting in tests while Qt's loop goes on.
#include "platform/gui/testing/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace platform::gui::testing {

// Keeps Qt's events flowing while a test waits, by alternating short processEvents calls with
// one-millisecond sleeps until a condition or a deadline ends the loop.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    QDeadlineTimer deadline(static_cast<qint64>(timeoutSeconds * 1000));
    while (!condition()) {
        // The condition is asked once more, so a change that arrived just before the deadline
        // still counts.
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(double seconds) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

}  // namespace platform::gui::testing
