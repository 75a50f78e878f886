// The agent's process life: start-up, activation, sleep and wake, idle quit, termination.
#include "agent/lifecycle/QzDeviceMonitor.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "agent/devices/QzDeviceManager.h"
#include "agent/legacy/QzLegacySettingsImport.h"
#include "agent/monitor/DMDevice.h"
#include "agent/monitor/DMEventManager.h"
#include "agent/monitor/DeviceEvent.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/IDMChannelsTracker.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMEventArbitrator.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/system/ConsoleUserMonitor.h"
#include "platform/system/HostNames.h"
#include "platform/system/SleepMonitor.h"

namespace agent {

using platform::Dictionary;
using platform::RunLoop;
using platform::Value;
using Log = QzDeviceMonitor_ActivityLogger;

namespace {

// Used only for its identity: the destructor compares it with this and clears the exit hook only
// if that monitor was the last to install it.
QzDeviceMonitor* gExitHookTarget = nullptr;
// An empty function means there is nothing to wait for, which is the case before launch installs
// it and after the destructor clears it.
std::function<void()> gExitHookWait;

// The hook can be reached from exitProcess and from atexit; the atomic exchange lets the first
// caller through, and a later one returns at once without waiting.
std::atomic<bool> gExitHookRan{false};

void exitHook() {
    // Every exit waits until the process's USB channels are closed.
    if (gExitHookRan.exchange(true)) return;
    if (gExitHookWait) gExitHookWait();
}

// The agent's own exits: the hook, then the end without static destructors, which would race
// the threads that still run (bus, discovery, queues).
[[noreturn]] void exitProcess(int status) {
    // Called by hand because _Exit skips the functions registered with atexit.
    exitHook();
    // _Exit need not flush stdio buffers, so pending output is written here first.
    std::fflush(nullptr);
    std::_Exit(status);
}

// Looks up the effective user in the password database, then falls back to USER; an empty result
// means neither gave a name.
std::string processUserName() {
    if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return {};
}

// The default mode serves the active agent; the private one is the only mode waitForActivation
// runs, so a watch missing from it could not end that wait.
std::vector<std::string> modesWithPrivate() {
    return {std::string(platform::kDefaultRunLoopMode), std::string(kQzConsoleUserMonitorRunLoopMode)};
}

}  // namespace

std::string QzDeviceMonitorUserName() { return processUserName(); }

// Finishes in two steps what the constructor cannot do: weak_from_this yields nothing until a
// shared_ptr owns the object, so the settings effects and the signal handlers are tied to the
// monitor here.
std::shared_ptr<QzDeviceMonitor> QzDeviceMonitor::create(QzDeviceMonitorEnvironment environment) {
    auto monitor = std::shared_ptr<QzDeviceMonitor>(new QzDeviceMonitor(std::move(environment)));
    monitor->setEffectsMonitor_(monitor);
    // The setter is needed once; dropping it also releases its own reference to the effects
    // object.
    monitor->setEffectsMonitor_ = nullptr;
    monitor->installSignalHandling();
    return monitor;
}

// Fills in whatever the environment leaves out (user name, defaults, USB wait), so that the later
// code can use these fields without checking them again.
QzDeviceMonitor::QzDeviceMonitor(QzDeviceMonitorEnvironment environment) : environment_(std::move(environment)) {
    if (environment_.userName.empty()) environment_.userName = processUserName();
    if (!environment_.defaults)
        environment_.defaults = std::make_shared<platform::UserDefaults>(std::string(kQzDeviceMonitorDefaultsDomain));
    if (!environment_.waitForUSBChannels)
        environment_.waitForUSBChannels = [] {
            auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType("DMChannelTypeUSB");
            if (!tracker) return;
            // Opening is blocked before the wait, so that new channels cannot keep prolonging it.
            tracker->setShouldBlockChannelsOpening(true);
            tracker->waitForAllChannelsClosed();
        };
    QzDeviceMonitorNotificationCenter::setMainBundleIdentifier(std::string(kQzDeviceMonitorBundleIdentifier));

    // The settings effects reach the monitor through a weak reference: the store outlives no one.
    class Effects final : public QzFeatureSettingsEffects {
    public:
        // Empty until create() sets it; a settings effect that arrives earlier, or after the
        // monitor is gone, finds no monitor and does nothing.
        std::weak_ptr<QzDeviceMonitor> monitor;
        void post(std::function<void()> task) override { RunLoop::main()->perform(std::move(task)); }
        void noteSettingsDidChange(int change, const std::string& feature, const std::string& serial) override {
            if (auto m = monitor.lock()) m->noteSettingsDidChange(change, feature, serial);
        }
        void noteScanningToComputerDisabled(const std::string& serial) override {
            if (auto m = monitor.lock()) m->noteScanningToComputerDisabledForDeviceWithSerialNumber(serial);
        }
        void stopMonitoringDevice(const std::string& serial) override {
            if (auto m = monitor.lock()) m->stopMonitoringDeviceWithSerialNumber(serial);
        }
        void preserveScanHostDestinations(const std::string& serial) override {
            auto m = monitor.lock();
            if (!m) return;
            if (auto d = m->deviceFromID(serial)) d->preserveScanHostDestinationsOnDevice();
        }
    };
    auto effects = std::make_shared<Effects>();
    setEffectsMonitor_ = [effects](std::weak_ptr<QzDeviceMonitor> m) { effects->monitor = std::move(m); };
    store_ = std::make_shared<QzFeatureSettingsStore>(environment_.defaults, effects);
}

// The flag behind alive_ is shared with the loops in run and waitForActivation, which hold their
// own copy of the pointer. Setting it false lets them end without touching the destroyed monitor.
QzDeviceMonitor::~QzDeviceMonitor() {
    *alive_ = false;
    for (auto& s : signals_) s->invalidate();
    if (keepAlive_) keepAlive_->invalidate();
    if (idleTimeoutTimer_) idleTimeoutTimer_->invalidate();
    for (auto& [location, timer] : scanTimers_) timer->invalidate();
    if (consoleMonitor_) consoleMonitor_->invalidate();
    if (sleepMonitor_) sleepMonitor_->invalidate();
    if (hostNames_) hostNames_->invalidate();
    if (connection_) connection_->stop();
    // A monitor that launched later may have installed its own hook, which must survive the end of
    // this one.
    if (gExitHookTarget == this) {
        gExitHookTarget = nullptr;
        gExitHookWait = nullptr;
    }
}

void QzDeviceMonitor::log(std::string line) {
    Log::WriteToLog(line);
    // Drops the oldest line once the limit is reached, so the memory used by a long-running agent
    // stays bounded.
    if (log_.size() >= kMostLogLines) log_.pop_front();
    log_.push_back(std::move(line));
}

// An injected reader wins over the system watch. With neither, the answer is our own user name, so
// the comparison at launch succeeds and the agent activates without waiting.
std::string QzDeviceMonitor::readConsoleUser() {
    if (environment_.consoleUser) return environment_.consoleUser();
    if (consoleMonitor_) return consoleMonitor_->consoleUser();
    return environment_.userName;
}

// Signals are served at once in every mode the main loop runs, the private one included.
void QzDeviceMonitor::installSignalHandling() {
    // Handlers hold a weak reference: the monitor owns the sources, so a strong one would form a
    // cycle and keep the monitor alive.
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) {
        auto source = platform::SignalSource::create(signo, [weak](int sig, int) {
            if (auto self = weak.lock()) self->handleSignal(sig);
        });
        // A signal whose source cannot be made is skipped; the others are still installed.
        if (!source) continue;
        RunLoop::main()->addSource(source, platform::kCommonRunLoopModes);
        RunLoop::main()->addSource(source, kQzConsoleUserMonitorRunLoopMode);
        signals_.push_back(source);
    }
    // terminate and disableAndTerminate both post with this as the object, so either way out leads
    // to applicationWillTerminate.
    willTerminateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kQzApplicationWillTerminateNotification, this, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->applicationWillTerminate();
        });
}

