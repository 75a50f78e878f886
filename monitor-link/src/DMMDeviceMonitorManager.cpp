// The monitor link: connecting to the agent, starting it, the serial message queue and the cache.
#include "monitor-link/DMMDeviceMonitorManager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/StringTable.h"
#include "platform/ipc/BusProxy.h"
#include "platform/ipc/BusService.h"
#include "platform/system/LoginItem.h"
#include "platform/system/ProcessList.h"

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

constexpr std::string_view kMessageQueueLabel = "com.orvane.print.QX90.utility.devicemonitorconnection.messagequeue";
constexpr double kConnectReplyTimeout = 0.1;  // seconds: "is the agent there" must not hold the queue
constexpr auto kConnectPollInterval = std::chrono::milliseconds(100);

// The agent's methods are written as selectors in this file; the bus needs the member name derived
// from each.
std::string member(std::string_view selector) { return platform::BusService::memberNameForSelector(selector); }

// The errors after which the link is dropped and connected anew.
bool isPortError(const Error& e) {
    // Codes have a meaning only within their domain, so an equal number from another domain must
    // not count as a lost connection.
    if (e.domain() != platform::kIPCErrorDomain) return false;
    switch (e.code()) {
        case platform::kIPCServiceUnknownError:
        case platform::kIPCNameHasNoOwnerError:
        case platform::kIPCNoReplyError:
        case platform::kIPCDisconnectedError:
            return true;
        default:
            return false;
    }
}

// The elements follow the set's sorted order, without duplicates.
Array arrayOfSet(const std::set<std::string>& set) {
    Array out;
    for (const std::string& s : set) out.push_back(Value(s));
    return out;
}

}  // namespace

// The agent's root object as this process reaches it. The failed marker has no proxy.
struct DMMDeviceMonitorManager::Link {
    std::shared_ptr<platform::BusProxy> proxy;
    std::atomic<bool> dead{false};  // the peer ended; set from the watch's run loop
    std::vector<std::pair<std::shared_ptr<platform::RunLoop>, std::string>> scheduled;  // serial queue only

    // Waits for the agent's reply. A link known to be dead answers with the disconnected error at
    // once, which isPortError accepts, so launchMonitorIfNeeded replaces the link and runs the
    // message again instead of giving up.
    std::optional<Array> call(std::string_view selector, const Array& args, Error* error) {
        if (dead.load()) {
            platform::setError(error, Error::withDescription(std::string(platform::kIPCErrorDomain),
                                                             platform::kIPCDisconnectedError, "the agent went away"));
            return std::nullopt;
        }
        return proxy->call(member(selector), args, platform::BusProxy::kDefaultTimeout, error, false);
    }
    // One-way counterpart of call: true says the message was handed to the bus, not that the agent
    // acted on it. A dead link fails the same way as in call.
    bool send(std::string_view selector, const Array& args, Error* error) {
        if (dead.load()) {
            platform::setError(error, Error::withDescription(std::string(platform::kIPCErrorDomain),
                                                             platform::kIPCDisconnectedError, "the agent went away"));
            return false;
        }
        return proxy->callOneWay(member(selector), args, error);
    }
};

// One alert observer served on a bus name of this process, for the agent to call back.
struct DMMDeviceMonitorManager::ObserverService {
    // This strong reference keeps the observer alive as long as its entry; the bus handler set up
    // in addObserver holds a weak one.
    std::shared_ptr<WZTProductStatusAlertsObserver> observer;
    std::unique_ptr<platform::BusService> service;
};

// ---- creation ----

std::shared_ptr<DMMDeviceMonitorManager> DMMDeviceMonitorManager::sharedManager() {
    static std::mutex lock;
    static std::shared_ptr<DMMDeviceMonitorManager> shared;
    // The lock covers the creation too, so threads that arrive together get the same manager.
    std::lock_guard<std::mutex> guard(lock);
    if (!shared) shared = createWithOptions({});
    return shared;
}

std::shared_ptr<DMMDeviceMonitorManager> DMMDeviceMonitorManager::createWithOptions(Options options) {
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, since the methods rely on weak_from_this and shared_from_this.
    return std::shared_ptr<DMMDeviceMonitorManager>(new DMMDeviceMonitorManager(std::move(options)));
}

