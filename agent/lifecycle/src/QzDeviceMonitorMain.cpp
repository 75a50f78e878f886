// The agent's command line and its alert observers.
#include <unistd.h>

#include <cstring>

#include "agent/connection/QzDeviceMonitorConnection.h"
#include "agent/lifecycle/QzDeviceMonitor.h"
#include "agent/lifecycle/WZTProductStatusAlertMonitor.h"
#include "agent/monitor/DMDevice.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/LoginItem.h"
#include "platform/system/Workspace.h"

namespace agent {

// ---- alert observers ----

void QzDeviceMonitor::addAlertObserver(const std::shared_ptr<QzDistantAlertObserver>& observer,
                                       const std::string& serialNumber, const std::set<std::string>& alerts) {
    // The handler is built once and reused for later calls, so a peer's reports from several
    // devices all pass through one object. A null observer yields no handler, and the call ends
    // with no state changed.
    if (!distantAlertHandler_) {
        auto handler = WZTDistantProductStatusAlertHandler::initWithDistantObserver(observer, alerts);
        if (!handler) return;
        distantAlertHandler_ = handler;
        distantAlertIDs_ = handler->monitoredAlertIDs();
    }
    // An unknown serial number starts nothing, but the handler made above stays for the next call.
    if (auto device = deviceFromID(serialNumber))
        device->startAlertsMonitoring({distantAlertIDs_.begin(), distantAlertIDs_.end()}, distantAlertHandler_, nullptr);
}

// Devices know the handler, not the peer's observer, so the peer is checked with isSameObserver
// against the one inside the handler, and the handler is what gets removed. It stays in place
// afterwards, since other devices may still report through it.
void QzDeviceMonitor::removeAlertsObserver(const std::shared_ptr<QzDistantAlertObserver>& observer,
                                           const std::string& serialNumber) {
    auto handler = std::dynamic_pointer_cast<WZTDistantProductStatusAlertHandler>(distantAlertHandler_);
    auto wrapped = handler ? handler->distantAlertObserver() : nullptr;
    if (!wrapped || !observer || !wrapped->isSameObserver(*observer)) return;
    if (auto device = deviceFromID(serialNumber)) device->stopAlertsMonitoringForObserver(distantAlertHandler_);
}

// Takes the handler off each registered device before letting go of it, because the devices need
// that pointer to find what to remove. With the member empty, the next addAlertObserver call
// builds a new handler.
void QzDeviceMonitor::distantAlertHandlerConnectionDidDie() {
    if (!distantAlertHandler_) return;
    for (auto& [serial, device] : registered_) device->stopAlertsMonitoringForObserver(distantAlertHandler_);
    distantAlertHandler_.reset();
    distantAlertIDs_.clear();
}

// ---- command line ----

namespace {

std::string agentExecutablePath() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Enabling, disabling and restarting all build the item here, so they agree on its name, its
// executable and the connection name derived from the user.
platform::system::LoginItem loginItem(const std::string& user) {
    return platform::system::LoginItem(std::string(kQzDeviceMonitorLoginItem),
                                       {agentExecutablePath(), {}, deviceMonitorConnectionName(user)});
}

}  // namespace

int QzDeviceMonitorMain(int argc, char** argv) {
    // The umbrella and the event store must be there before anything else.
    if (!platform::ClassRegistry::shared().classNamed("ADMCoreFactory")) return 1;
    // A missing argument counts as an empty command. Whatever is neither "start" nor "restart"
    // falls through to running the agent in this process.
    const std::string command = argc > 1 && argv[1] ? argv[1] : "";
    const std::string user = QzDeviceMonitorUserName();
    if (command == "start") return loginItem(user).enable() ? 0 : 1;
    if (command == "restart") {
        // The result of disable() is ignored, so the item is enabled even if it could not be
        // disabled first, and the exit status depends on enable() alone.
        auto item = loginItem(user);
        (void)item.disable();
        return item.enable() ? 0 : 1;
    }
    QzDeviceMonitor_ActivityLogger::initLogFileAtPath(kQzDeviceMonitorLogPath);
    // Set before the agent is created and launched, so that the maker is in place by the time
    // devices are registered. No source maker is passed, so each monitor reads alerts through
    // WZTAlertSourceForServiceInfo.
    DMDevice::setProductStatusAlertMonitorMaker(
        [](const std::shared_ptr<ADMServiceInfo>& record, const std::string& serial) {
            return std::shared_ptr<DMProductStatusAlertMonitor>(WZTProductStatusAlertMonitor::initWithServiceInfo(record, serial));
        });
    QzDeviceMonitorEnvironment environment;
    environment.userName = user;
    // The user name is captured by value because the environment is moved into the agent, which
    // calls this later.
    environment.disableLoginItem = [user] { return loginItem(user).disable(); };
    auto agent = QzDeviceMonitor::create(std::move(environment));
    agent->applicationDidFinishLaunching();
    agent->run();
    return 0;
}

}  // namespace agent

namespace agent {

// The path must be absolute. With documents, the result of launching that path is final; without
// them, a failed launch is tried again through the desktop entry, so "org.example.App" becomes
// "org.example.App.desktop". An empty bundle identifier rules out that second try.
bool launchApplicationAtPath(const std::string& path, const std::string& bundleIdentifier,
                             const std::optional<std::vector<std::string>>& documents) {
    if (path.empty() || path.front() != '/') return false;
    if (documents && !documents->empty()) return platform::system::Workspace::launchApplication(path, *documents);
    if (platform::system::Workspace::launchApplication(path)) return true;
    if (bundleIdentifier.empty()) return false;
    return platform::system::Workspace::launchApplication(bundleIdentifier + ".desktop");
}

}  // namespace agent