// SIGINT ends with status 0, SIGTERM and SIGQUIT with status 1.
void QzDeviceMonitor::handleSignal(int signo) { terminate(signo == SIGINT ? 0 : 1); }

// Posts the termination notice, whose observer does the clean-up, and then exits. A second call
// returns at once. An injected exit function may return, so callers must themselves stop after
// calling this.
void QzDeviceMonitor::terminate(int status) {
    if (terminated_) return;
    platform::NotificationCenter::defaultCenter().post(kQzApplicationWillTerminateNotification, this);
    // Set only after the post: applicationWillTerminate returns early when the flag is already
    // true, and the clean-up would be skipped.
    terminated_ = true;
    if (environment_.exit) {
        environment_.exit(status);
        return;
    }
    exitProcess(status);
}

// Runs the start-up steps in order and may block in the middle, in a nested run loop, until our
// user owns the console. Settings are loaded before the connection starts, because the connection
// is built on the same store.
void QzDeviceMonitor::applicationDidFinishLaunching() {
    // 2. Settings, then what older software left.
    store_->loadSettings();
    if (environment_.importLegacySettings) {
        QzLegacySettingsImport import(*store_, environment_.defaults);
        if (import.importLegacySettings()) {
            store_->writeAll();
            // The task captures the shared pointer itself rather than the monitor, so the defaults
            // stay alive until the background write ends, even if the monitor does not.
            auto defaults = environment_.defaults;
            platform::DispatchQueue::global()->async([defaults] { defaults->synchronize(); });
        }
    }

    // 3. The agent connection; the exit hook goes in before its thread starts.
    if (environment_.startConnection) {
        connection_ = std::make_shared<QzDeviceMonitorConnection>(store_, environment_.userName);
        class AlertEffects final : public QzAlertObserverEffects {
        public:
            std::weak_ptr<QzDeviceMonitor> monitor;
            void addObserver(const std::shared_ptr<QzDistantAlertObserver>& o, const std::string& serial,
                             const std::set<std::string>& alerts) override {
                if (auto m = monitor.lock()) m->addAlertObserver(o, serial, alerts);
            }
            void removeAlertsObserver(const std::shared_ptr<QzDistantAlertObserver>& o,
                                      const std::string& serial) override {
                if (auto m = monitor.lock()) m->removeAlertsObserver(o, serial);
            }
        };
        auto alertEffects = std::make_shared<AlertEffects>();
        alertEffects->monitor = weak_from_this();
        connection_->setAlertObserverEffects(alertEffects);
        std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
        // The hook only posts to the main run loop, so the idle timer is changed there and not on
        // the thread that read the settings.
        connection_->setSettingsReadHook([weak] {
            RunLoop::main()->perform([weak] {
                if (auto self = weak.lock()) self->restartIdleTimeout();
            });
        });
    }
    gExitHookTarget = this;
    gExitHookWait = environment_.waitForUSBChannels;
    // A function-local static registers the hook once per process, however many monitors launch.
    // The hook reads the globals when it runs, so it uses the latest wait function.
    static const bool hooked = (std::atexit(exitHook), true);
    (void)hooked;
    if (connection_) {
        platform::Error error;
        // Without its connection the agent ends with status 1; terminate may return, hence the
        // explicit return after it.
        if (!connection_->start(&error)) {
            log("The agent connection is not available: " + error.localizedDescription());
            terminate(1);
            return;
        }
    }

    // 4. The console-user watch, served in the default and the private mode.
    if (environment_.watchSystem && !environment_.consoleUser) {
        std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
        platform::Error error;
        consoleMonitor_ = platform::system::ConsoleUserMonitor::create(
            RunLoop::main(), modesWithPrivate(),
            [weak](const std::string& user) {
                if (auto self = weak.lock()) self->consoleUserDidChange(user);
            },
            &error);
        if (!consoleMonitor_) {
            log("The console user cannot be watched: " + error.localizedDescription());
            terminate(0);
            return;
        }
    }

    // 5. Wait for our user to own the console.
    if (readConsoleUser() == environment_.userName) {
        log("Activated.");
    } else {
        log("Waiting for activation\u2026");
        waitForActivation();
        // The wait can also end because a signal terminated the agent; monitoring must not start
        // then.
        if (terminated_) return;
    }
    // 6, 7.
    isActiveInstance_ = true;
    startDeviceMonitoringAfterActivation(true);
    // The idle countdown starts only when no device has monitored features, by serial number or by
    // URI. A single entry in either map keeps the agent running.
    if (store_->serialNumberToMonitoredFeaturesMap.empty() && store_->URIIdentifierToMonitoredFeaturesMap.empty())
        startIdleTimeout();
}