// The initializers read options_, not the moved-from parameter; this works because options_ is
// declared before userName_. The user name is settled once here and does not change afterwards.
DMMDeviceMonitorManager::DMMDeviceMonitorManager(Options options)
    : options_(std::move(options)),
      userName_(options_.userName ? *options_.userName : platform::process::userName()),
      serialMessageQueue_(platform::DispatchQueue::create(std::string(kMessageQueueLabel))),
      failedMarker_(std::make_shared<Link>()) {}

DMMDeviceMonitorManager::~DMMDeviceMonitorManager() {
    for (auto& o : observers_)
        if (o->service) o->service->stop();
    // A parked proxy or key has no owner but its slot, so both have to be freed by hand.
    delete settingsProxyPlaceholder_.exchange(nullptr);
    delete compositeKeyPlaceholder_.exchange(nullptr);
}

// Programs bind the class by name; making it answers the process's manager.
static const platform::ClassRegistration kDMMDeviceMonitorManagerRegistration{platform::ClassDescription{
    std::string(kDMMDeviceMonitorManagerClassName), "", {}, [] {
        return std::static_pointer_cast<platform::Object>(DMMDeviceMonitorManager::sharedManager());
    }}};

// ---- the agent's program ----

std::string DMMDeviceMonitorManager::agentExecutable() const {
    // The order of choice is the option, then a non-empty environment variable, then the installed
    // bundle. An empty result means that no bundle could be opened, and activateMonitorWithError
    // reports it as not started.
    if (!options_.agentExecutable.empty()) return options_.agentExecutable;
    if (const char* named = std::getenv(std::string(kDMMAgentExecutableVariable).c_str()); named && *named)
        return named;
    auto bundle = platform::Bundle::open(platform::paths::libexec() + "/" + std::string(kDMMAgentBundleRelativePath));
    if (!bundle) return {};
    std::string name = bundle->objectForInfoDictionaryKey(platform::kCFBundleExecutableKey).stringOr();
    // The name comes from the bundle's property list and becomes part of a path, so one that is
    // not a plain name gives way to the bundle's own name.
    if (!platform::paths::isPlainName(name)) name = bundle->name();
    return bundle->path() + "/Contents/Linux/" + name;
}

std::string DMMDeviceMonitorManager::connectionName() const {
    // An empty result tells newDistantMonitor and renewDistantMonitor that there is nothing to
    // connect to; without this check the name would end in a bare dot.
    if (userName_.empty()) return {};
    return std::string(kDMMConnectionNamePrefix) + "." + platform::BusService::escapeBusNameElement(userName_);
}

// The description is the same for every code; the suggestion key is what tells the user how the
// cases differ. The string table is loaded on each call.
Error DMMDeviceMonitorManager::makeError(DMMErrorCode code, const char* suggestionKey) const {
    const auto table = platform::StringTable::load(platform::paths::data() + "/monitor-link/Resources", "Localizable");
    Dictionary info;
    info.set(std::string(platform::kErrorDescriptionKey), Value(table.text("DMMGenericErrorDescription")));
    info.set(std::string(platform::kErrorRecoverySuggestionKey), Value(table.text(suggestionKey)));
    return Error(std::string(kDMMErrorDomain), code, std::move(info));
}

bool DMMDeviceMonitorManager::activateMonitorWithError(Error* error) {
    const std::string program = agentExecutable();
    auto notStarted = [&] {
        platform::setError(error, makeError(DMMErrorMonitorNotStarted, "DMMInstallationErrorRecoverySuggestion"));
        return false;
    };
    // Checked before the spawn, so a missing or non-executable program is reported without
    // creating a process.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return notStarted();
    auto pid = platform::process::spawn(program, {program, "start"});
    if (!pid) return notStarted();
    // Blocks until the "start" process ends. When renewDistantMonitor is the caller this holds the
    // serial queue, and the other requests wait as well.
    auto status = platform::process::wait(*pid);
    if (!status || *status != 0) return notStarted();
    return true;
}

// Tells a caller that may not start the agent whether waiting for it makes sense:
// renewDistantMonitor goes on polling only while this is true.
bool DMMDeviceMonitorManager::jobExists() {
    platform::system::LoginItem item(std::string(kDMMAgentJobLabel),
                                     {agentExecutable(), {}, connectionName()});
    return item.exists();
}

// ---- the link ----

