// The alerts program: started by a launch URL on its bus name, quits when nothing is pending.
#include <string>
#include <vector>

#include "alerts-common/QzAlertsProcess.h"
#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "alerts/QzAlertsAppDelegate.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/Application.h"
#include "platform/ipc/LaunchRequest.h"

int main(int argc, char** argv) {
    // URLs on the command line go to a running instance, if any.
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg[0] != '-') urls.push_back(arg);
    }
    if (!urls.empty() && platform::LaunchRequestClient::forwardToRunningOwner(std::string(kQzAlertsBusName), urls))
        return 0;

    auto& registry = platform::ClassRegistry::shared();
    if (!registry.classNamed("ADMCoreFactory") || !registry.classNamed("QzEventStore") ||
        !DMMDeviceMonitorManagerFromLibrary())
        return 1;

    QzAlerts_ActivityLogger::initLogFileAtPath();
    // Handlers find the model settings by the class name.
    QzUtilities::registerClass();
    int status = 0;
    {
        platform::gui::Application application(argc, argv);
        QzAlertsAppDelegate delegate;
        if (!delegate.applicationWillFinishLaunching()) return 1;
        for (const auto& url : urls) delegate.handleGetURLEvent(url);
        delegate.applicationDidFinishLaunching();
        status = application.exec();
        platform::NotificationCenter::defaultCenter().post(kQzApplicationWillTerminateNotification,
                                                           application.qtApplication());
    }
    return status;
}
