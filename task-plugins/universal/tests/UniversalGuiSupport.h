// The application of the universal monitor's widget tests (offscreen unless told otherwise).
#pragma once

#include <QApplication>

namespace universaltest {

inline QApplication& app() {
    // The suite's test main makes the application; a second one would leak the first's state.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setApplicationDisplayName("QX90 Utility");
        return *existing;
    }
    static int argc = 1;
    static char name[] = "universal-monitor-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QApplication::setApplicationDisplayName("QX90 Utility");
        return a;
    }();
    return *application;
}

}  // namespace universaltest