std::shared_ptr<DMMDeviceMonitorManager::Link> DMMDeviceMonitorManager::newDistantMonitor() {
    // Makes a single attempt and leaves monitor_ alone; the caller decides whether to install the
    // link or try again. Null means no user name, or no owner of the bus name within 0.1 s.
    const std::string name = connectionName();
    if (name.empty()) return nullptr;
    auto link = std::make_shared<Link>();
    link->proxy = std::make_shared<platform::BusProxy>(name, std::string(kDMMConnectionObjectPath));
    if (!link->proxy->hasOwner(kConnectReplyTimeout)) return nullptr;
    // The link owns the proxy and the proxy is given this callback, so a strong capture of the
    // link could form a cycle that keeps it alive. A callback that comes after either object is
    // gone does nothing.
    std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    scheduleLink(*link);
    link->proxy->watchPeer([weakSelf, weakLink] {
        auto self = weakSelf.lock();
        auto l = weakLink.lock();
        if (self && l) self->distantHandlerConnectionDidDie(l);
    });
    return link;
}

void DMMDeviceMonitorManager::scheduleLink(Link& link) {
    if (!link.proxy) return;
    // Loops and modes are counted apart, and the link is scheduled on every combination of them.
    // After adding (A, x) and (B, y) the wanted pairs are (A, x), (A, y), (B, x) and (B, y).
    std::vector<std::pair<std::shared_ptr<platform::RunLoop>, std::string>> wanted;
    for (auto& [loop, n] : runLoops_)
        for (auto& [mode, m] : runLoopModes_) wanted.emplace_back(loop, mode);
    // Only the differences reach the proxy: pairs no longer wanted are removed, new ones added,
    // and pairs in both lists are left undisturbed. With loops A and B, dropping mode y removes
    // two pairs and adds none.
    for (auto& pair : link.scheduled)
        if (std::find(wanted.begin(), wanted.end(), pair) == wanted.end())
            link.proxy->removeRunLoop(pair.first, pair.second);
    for (auto& pair : wanted)
        if (std::find(link.scheduled.begin(), link.scheduled.end(), pair) == link.scheduled.end())
            link.proxy->addRunLoop(pair.first, pair.second);
    // Remembered as the base of the next comparison; it must match what the proxy was told.
    link.scheduled = std::move(wanted);
}

void DMMDeviceMonitorManager::distantHandlerConnectionDidDie(const std::shared_ptr<Link>& link) {
    // Set at once from the callback's thread, so a message already queued fails early in call or
    // send rather than being sent to a peer that has ended.
    link->dead.store(true);
    std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
    // monitor_ belongs to the serial queue, so clearing it is queued. The comparison matters
    // because a newer link may have been installed by then, and that one must stay.
    serialMessageQueue_->async([weakSelf, link] {
        if (auto self = weakSelf.lock())
            if (self->monitor_ == link) self->monitor_ = nullptr;
    });
}

std::shared_ptr<DMMDeviceMonitorManager::Link> DMMDeviceMonitorManager::renewDistantMonitor(
    const std::shared_ptr<Link>& old, bool activateIfNeeded, Error* error) {
    // Passing failedMarker_ as old asks for a recovery. It clears an earlier failure, but once per
    // burst: isRecoveryAttempted_ stays true until launchMonitorIfNeeded has served the burst's
    // last request.
    if (monitor_ == failedMarker_ && old == failedMarker_ && !isRecoveryAttempted_) {
        monitor_ = nullptr;
        isRecoveryAttempted_ = true;
    }
    // A caller reporting a broken link drops it here, provided it is still the current one;
    // otherwise the newer link is returned below.
    if (old && old != failedMarker_ && monitor_ == old) monitor_ = nullptr;
    // The marker is internal and is turned into null, so callers see either a link that can be
    // used or nothing.
    if (monitor_) return monitor_ == failedMarker_ ? nullptr : monitor_;

    if (connectionName().empty()) {
        // Without a user name there is no name to connect to: starting the agent cannot help.
        platform::setError(error, makeError(DMMErrorMonitorNotResponding, "DMMUnrecoverableErrorRecoverySuggestion"));
        monitor_ = failedMarker_;
        isRecoveryAttempted_ = true;
        return nullptr;
    }
    // A steady clock keeps the limit right when the system time is changed.
    const auto first = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(options_.connectTimeout);
    for (;;) {
        // The connection is tried before anything is started, so a running agent costs no process
        // launch and is found even with a connect time of 0.
        if (auto link = newDistantMonitor()) {
            monitor_ = link;
            return link;
        }
        // With permission to start, a failed "start" ends the attempt at once, as further polling
        // could not succeed. Without it, polling continues only while the agent's job exists.
        if (activateIfNeeded) {
            if (!activateMonitorWithError(error)) break;
        } else if (!jobExists()) {
            break;
        }
        // Checked after a full round, so the attempt can outlast the limit by the length of that
        // round. Every round sleeps at least 0.1 s, which bounds the default 10 s to roughly 100
        // rounds.
        if (std::chrono::steady_clock::now() - first >= limit) {
            platform::setError(error, makeError(DMMErrorMonitorNotResponding, "DMMUnrecoverableErrorRecoverySuggestion"));
            break;
        }
        std::this_thread::sleep_for(kConnectPollInterval);
    }
    // Left in place of a link, the marker makes later requests return at once instead of each
    // waiting through the connect time.
    monitor_ = failedMarker_;
    // This attempt is the burst's one: the requests waiting behind it fail at once.
    isRecoveryAttempted_ = true;
    return nullptr;
}