// Blocks in a nested run loop that serves only the private mode, so sources registered for the
// default mode alone stay quiet. It ends when consoleUserDidChange or applicationWillTerminate
// clears the flag, or when the monitor is terminated or destroyed.
void QzDeviceMonitor::waitForActivation() {
    waitingForActivation_ = true;
    // A local copy of the shared flag stays readable even if a handler destroys the monitor during
    // the loop; the flag must be tested before any member.
    auto alive = alive_;
    while (*alive && waitingForActivation_ && !terminated_) {
        auto result = RunLoop::main()->runMode(kQzConsoleUserMonitorRunLoopMode, platform::kDistantFuture);
        if (result == RunLoop::RunResult::Finished) break;  // nothing can ever wake us: give up waiting
    }
    if (*alive) waitingForActivation_ = false;
}

void QzDeviceMonitor::run() {
    // A timer that never fires keeps the default mode from being empty.
    keepAlive_ = platform::Timer::create(platform::kDistantFuture, platform::Clock::duration::zero(), [](auto&) {});
    RunLoop::main()->addTimer(keepAlive_, platform::kCommonRunLoopModes);
    auto alive = alive_;
    while (*alive && !terminated_) RunLoop::main()->runMode(platform::kDefaultRunLoopMode, platform::kDistantFuture);
}

