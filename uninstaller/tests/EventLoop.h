// Helpers of the uninstaller's tests: one Qt application per test program and a bounded wait.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

// The application object, made once (a QApplication when App is one).
template <typename App = QCoreApplication>
inline App* application() {
    static int argc = 1;
    static char name[] = "uninstaller-test";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<App> app(QCoreApplication::instance() ? nullptr : new App(argc, argv));
    return static_cast<App*>(QCoreApplication::instance());
}

// Serves the event loop until done() or the time is up; answers done().
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Serves the event loop for a while (to see that nothing more arrives).
inline void runFor(std::chrono::milliseconds span) {
    runUntil([] { return false; }, span);
}

}  // namespace testsupport