// The way every message to the agent takes. It runs on the serial queue, gets a link, sends a
// waiting setup report, then the message, and after a connection error repeats this on a new link.
// A message block can therefore run more than once and must bear repetition.
bool DMMDeviceMonitorManager::launchMonitorIfNeeded(bool startIfNeeded, bool recovery, const ErrorBlock& errorBlock,
                                                    const Message& message) {
    // Counted before entering the queue, so requests still waiting belong to the burst. Suppose A,
    // B and C wait with the agent absent: the count is 3, A tries and fails, B and C fail at once,
    // and C, bringing the count to 0, permits a new attempt for the next request.
    if (recovery) recoveryRequestCount_.fetch_add(1);
    bool sent = false;
    Error lastError;
    serialMessageQueue_->sync([&] {
        // Errors are gathered only for a caller that will hear of them; a null pointer is passed
        // down otherwise.
        Error* errorOut = errorBlock ? &lastError : nullptr;
        auto link = renewDistantMonitor(recovery ? failedMarker_ : nullptr, startIfNeeded, errorOut);
        while (link) {
            Error sendError;
            bool ok = true;
            // Taking the report out in one atomic step keeps a newer one, stored meanwhile by
            // another thread, from being lost.
            const std::int32_t report = setupStateChange_.exchange(0);
            if (report == 1 || report == 2) {
                ok = link->send("noteSetupAssistantIsRunning:", {Value(report == 1)}, &sendError);
                if (ok) messagesSent_.fetch_add(1);
                else {
                    // Not delivered: keep it for the next message, unless a newer report came.
                    std::int32_t none = 0;
                    // Restores the report only if the slot is still 0. If 1 failed to go out and 2
                    // was stored meanwhile, the 2 stays and the outdated 1 is dropped.
                    setupStateChange_.compare_exchange_strong(none, report);
                }
            }
            // An empty message is allowed and serves to deliver the report alone. If an earlier
            // request already carried that report, ok is still true and the call counts as sent.
            if (ok && message) {
                ok = message(*link, &sendError);
                if (ok) messagesSent_.fetch_add(1);
            }
            if (ok) {
                sent = true;
                break;
            }
            // Other errors say nothing against the connection, so the link is kept for later
            // requests and just this send fails.
            if (!isPortError(sendError)) {
                if (errorOut) lastError = sendError;
                break;
            }
            // Handing over the broken link makes renewDistantMonitor drop it and connect anew;
            // null ends the loop with sent still false.
            link = renewDistantMonitor(link, startIfNeeded, errorOut);
        }
        // fetch_sub answers the count before the subtraction, so 1 marks the last request of the
        // burst. It runs inside the queue block, where isRecoveryAttempted_ may be touched.
        if (recovery && recoveryRequestCount_.fetch_sub(1) == 1) isRecoveryAttempted_ = false;
    });
    // Called after the queue block has ended, on the caller's thread, so the error block does not
    // hold up other messages.
    if (!sent && errorBlock) errorBlock(lastError);
    return sent;
}

// ---- operations ----