// Handles both directions of a user switch. Suppose our user is A: a change to B stops monitoring
// and waits inside this call; the later change back to A arrives as a nested call, which ends the
// wait, and the outer call then restarts monitoring. An empty name changes nothing.
void QzDeviceMonitor::consoleUserDidChange(const std::string& consoleUser) {
    if (consoleUser.empty()) return;
    const std::string& own = environment_.userName;
    // The login window does not count as another user, so monitoring goes on while it is shown.
    if (isActiveInstance_ && consoleUser != platform::system::kConsoleUserLoginWindow && consoleUser != own) {
        log("Deactivating due to switching to user '" + consoleUser + "' (from '" + own + "')\u2026");
        // Cleared before the wait so that a wake from sleep cannot restart monitoring while
        // another user owns the console.
        watchingWake_ = false;
        if (monitoringRunning_) stopDeviceMonitoringTemporarily(true);
        log("Deactivated due to switching to user '" + consoleUser + "' (from '" + own + "').");
        isActiveInstance_ = false;
        auto alive = alive_;
        waitForActivation();
        // The nested call sets isActiveInstance_ only when our user has returned; a wait that
        // ended for another reason leaves monitoring stopped.
        if (*alive && !terminated_ && isActiveInstance_) startDeviceMonitoringAfterActivation(true);
        return;
    }
    if (!isActiveInstance_ && consoleUser == own && waitingForActivation_) {
        // Both steps are needed: the flag ends the loop condition, and stop() makes the current
        // runMode return so that the condition is tested again.
        waitingForActivation_ = false;
        RunLoop::main()->stop();
        isActiveInstance_ = true;
        log("Activated.");
    }
}

// Turns on everything that stopDeviceMonitoringTemporarily turns off. Activation passes true to
// begin reacting to wakes; a wake itself passes false, since that reaction is already on.
void QzDeviceMonitor::startDeviceMonitoringAfterActivation(bool watchWake) {
    // 1. The host-name watch: monitoring counts as running from here.
    monitoringRunning_ = true;
    log("Set up comp name changed notification from System Preference");
    if (environment_.watchSystem) {
        std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
        hostNames_ = platform::system::HostNames::create(
            RunLoop::main(), {std::string(platform::kDefaultRunLoopMode)},
            [weak](const std::string& local, const std::string&) {
                if (auto self = weak.lock()) self->handleHostNameChange(local);
            });
    }
    // 2, 3.
    startDeviceDiscovery();
    subscribeDistributed();
    // 4. Events other programs add.
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    // Delivery goes through the main run loop, so the handler works on the monitor's state there,
    // whichever thread posts the change.
    storeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        QzEventStoreChangedExternallyNotification, nullptr, RunLoop::main(), {},
        [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->eventStoreDidChangeExternally(n.userInfo);
        });
    // 5. Sleep and wake.
    if (watchWake) watchingWake_ = true;
    // Unlike the host-name watch, this one survives a temporary stop, because the wake that
    // restarts monitoring comes through it; a restart therefore keeps the existing one.
    if (environment_.watchSystem && !sleepMonitor_) {
        platform::system::SleepMonitor::Handlers handlers;
        handlers.willSleep = [weak] {
            if (auto self = weak.lock()) self->workspaceWillSleep();
        };
        handlers.didWake = [weak] {
            if (auto self = weak.lock()) self->workspaceDidWake();
        };
        sleepMonitor_ = platform::system::SleepMonitor::create(RunLoop::main(), {std::string(platform::kDefaultRunLoopMode)},
                                                               std::move(handlers), "Stops device monitoring");
    }
    // 6.
    handlerDeathObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kDistantAlertHandlerConnectionDidDieNotificationName, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->distantAlertHandlerConnectionDidDie();
        });
}

