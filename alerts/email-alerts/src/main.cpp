// The e-mail alert program: started by a launch URL on its bus name, mails in the background,
// quits when nothing is pending. No windows: the main run loop is its loop.
#include <signal.h>

#include <string>
#include <vector>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzAlertsProcess.h"
#include "alerts-common/QzUtilities.h"
#include "email-alerts/QzEmailAlertAppDelegate.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ipc/LaunchRequest.h"

int main(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg[0] != '-') urls.push_back(arg);
    }
    if (!urls.empty() && platform::LaunchRequestClient::forwardToRunningOwner(std::string(kQzEmailAlertsBusName), urls))
        return 0;

    auto& registry = platform::ClassRegistry::shared();
    if (!registry.classNamed("ADMCoreFactory") || !registry.classNamed("QzEventStore") ||
        !DMMDeviceMonitorManagerFromLibrary())
        return 1;
    ::signal(SIGPIPE, SIG_IGN);  // a mail program that ends early must not end us

    QzAlerts_ActivityLogger::initLogFileAtPath();
    // Carried for code that finds the model settings by the class name (the alerts program's settings).
    QzUtilities::registerClass();
    auto loop = platform::RunLoop::main();
    QzEmailAlertAppDelegate delegate;
    if (!delegate.applicationWillFinishLaunching()) return 1;
    for (const auto& url : urls) delegate.handleGetURLEvent(url);
    if (!delegate.hasTerminated()) {
        delegate.applicationDidFinishLaunching();
        if (!delegate.hasTerminated()) loop->run();
    }
    platform::NotificationCenter::defaultCenter().post(kQzApplicationWillTerminateNotification, &delegate);
    delegate.applicationWillTerminate();
    return 0;
}