std::shared_ptr<DMMDeviceMonitorSettingsProxy> DMMDeviceMonitorManager::settingsProxyForDevice(
    const std::string& serialNumber) {
    // The slot holds at most one proxy. The exchange empties it in the same step, so two threads
    // cannot receive the same object; the loser makes a new one.
    DMMDeviceMonitorSettingsProxy* proxy = settingsProxyPlaceholder_.exchange(nullptr);
    if (!proxy) proxy = new DMMDeviceMonitorSettingsProxy();
    proxy->attach(shared_from_this(), serialNumber);
    // The last owner's release parks the proxy for the next request.
    return std::shared_ptr<DMMDeviceMonitorSettingsProxy>(proxy, [](DMMDeviceMonitorSettingsProxy* p) {
        // Copied before reset, so the manager can still be reached and stays alive while the proxy
        // is parked.
        auto manager = p->manager_;
        p->reset();
        if (manager) manager->reuseSettingsProxy(p);
        else delete p;
    });
}

void DMMDeviceMonitorManager::reuseSettingsProxy(DMMDeviceMonitorSettingsProxy* proxy) {
    DMMDeviceMonitorSettingsProxy* empty = nullptr;
    // Parks the proxy if the slot is empty. With one parked already, the second is deleted, so
    // idle proxies do not pile up.
    if (!settingsProxyPlaceholder_.compare_exchange_strong(empty, proxy)) delete proxy;
}

void DMMDeviceMonitorManager::resolveLegacySettingsFromDeviceURIsToSerialNumbers(
    const std::map<std::string, std::string>& uris, bool force) {
    Dictionary map;
    for (const auto& [serial, uri] : uris) map.set(serial, Value(uri));
    // force is the permission to start the agent. No error block is passed, so a message that
    // could not be sent goes unreported.
    launchMonitorIfNeeded(force, true, {}, [&](Link& link, Error* e) {
        return link.send("resolveLegacySettingsFromDeviceURIsToSerialNumbers:", {Value(map)}, e);
    });
}

void DMMDeviceMonitorManager::disableAllFeaturesForDevicesExcludedFromSet(const std::set<std::string>& serialNumbers) {
    // The agent is not started for this. If its job exists but it does not answer yet, the call
    // may still wait up to the connect time.
    launchMonitorIfNeeded(false, true, {}, [&](Link& link, Error* e) {
        return link.send("disableAllFeaturesForDevicesExcludedFromSet:", {Value(arrayOfSet(serialNumbers))}, e);
    });
}

void DMMDeviceMonitorManager::disableAllFeaturesForDevice(const std::string& serialNumber) {
    // Same terms as the call for excluded devices: no start of the agent, and a failure is not
    // reported.
    launchMonitorIfNeeded(false, true, {}, [&](Link& link, Error* e) {
        return link.send("disableAllFeaturesForDeviceWithSerialNumber:", {Value(serialNumber)}, e);
    });
}

std::optional<std::string> DMMDeviceMonitorManager::serialNumberForDeviceURI(const std::string& uri) {
    std::optional<std::string> answer;
    launchMonitorIfNeeded(false, true, {}, [&](Link& link, Error* e) {
        auto reply = link.call("serialNumberForDeviceWithURI:", {Value(uri)}, e);
        if (!reply) return false;
        // A reply that is empty or holds no string still counts as sent, so it causes no second
        // try; the caller gets nullopt, as it does when the agent cannot be reached.
        if (!reply->empty() && (*reply)[0].string()) answer = *(*reply)[0].string();
        return true;
    });
    return answer;
}

void DMMDeviceMonitorManager::noteSetupAssistantIsRunning(bool running) {
    // Stored first, then carried by the empty message below. A newer report overwrites one not yet
    // sent: true followed by false leaves 2. If the agent cannot be reached, the value waits for
    // the next message.
    setupStateChange_.store(running ? 1 : 2);
    launchMonitorIfNeeded(false, true, {}, {});
}