// Drops the event sources first, then discovery, then the registrations of each device, and last
// the shared managers. Sleep and user switches pass true to cache supply states for the restart;
// termination passes false.
void QzDeviceMonitor::stopDeviceMonitoringTemporarily(bool keepSupplyStates) {
    storeObserver_.reset();
    distributed_.clear();
    selfProbe_.reset();
    log("Remove computer name changed notification from System Preference");
    if (hostNames_) hostNames_->invalidate();
    hostNames_.reset();
    monitoringRunning_ = false;
    stopDeviceDiscovery();
    auto& manager = DMEventManager::sharedEventManager();
    const auto configured = manager.configuredDevices();
    for (auto& [serial, device] : registered_) {
        // Only devices the event manager lists as configured are unregistered; other entries in
        // registered_ are left as they are.
        if (std::find(configured.begin(), configured.end(), serial) == configured.end()) continue;
        if (keepSupplyStates) device->cacheCurrentStatusOfPlayBackEvents();
        device->deRegisterAllEvents();
        device->stopAlertsMonitoring();
        device->setIdentifier(nullptr);
    }
    manager.cleanup();
    QzDeviceManager::sharedDeviceManager().cleanup();
}

void QzDeviceMonitor::workspaceWillSleep() {
    log("workspaceWillSleep");
    // Monitoring may already be off, for instance after a user switch; it is then not stopped
    // twice.
    if (monitoringRunning_) stopDeviceMonitoringTemporarily(true);
}

void QzDeviceMonitor::workspaceDidWake() {
    log("workspaceDidWake");
    // False after a switch to another user and after termination by an active agent, so a late
    // wake leaves monitoring off.
    if (!watchingWake_) return;
    if (!monitoringRunning_) startDeviceMonitoringAfterActivation(false);
}

// ---- idle quit ----

void QzDeviceMonitor::startIdleTimeout() {
    std::weak_ptr<QzDeviceMonitor> weak = weak_from_this();
    idleTimeoutTimer_ = platform::Timer::createWithDelay(
        platform::TestClock::scaled(platform::secondsToDuration(kQzIdleTimeoutSeconds)), false, [weak](auto&) {
            if (auto self = weak.lock()) self->idleDidTimeOut();
        });
    // Without a timer the idle quit could not happen later, so the agent quits now by the same
    // path.
    if (!idleTimeoutTimer_) {
        disableAndTerminate();
        return;
    }
    RunLoop::main()->addTimer(idleTimeoutTimer_, platform::kCommonRunLoopModes);
}

// Moves the deadline to a full timeout from now, however little was left. It does not start a
// countdown: an agent that launched with monitored features has no timer, and a settings read
// leaves it so.
void QzDeviceMonitor::restartIdleTimeout() {
    if (!idleTimeoutTimer_) return;
    idleTimeoutTimer_->setFireDate(platform::Clock::now() +
                                   platform::TestClock::scaled(platform::secondsToDuration(kQzIdleTimeoutSeconds)));
}

// With no countdown running, the distant future stands for "will not time out".
platform::TimePoint QzDeviceMonitor::idleFireDate() const {
    return idleTimeoutTimer_ ? idleTimeoutTimer_->fireDate() : platform::kDistantFuture;
}

void QzDeviceMonitor::idleDidTimeOut() {
    idleTimeoutTimer_.reset();
    disableAndTerminate();
}