void DMMDeviceMonitorManager::addObserver(const std::shared_ptr<WZTProductStatusAlertsObserver>& observer,
                                          const std::string& serialNumber, const std::set<std::string>& alerts) {
    if (!observer) return;
    std::string busName;
    // Lookup and registration share one queue block, so two threads adding the same observer
    // cannot create two services. An observer already served, for another device say, keeps its
    // bus name and only the message below is sent.
    serialMessageQueue_->sync([&] {
        for (auto& o : observers_)
            if (o->observer == observer) busName = o->service->busName();
        if (!busName.empty()) return;
        // The process id sets processes apart and the counter sets observers apart. For process
        // 1234 the first name ends in "p1234_0", the next in "p1234_1".
        static std::atomic<unsigned> counter{0};
        busName = "com.orvane.devicemonitoring.AlertsObserver.p" + std::to_string(::getpid()) + "_" +
                  std::to_string(counter.fetch_add(1));
        auto entry = std::make_unique<ObserverService>();
        entry->observer = observer;
        entry->service = std::make_unique<platform::BusService>(busName);
        std::weak_ptr<WZTProductStatusAlertsObserver> weakObserver = observer;
        std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
        entry->service->addMethod(
            std::string(kWZTObserverObjectPath), member(kWZTDeviceDidTriggerAlertsSelector),
            [weakObserver, weakSelf](const platform::BusCall& call, Error*) -> std::optional<Array> {
                // A call of another shape is answered with an empty reply and otherwise ignored.
                if (call.arguments.size() != 2 || !call.arguments[0].string() || !call.arguments[1].dictionary())
                    return Array{};
                // Copied out of the call, because the observer runs later, when the call may be
                // gone.
                std::string serial = *call.arguments[0].string();
                Dictionary alerts = *call.arguments[1].dictionary();
                auto self = weakSelf.lock();
                if (!self) return Array{};
                std::shared_ptr<platform::RunLoop> loop;
                std::vector<std::string> modes;
                {
                    // The handler does not go through the serial queue, so it reads the copy that
                    // publishSchedule leaves under this lock instead of runLoops_ and
                    // runLoopModes_. The lock is released before anything is scheduled.
                    std::lock_guard<std::mutex> guard(self->callbackScheduleLock_);
                    loop = self->callbackLoop_;
                    modes = self->callbackModes_;
                }
                if (!loop) loop = platform::RunLoop::main();
                if (modes.empty()) modes.push_back(std::string(platform::kCommonRunLoopModes));
                // The observer's work is left to the loop, so the reply to the agent does not wait
                // for it. An observer that ends before the block runs is skipped.
                loop->performInModes(
                    [weakObserver, serial, alerts] {
                        if (auto o = weakObserver.lock()) o->device(serial, alerts);
                    },
                    modes);
                // A loop asleep would otherwise not notice the new block until some other event
                // woke it.
                loop->wakeUp();
                return Array{};
            });
        if (!entry->service->start()) {
            // The cleared name makes the code after the queue block return, so the agent is not
            // told of an address that nobody serves. The entry is freed as the block ends.
            busName.clear();
            return;
        }
        observers_.push_back(std::move(entry));
    });
    if (busName.empty()) return;
    Dictionary reference{{std::string(kWZTObserverBusNameKey), Value(busName)},
                         {std::string(kWZTObserverPathKey), Value(std::string(kWZTObserverObjectPath))}};
    // Sent after the service has started, because the agent may call back as soon as it knows the
    // observer.
    launchMonitorIfNeeded(true, true, {}, [&](Link& link, Error* e) {
        return link.send("addObserver:device:alerts:", {Value(reference), Value(serialNumber), Value(arrayOfSet(alerts))},
                         e);
    });
}

void DMMDeviceMonitorManager::removeAlertsObserver(const std::shared_ptr<WZTProductStatusAlertsObserver>& observer,
                                                   const std::string& serialNumber) {
    std::string busName;
    serialMessageQueue_->sync([&] {
        for (auto& o : observers_)
            if (o->observer == observer) busName = o->service->busName();
    });
    // An observer that was never added has no bus name, and nothing is sent for it.
    if (busName.empty()) return;
    Dictionary reference{{std::string(kWZTObserverBusNameKey), Value(busName)},
                         {std::string(kWZTObserverPathKey), Value(std::string(kWZTObserverObjectPath))}};
    launchMonitorIfNeeded(true, true, {}, [&](Link& link, Error* e) {
        return link.send("removeAlertsObserver:device:", {Value(reference), Value(serialNumber)}, e);
    });
}

void DMMDeviceMonitorManager::invalidateCaches() {
    std::lock_guard<std::mutex> guard(cachedSettingsLock_);
    // A sweep that is still scheduled does no harm: it finds the map empty and resets
    // sweepPending_.
    cachedSettings_.clear();
}

bool DMMDeviceMonitorManager::hasCachedSettings(const std::string& serialNumber, const std::string& feature) {
    std::lock_guard<std::mutex> guard(cachedSettingsLock_);
    auto it = cachedSettings_.find({serialNumber, feature});
    // Presence alone is not enough, as an expired entry stays in the map until a sweep or a read
    // removes it.
    return it != cachedSettings_.end() && isFresh(it->second);
}

bool DMMDeviceMonitorManager::isFresh(const CachedSettings& entry) const {
    // The comparison is strict: with 10 ms, an entry aged 9 ms is fresh and one aged exactly 10 ms
    // is not. A lifetime of 0 therefore makes every read a fetch.
    return std::chrono::steady_clock::now() - entry.fetched < std::chrono::duration<double>(options_.cacheLifetime);
}

// One removal of expired entries pending at a time, rather than a timer per fetch.
void DMMDeviceMonitorManager::sweepCachedSettings() {
    // Must not take cachedSettingsLock_ itself, since both callers hold it. It just schedules the
    // removal, which takes the lock when it runs.
    std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
    platform::DispatchQueue::global()->afterSeconds(options_.cacheLifetime, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::lock_guard<std::mutex> guard(self->cachedSettingsLock_);
        for (auto it = self->cachedSettings_.begin(); it != self->cachedSettings_.end();) {
            if (self->isFresh(it->second)) ++it;
            else it = self->cachedSettings_.erase(it);
        }
        // Entries younger than the lifetime survive and need another round. With fetches at 0 and
        // 6 ms, the sweep at about 10 ms frees the first and a further one at about 20 ms frees
        // the second.
        self->sweepPending_ = !self->cachedSettings_.empty();
        if (self->sweepPending_) self->sweepCachedSettings();
    });
}

void DMMDeviceMonitorManager::addRunLoop(const std::shared_ptr<platform::RunLoop>& loop, const std::string& mode) {
    if (!loop) return;
    std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
    serialMessageQueue_->async([weakSelf, loop, mode] {
        auto self = weakSelf.lock();
        if (!self) return;
        // Loop and mode are counted apart: adding (A, x) and (A, y) gives A the count 2 and each
        // mode 1. The lists keep the order of first registration, on which publishSchedule relies.
        auto l = std::find_if(self->runLoops_.begin(), self->runLoops_.end(), [&](auto& e) { return e.first == loop; });
        if (l == self->runLoops_.end()) self->runLoops_.emplace_back(loop, 1);
        else ++l->second;
        auto m = std::find_if(self->runLoopModes_.begin(), self->runLoopModes_.end(),
                              [&](auto& e) { return e.first == mode; });
        if (m == self->runLoopModes_.end()) self->runLoopModes_.emplace_back(mode, 1);
        else ++m->second;
        self->publishSchedule();
    });
}

void DMMDeviceMonitorManager::removeRunLoop(const std::shared_ptr<platform::RunLoop>& loop, const std::string& mode) {
    std::weak_ptr<DMMDeviceMonitorManager> weakSelf = weak_from_this();
    serialMessageQueue_->async([weakSelf, loop, mode] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto l = std::find_if(self->runLoops_.begin(), self->runLoops_.end(), [&](auto& e) { return e.first == loop; });
        // Erased when the count reaches 0, so a loop added twice must be removed twice. One that
        // is not listed is passed over.
        if (l != self->runLoops_.end() && --l->second == 0) self->runLoops_.erase(l);
        auto m = std::find_if(self->runLoopModes_.begin(), self->runLoopModes_.end(),
                              [&](auto& e) { return e.first == mode; });
        if (m != self->runLoopModes_.end() && --m->second == 0) self->runLoopModes_.erase(m);
        self->publishSchedule();
    });
}

// Serial queue: the live link and the observer callbacks follow the counted sets.
void DMMDeviceMonitorManager::publishSchedule() {
    if (monitor_ && monitor_ != failedMarker_) scheduleLink(*monitor_);
    std::lock_guard<std::mutex> guard(callbackScheduleLock_);
    // The front is the longest registered loop still in use; when it is erased, the next one takes
    // over the observer callbacks. Null and an empty mode list select the defaults in the observer
    // handler.
    callbackLoop_ = runLoops_.empty() ? nullptr : runLoops_.front().first;
    callbackModes_.clear();
    for (auto& [mode, n] : runLoopModes_) callbackModes_.push_back(mode);
}