// The idle way out: clean up, take the agent off the login items, then exit with 0 if that worked
// and 1 if it did not or no function for it was given.
void QzDeviceMonitor::disableAndTerminate() {
    // As in terminate, the post comes before terminated_ is set, because the clean-up does nothing
    // once the flag is true.
    platform::NotificationCenter::defaultCenter().post(kQzApplicationWillTerminateNotification, this);
    bool disabled = false;
    if (environment_.disableLoginItem) disabled = environment_.disableLoginItem();
    if (disabled)
        log("The Orvane Device Monitor is run as not login item.");
    else
        log("The Orvane Device Monitor failed to disable itself as login item.");
    terminated_ = true;
    const int status = disabled ? 0 : 1;
    if (environment_.exit) {
        environment_.exit(status);
        return;
    }
    exitProcess(status);
}

// Undoes activation, monitoring, the idle timer and the connection. Each step checks its own state
// first, so it also works when termination comes halfway through start-up or during the wait for
// the console.
void QzDeviceMonitor::applicationWillTerminate() {
    if (terminated_) return;
    log("applicationWillTerminate");
    if (isActiveInstance_) watchingWake_ = false;
    if (monitoringRunning_) stopDeviceMonitoringTemporarily(false);
    if (idleTimeoutTimer_) idleTimeoutTimer_->invalidate();
    idleTimeoutTimer_.reset();
    if (connection_) connection_->stop();
    connection_.reset();
    // Wakes the nested loop of waitForActivation, which would otherwise sit in runMode with a
    // distant deadline.
    if (waitingForActivation_) {
        waitingForActivation_ = false;
        RunLoop::main()->stop();
    }
}

// ---- alerts for events other programs stored ----

void QzDeviceMonitor::eventStoreDidChangeExternally(const Dictionary& info) {
    const Value* user = info.find(std::string(QzEventStoreModifierUserName));
    const Value* mask = info.find(std::string(QzEventStoreChangeKey));
    const Value* eventID = info.find(std::string(QzEventStoreChangedEventIDKey));
    if (!user || user->stringOr() != environment_.userName) return;
    // The change value is a bit mask, so an addition combined with other changes still passes,
    // while a change without the added bit is ignored.
    if (!mask || !mask->isNumber() || (mask->toInt(0) & QzEventStoreChangeAdded) == 0) return;
    if (!eventID || eventID->stringOr().empty()) return;
    auto event = eventWithEventID(eventID->stringOr());
    if (!event || QzEventStore::sharedQzEventStore().isEventBlocked(*event)) return;
    auto source = event->source();
    if (!source) return;
    auto device = deviceFromID(source->identifier());
    auto handle = device ? device->identifier() : nullptr;
    // The service info is what requestAction needs to find the arbitrator, so a device without a
    // handle or a record cannot be alerted for.
    if (!handle || !handle->serviceInfo()) return;
    auto it = store_->serialNumberToMonitoredFeaturesMap.find(source->identifier());
    if (it == store_->serialNumberToMonitoredFeaturesMap.end()) return;
    const Dictionary parameters{{"event-id", Value(eventID->stringOr())}};
    const std::string className = event->classID();
    // The two settings are tested independently: a device with both gets an e-mail and a pop-up
    // request for the same event, and one with neither gets none.
    if (it->second.count("emailAlertSettings"))
        requestAction(handle, className, "com.orvane.devicemonitor.action.alert.email", parameters);
    if (it->second.count("alertSettings"))
        requestAction(handle, className, "com.orvane.devicemonitor.action.alert.popup", parameters);
}

// Builds the event and hands it to the device's arbitrator. A null handle is passed on as a null
// record, and nothing runs unless both the arbitrator and the event could be made.
void QzDeviceMonitor::requestAction(const std::shared_ptr<QzDevice>& handle, const std::string& eventName,
                                    const std::string& action, const Dictionary& parameters) {
    auto arbitrator = DMEventArbitratorForServiceInfo(handle ? handle->serviceInfo() : nullptr);
    auto event = DeviceEvent::eventWithName(eventName, action, parameters);
    if (arbitrator && event) arbitrator->executeActionForEvent(event);
}

// ---- command line ----

}  // namespace agent