// The queue is serial, so even an empty block can finish only after the blocks queued before it.
void DMMDeviceMonitorManager::applicationWillTerminate() { serialMessageQueue_->sync([] {}); }

// ---- settings ----

DMMDeviceMonitorManager::Key* DMMDeviceMonitorManager::newCompositeKey(const std::string& serialNumber,
                                                                       const std::string& feature) {
    // One key is parked between calls, so a run of getters need not allocate anew; assign can
    // reuse the strings' storage. A thread that finds the slot empty makes its own key.
    Key* key = compositeKeyPlaceholder_.exchange(nullptr);
    if (!key) key = new Key;
    key->first.assign(serialNumber);
    key->second.assign(feature);
    return key;
}

void DMMDeviceMonitorManager::releaseCompositeKey(Key* key) {
    Key* empty = nullptr;
    // If another thread has parked a key meanwhile, this one is freed.
    if (!compositeKeyPlaceholder_.compare_exchange_strong(empty, key)) delete key;
}

std::optional<Value> DMMDeviceMonitorManager::settingForKey(const std::string& key, const std::string& feature,
                                                            const std::string& serialNumber,
                                                            const std::optional<Value>& defaultValue) {
    // A raw pointer from here to releaseCompositeKey at the end, so an early return in between
    // would leak it.
    Key* composite = newCompositeKey(serialNumber, feature);
    std::optional<Value> answer;
    // Separate from answer, because a fresh entry without the key is a valid result too: it yields
    // nullopt without another trip to the agent.
    bool cached = false;
    {
        std::lock_guard<std::mutex> guard(cachedSettingsLock_);
        auto it = cachedSettings_.find(*composite);
        if (it != cachedSettings_.end()) {
            if (isFresh(it->second)) {
                cached = true;
                // The value is copied while the lock is held, since another thread may erase the
                // entry right after.
                if (const Value* v = it->second.settings->find(key)) answer = *v;
            } else {
                cachedSettings_.erase(it);
            }
        }
    }
    if (!cached) {
        std::shared_ptr<const Dictionary> settings;
        // A default doubles as the refusal to start the agent: with one, an absent agent is left
        // alone. The cache lock is not held here, as the exchange can take seconds.
        const bool sent = launchMonitorIfNeeded(!defaultValue, true, {}, [&](Link& link, Error* e) {
            auto reply = link.call("settingsForFeature:forDeviceWithSerialNumber:", {Value(feature), Value(serialNumber)}, e);
            if (!reply) return false;
            // A reply without a dictionary counts as sent but leaves settings null: the answer is
            // nullopt, not the default, and nothing is cached.
            if (!reply->empty() && (*reply)[0].dictionary())
                settings = std::make_shared<const Dictionary>(*(*reply)[0].dictionary());
            return true;
        });
        if (!sent) {
            answer = defaultValue;
        } else if (settings) {
            if (const Value* v = settings->find(key)) answer = *v;
            // Kept for the cache time after this fetch; reads check the age, a sweep frees.
            std::lock_guard<std::mutex> guard(cachedSettingsLock_);
            // The whole feature is stored, so a getter for another of its keys within the lifetime
            // needs no message. The age counts from after the reply; measured from the request, a
            // slow answer could be stale on arrival.
            cachedSettings_[*composite] = CachedSettings{settings, std::chrono::steady_clock::now()};
            // Flag and scheduling change under the same lock, which keeps it to one pending sweep
            // however many fetches come in.
            if (!sweepPending_) {
                sweepPending_ = true;
                sweepCachedSettings();
            }
        }
    }
    releaseCompositeKey(composite);
    return answer;
}

bool DMMDeviceMonitorManager::commitSettings(const Dictionary& changes, const std::string& feature,
                                             const std::string& serialNumber, Error* error) {
    ErrorBlock onError;
    // Without an error pointer the block stays empty, and launchMonitorIfNeeded then collects no
    // errors.
    if (error) onError = [error](const Error& e) { *error = e; };
    // The agent is started if needed, so that changes are not dropped just because it is not
    // running. True means the message was sent; the agent's handling of it is not awaited.
    return launchMonitorIfNeeded(true, true, onError, [&](Link& link, Error* e) {
        return link.send("setSettings:forFeature:forDeviceWithSerialNumber:",
                         {Value(changes), Value(feature), Value(serialNumber)}, e);
    });
}
