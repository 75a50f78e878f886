/*
 * Runs searches for services: a worker thread makes one plug-in session for each connection type
 * and channel name, and their announcements are filtered, recorded and passed to the delegate.
 * Events go through a message queue when a run loop with modes is set, otherwise straight to the
 * delegate. A run loop and a mode must be set before a start, or the start is refused. startLock_
 * guards the running state and the sessions, lock_ the settings, the queue and the accepted
 * sessions; where both are needed, startLock_ is taken first. Stopping raises generation_, by
 * which a worker of an ended run knows that it is out of date.
 */
#include "core/discovery/ADMBaseDiscovery.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/discovery/DMDiscoveryConstants.h"
#include "core/foundation/ADMMessageQueue.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"

using platform::Dictionary;
using platform::RunLoop;
using platform::Value;

// A delegate event waiting in the message queue. The delegate is held weakly, so one destroyed
// before delivery is not called and not kept alive by the queue.
struct ADMBaseDiscovery::Call {
    Event event;
    std::weak_ptr<ADMDiscoveryDelegate> delegate;
    std::any object;  // the record or the error dictionary, kept alive until delivered
};

namespace {

std::string pointerText(const void* p) { return fmt::format("{}", p); }

std::string modesText(const std::set<std::string>& modes) {
    return fmt::format("({})", fmt::join(modes, ", "));
}

Dictionary errorDictionary(std::string_view description) {
    Dictionary error;
    error.set(std::string(kDMErrorDescription), std::string(description));
    return error;
}

// Event value 3 gives 1 << 3 = 8. notifyDelegate tests this bit in the mask from respondsTo(), so
// the order of the Event values and the delegate's flag bits must stay in step.
unsigned flagFor(int event) { return 1u << event; }

// Records of another class than ADMServiceInfoImp are passed on with their state untouched.
void setState(const std::shared_ptr<ADMServiceInfo>& record, int state) {
    if (auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record)) imp->setServiceState(state);
}

}  // namespace

std::shared_ptr<ADMBaseDiscovery> ADMBaseDiscovery::create(const std::optional<std::vector<std::string>>& channelNames) {
    if (!channelNames) return nullptr;
    // Repeated names are dropped and the first order kept: {"a", "b", "a"} becomes {"a", "b"}.
    // startWork stores sessions by type and name, so a repeated name would overwrite a started
    // session that stop could then no longer reach.
    std::vector<std::string> unique;
    for (const auto& name : *channelNames)
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
    std::shared_ptr<ADMBaseDiscovery> engine(new ADMBaseDiscovery(std::move(unique)));
    // Done here and not in the constructor, because the queue needs a shared pointer to the
    // finished engine as its target.
    engine->messageQueue_ = ADMMessageQueue::messageQueueWithTarget(engine, &ADMBaseDiscovery::messageQueueHasObject);
    engine->parametersToResolve_ = connectionTypeToParametersMap();
    return engine;
}

// No shared pointer is left at this point, so self() is null and the stop made by invalidate
// reports nothing to the delegate.
ADMBaseDiscovery::~ADMBaseDiscovery() { invalidate(); }

std::shared_ptr<ADMBaseDiscovery> ADMBaseDiscovery::self() {
    return std::static_pointer_cast<ADMBaseDiscovery>(weak_from_this().lock());
}

std::string ADMBaseDiscovery::describe() const { return fmt::format("<ADMBaseDiscovery: {}>", pointerText(this)); }

// Several protocols share the print channel. A protocol missing from the table is taken to be a
// channel name itself and returned unchanged.
std::string ADMBaseDiscovery::channelNameForProtocol(std::string_view protocol) {
    static const std::map<std::string, std::string, std::less<>> table = {
        {std::string(kDMDiscoveryEWSProtocolName), std::string(kDMEmbeddedWebServerChannelName)},
        {std::string(kDMDiscoveryHDTProtocolName), std::string(kDMPrintChannelName)},
        {std::string(kDMDiscoveryMGLProtocolName), std::string(kDMPrintChannelName)},
        {std::string(kDMDiscoveryPrintProtocolName), std::string(kDMPrintChannelName)},
        {std::string(kDMDiscoveryVstatusProtocolName), std::string(kDMPrintChannelName)},
    };
    auto it = table.find(protocol);
    return it != table.end() ? it->second : std::string(protocol);
}

const std::vector<std::string>& ADMBaseDiscovery::availableConnectionTypesToDiscover() {
    static const std::vector<std::string> types = {std::string(kUSBConnectionType),
                                                   std::string(kRendezvousConnectionType),
                                                   std::string(kSocketConnectionType),
                                                   std::string(kBluetoothConnectionType)};
    return types;
}

// Types without default keys get no entry. The map is built once and copied into each engine by
// create, so changing an engine's keys leaves these defaults alone.
const DMConnectionParametersMap& ADMBaseDiscovery::connectionTypeToParametersMap() {
    static const DMConnectionParametersMap map = [] {
        DMConnectionParametersMap built;
        for (const auto& type : availableConnectionTypesToDiscover())
            if (auto keys = ADMServiceInfoImp::defaultResolutionParameters(type)) built[type] = *keys;
        return built;
    }();
    return map;
}

// ---- Run loop ----

void ADMBaseDiscovery::setRunLoopLocked(const std::shared_ptr<RunLoop>& runLoop, const std::set<std::string>& modes) {
    // The caller holds lock_. The queue must leave the old loop while runLoop_ and modes_ still
    // describe where it was scheduled; after the assignments below that knowledge is gone.
    if (messageQueue_ && runLoop_)
        for (const auto& mode : modes_) messageQueue_->removeFromRunLoop(runLoop_, mode);
    runLoop_ = runLoop;
    // Without a loop there are no modes, whatever the caller passed.
    modes_ = runLoop ? modes : std::set<std::string>{};
    if (messageQueue_ && runLoop_)
        for (const auto& mode : modes_) messageQueue_->scheduleInRunLoop(runLoop_, mode);
}

void ADMBaseDiscovery::setRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::set<std::string>& modes) {
    std::lock_guard guard(lock_);
    setRunLoopLocked(runLoop, modes);
}

void ADMBaseDiscovery::scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, std::string_view mode) {
    // Tested before the loop, so even a null loop, which otherwise detaches the engine, has no
    // effect together with an empty mode.
    if (mode.empty()) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, "Discovery: attempt to schedule discovery in unknown mode.");
        return;
    }
    std::lock_guard guard(lock_);
    if (!runLoop) {
        setRunLoopLocked(nullptr, {});
    } else if (runLoop != runLoop_) {
        // The engine serves one loop at a time. With loop A in modes {x, y}, a call for loop B in
        // mode z leaves B with {z} alone, while a call for A in z gives A {x, y, z}.
        setRunLoopLocked(runLoop, {std::string(mode)});
    } else {
        auto modes = modes_;
        modes.insert(std::string(mode));
        setRunLoopLocked(runLoop, modes);
    }
}

void ADMBaseDiscovery::removeFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, std::string_view mode) {
    std::lock_guard guard(lock_);
    if (mode.empty() || !runLoop || runLoop != runLoop_) return;
    // Changed in a copy, because setRunLoopLocked unschedules by modes_, which must still contain
    // the mode being removed. After the last mode is gone runLoop_ stays set, but events are
    // delivered directly and a new start is refused.
    auto modes = modes_;
    modes.erase(std::string(mode));
    setRunLoopLocked(runLoop_, modes);
}

std::shared_ptr<RunLoop> ADMBaseDiscovery::runLoop() const {
    std::lock_guard guard(lock_);
    return runLoop_;
}

std::set<std::string> ADMBaseDiscovery::runLoopModes() const {
    std::lock_guard guard(lock_);
    return modes_;
}

// ---- Settings ----

void ADMBaseDiscovery::setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) {
    // Without keys the entry is erased, and sessions of that type made by later starts receive an
    // empty key set option. Running sessions keep what they were given.
    if (connectionType.empty()) return;
    std::lock_guard guard(lock_);
    if (keys) {
        parametersToResolve_[std::string(connectionType)] = *keys;
    } else {
        parametersToResolve_.erase(std::string(connectionType));
    }
}

DMConnectionParametersMap ADMBaseDiscovery::connectionsParametersToResolve() const {
    std::lock_guard guard(lock_);
    return parametersToResolve_;
}

void ADMBaseDiscovery::setConnectionsParametersToResolve(const DMConnectionParametersMap& parameters) {
    std::lock_guard guard(lock_);
    parametersToResolve_ = parameters;
}

std::shared_ptr<ADMDiscoveryFilter> ADMBaseDiscovery::filter() {
    std::lock_guard guard(lock_);
    return filter_;
}

void ADMBaseDiscovery::setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) {
    {
        std::lock_guard guard(lock_);
        // Setting the same filter again raises no event. A new filter applies to later
        // announcements; services already reported are not checked again.
        if (filter == filter_) return;
        filter_ = std::move(filter);
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, "Discovery: %@ did change filter", pointerText(this));
    }
    notifyDelegate(Event::FilterDidChange);
}

std::shared_ptr<ADMDiscoveryDelegate> ADMBaseDiscovery::delegate() {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void ADMBaseDiscovery::setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
    auto strong = delegate_.lock();
    // The answer is stored here and not asked for at each event, so a delegate that changes what
    // it responds to must be set again.
    delegateFlags_ = strong ? strong->respondsTo() : 0;
}

Dictionary ADMBaseDiscovery::parameters() {
    std::lock_guard guard(lock_);
    return parameters_;
}

void ADMBaseDiscovery::setParameters(const Dictionary& parameters) {
    std::lock_guard guard(lock_);
    parameters_ = parameters;
}

bool ADMBaseDiscovery::isStarted() const {
    std::lock_guard guard(startLock_);
    return started_;
}

void ADMBaseDiscovery::invalidate() {
    {
        std::lock_guard guard(lock_);
        // The loop goes first, so the stop event below is not put into a queue that has just been
        // invalidated but takes the direct path. stop runs after lock_ is released because it
        // takes startLock_ before lock_.
        setRunLoopLocked(nullptr, {});
        if (messageQueue_) messageQueue_->invalidate();
    }
    stop();
}

// ---- Delegate calls ----

void ADMBaseDiscovery::deliver(Event event, ADMDiscoveryDelegate& delegate, const std::shared_ptr<ADMDiscovery>& discovery,
                               const std::any& object) {
    // The payload must have the exact type expected for the event: a shared ADMServiceInfo pointer
    // for DidFind and DidRemove, a Dictionary for DidNotDiscover. std::any_cast throws on a
    // mismatch, so a new caller of notifyDelegate must keep to these pairs.
    switch (event) {
        case Event::WillStart: delegate.discoveryWillStart(discovery); break;
        case Event::DidStop: delegate.discoveryDidStop(discovery); break;
        case Event::DidFind:
            delegate.discoveryDidFindService(discovery, std::any_cast<std::shared_ptr<ADMServiceInfo>>(object));
            break;
        case Event::DidRemove:
            delegate.discoveryDidRemoveService(discovery, std::any_cast<std::shared_ptr<ADMServiceInfo>>(object));
            break;
        case Event::DidNotDiscover: delegate.discoveryDidNotDiscover(discovery, std::any_cast<Dictionary>(object)); break;
        case Event::FilterDidChange: delegate.discoveryFilterDidChange(discovery); break;
    }
}

void ADMBaseDiscovery::notifyDelegate(Event event, std::any object) {
    // reportService arrives here with lock_ already held, so the lock has to be recursive. On the
    // direct path the delegate is called under it, and other threads that need lock_ wait until
    // the delegate returns.
    std::lock_guard guard(lock_);
    auto target = delegate_.lock();
    if (!target || !(delegateFlags_ & flagFor(static_cast<int>(event)))) return;
    // A loop without modes delivers nothing: report at once, as without a loop.
    if (runLoop_ && !modes_.empty() && messageQueue_) {
        messageQueue_->addObject(Call{event, delegate_, std::move(object)});
        return;
    }
    // The engine is being destroyed when nobody holds it any more: no caller to report.
    if (auto me = self()) deliver(event, *target, me, object);
}

void ADMBaseDiscovery::messageQueueHasObject(ADMMessageQueue&, const std::any& object) {
    const auto* call = std::any_cast<Call>(&object);
    if (!call) return;
    // The event goes to the delegate that was set when it was queued, not to the present one, and
    // is dropped if that delegate or the engine is gone.
    auto target = call->delegate.lock();
    auto me = self();
    if (target && me) deliver(call->event, *target, me, call->object);
}

// ---- Starting and stopping ----

void ADMBaseDiscovery::scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) {
    std::unique_lock startGuard(startLock_);
    // A start whose thread has not marked the engine yet counts as running: a second caller
    // would otherwise start a second set of sessions.
    if (started_ || starting_) {
        // Released before the report, since a delegate called directly may ask isStarted(), which
        // takes startLock_.
        startGuard.unlock();
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogWarnings, "Discovery: Attempt to schedule already running discovery %@.", describe());
        notifyDelegate(Event::DidNotDiscover, errorDictionary(kDMDiscoveryRunningAlreadyDescription));
        return;
    }
    std::shared_ptr<RunLoop> loop;
    std::set<std::string> modes;
    DMConnectionParametersMap keys;
    std::uint64_t generation;
    {
        // The settings for the run are copied together here. The generation is read with them, so
        // a stop that comes later makes the worker's number differ from generation_.
        std::lock_guard guard(lock_);
        loop = runLoop_;
        modes = modes_;
        keys = parametersToResolve_;
        generation = generation_;
    }
    if (!loop || modes.empty()) {
        startGuard.unlock();
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogWarnings,
                   "Discovery:  discovery %@ is not started because run loop or modes are nil (run loop %@, modes %@).",
                   describe(), loop ? pointerText(loop.get()) : std::string("0x0"), modesText(modes));
        // With no loop or no modes this is delivered directly, so the caller's delegate has the
        // error before the method returns.
        notifyDelegate(Event::DidNotDiscover, errorDictionary(kDMDiscoveryNotScheduledDescription));
        return;
    }
    auto me = self();
    if (!me) return;
    // No list means the available types. An empty list is different: it starts no session, yet the
    // engine still counts as started until stop.
    const std::vector<std::string> list = types ? *types : availableConnectionTypesToDiscover();
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, "Discovery: discovery %@ will start.", describe());
    notifyDelegate(Event::WillStart);
    // The wait below counts marks instead of testing started_, which a quick stop could have reset
    // before this thread wakes. With marked_ at 4 the ticket is 5, and the wait ends once the
    // worker has raised marked_ to 5.
    const std::uint64_t ticket = marked_ + 1;
    try {
        // The worker holds a shared pointer, so the engine cannot be destroyed before startWork
        // returns, although the thread is detached.
        std::thread([me, list, keys, generation] { me->startWork(list, keys, generation); }).detach();
    } catch (const std::system_error&) {
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Discovery: cannot start discovery %@.", describe());
        return;
    }
    // The worker needs startLock_, which is still held here, so it cannot clear starting_ before
    // this line sets it. The wait then releases the lock and lets the worker go on.
    starting_ = true;
    startCondition_.wait(startGuard, [&] { return marked_ >= ticket; });
}

bool ADMBaseDiscovery::admitSession(IDMServiceDiscovery& session, std::uint64_t generation) {
    // Comparison and insertion share one lock with stop, which raises generation_ and empties
    // accepting_. A worker started with generation 7 is therefore refused once stop has made it 8,
    // and no session of an ended run enters the set.
    std::lock_guard guard(lock_);
    if (generation != generation_) return false;
    accepting_.insert(&session);
    return true;
}

void ADMBaseDiscovery::startWork(const std::vector<std::string>& types, const DMConnectionParametersMap& keys,
                                 std::uint64_t generation) {
    DMReleaseScope scope;
    {
        // Marking the engine comes before the slow work of making sessions, so the starting thread
        // is released early and a stop can already take effect.
        std::lock_guard guard(startLock_);
        started_ = true;
        starting_ = false;
        ++marked_;
    }
    startCondition_.notify_all();

    Dictionary sessionParameters;
    {
        std::lock_guard guard(lock_);
        sessionParameters = parameters_;
        sessionParameters.set(std::string(kDMDiscoveryScheduledOnMainThreadKey), runLoop_ && runLoop_->isMain());
    }
    const std::weak_ptr<IDMServiceDiscoveryDelegate> weakSelf = std::static_pointer_cast<IDMServiceDiscoveryDelegate>(self());
    Sessions made;
    bool stoppedMeanwhile = false;
    for (const auto& type : types) {
        if (stoppedMeanwhile) break;
        Dictionary matching;
        matching.set(std::string(kDMServiceConnectionType), type);
        auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(kDMServiceDiscoveryInterface, matching);
        // A connection type for which no plug-in is found is passed over without an error; the
        // remaining types are still tried.
        if (!cls) continue;
        auto keysIt = keys.find(type);
        const DMParameterKeys typeKeys = keysIt != keys.end() ? DMParameterKeys(keysIt->second) : std::nullopt;
        for (const auto& name : channelNames_) {
            auto session = std::dynamic_pointer_cast<IDMServiceDiscovery>(cls->make());
            if (!session || !session->initWithServiceName(name, type, sessionParameters)) continue;
            session->setParametersToResolve(typeKeys);
            // A session is admitted before it gets its delegate and starts, because it may
            // announce services from inside startServiceDiscovery, and accepts would drop those of
            // an unknown session.
            if (!admitSession(*session, generation)) {
                stoppedMeanwhile = true;
                break;
            }
            session->setDelegate(weakSelf);
            if (!session->startServiceDiscovery(nullptr)) {
                std::lock_guard guard(lock_);
                // accepting_ holds plain addresses, so a session that failed to start must leave
                // it before being destroyed; a later session could get the same address.
                accepting_.erase(session.get());
                continue;
            }
            if (DMIsLoggingEnabled())
                KPWLog(kKPWLogDebug, "Discovery: started the discovery session for '%@' connection, service '%@'", type,
                       name);
            made[type][name] = std::move(session);
        }
    }

    bool keep;
    {
        std::lock_guard startGuard(startLock_);
        {
            std::lock_guard guard(lock_);
            // started_ alone would not do: a stop followed by a new start makes it true again,
            // while the generation still shows that these sessions belong to the old run.
            keep = started_ && generation == generation_;
        }
        if (keep)
            for (auto& [type, byName] : made) sessions_[type] = byName;
    }
    // A stop during the loop found sessions_ without these, so the worker has to end them itself.
    if (!keep) interruptSessions(made);
}

void ADMBaseDiscovery::interruptSessions(const Sessions& sessions) {
    // Each session is warned before the first one is stopped, and the delegate is taken away
    // before stop, the order the session contract asks for.
    for (const auto& [type, byName] : sessions)
        for (const auto& [name, session] : byName) session->willInterrupt();
    for (const auto& [type, byName] : sessions)
        for (const auto& [name, session] : byName) {
            session->setDelegate({});
            session->stop();
        }
}

void ADMBaseDiscovery::stop() {
    Sessions running;
    {
        std::lock_guard startGuard(startLock_);
        // An engine that is not started is left alone and reports no DidStop.
        if (!started_) return;
        {
            std::lock_guard guard(lock_);
            // Events not yet delivered are dropped here, before DidStop is queued below, so no
            // find of this run follows its stop event.
            if (messageQueue_) messageQueue_->removeAllObjects();
            accepting_.clear();
            ++generation_;
        }
        running = std::move(sessions_);
        // A moved-from map is left in an unspecified state; clearing it makes it surely empty for
        // the next run.
        sessions_.clear();
        started_ = false;
    }
    // Both locks are released by now. A session thread waiting in reportService can get lock_,
    // finds its session no longer accepted and returns, so stopping that session need not wait for
    // it forever.
    interruptSessions(running);
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, "Discovery: discovery %@ did stop", describe());
    notifyDelegate(Event::DidStop);
}

// ---- Announcements ----

bool ADMBaseDiscovery::accepts(IDMServiceDiscovery& session, const std::shared_ptr<ADMServiceInfo>& record) {
    // The caller holds lock_. The same test serves finds and disappearances, and without a filter
    // each record of an accepted session passes.
    if (!record || !accepting_.count(&session)) return false;  // a late announcement of a stopped run
    return !filter_ || filter_->isAcceptedService(record);
}

void ADMBaseDiscovery::serviceDiscoveryDidFindService(IDMServiceDiscovery& session,
                                                      const std::shared_ptr<ADMServiceInfo>& record) {
    reportService(session, record, false);
}

void ADMBaseDiscovery::serviceDiscoveryDidDisappearService(IDMServiceDiscovery& session,
                                                           const std::shared_ptr<ADMServiceInfo>& record) {
    reportService(session, record, true);
}

// Queued under the lock, so a stop (which clears the queue under it) leaves nothing behind.
void ADMBaseDiscovery::reportService(IDMServiceDiscovery& session, const std::shared_ptr<ADMServiceInfo>& record,
                                     bool removed) {
    std::lock_guard guard(lock_);
    if (!accepts(session, record)) return;
    // Set for finds alone: a synchronous search restarts its timeout on this flag, and a
    // disappearing service should not prolong it.
    if (!removed) serviceFound_.store(true, std::memory_order_release);
    setState(record, removed ? 2 : 1);
    {
        // found_ has a value just during a synchronous search. foundLock_ is taken inside lock_
        // here and in performDiscoveryForConnectionTypes, and that order must be kept.
        std::lock_guard found(foundLock_);
        if (found_) {
            if (removed) {
                found_->erase(record);
            } else {
                found_->insert(record);
            }
        }
    }
    if (DMIsLoggingEnabled())
        KPWLog(kKPWLogDebug,
               removed ? "Discovery: discovery %@ did remove service %@ for device '%@'"
                       : "Discovery: discovery %@ did find service %@ for device '%@'",
               describe(), pointerText(record.get()), record->uri().value_or(""));
    notifyDelegate(removed ? Event::DidRemove : Event::DidFind, record);
}

// ---- Synchronous discovery ----

std::vector<std::shared_ptr<ADMServiceInfo>> ADMBaseDiscovery::performDiscoveryForConnectionTypes(
    const DMConnectionTypes& types, double timeout) {
    if (isStarted()) {
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogWarnings, "Discovery: attempt to perform already running discovery %@.", describe());
        notifyDelegate(Event::DidNotDiscover, errorDictionary(kDMDiscoveryRunningAlreadyDescription));
        return {};
    }
    auto me = self();
    if (!me) return {};
    // The loop of the calling thread is used, so events arrive on this thread while the method
    // blocks.
    auto loop = RunLoop::current();
    std::shared_ptr<RunLoop> oldLoop;
    std::set<std::string> oldModes;
    std::shared_ptr<ADMMessageQueue> oldQueue, queue;
    Dictionary oldParameters;
    {
        std::lock_guard guard(lock_);
        {
            std::lock_guard found(foundLock_);
            found_.emplace();
        }
        oldLoop = runLoop_;
        oldModes = modes_;
        oldParameters = parameters_;
        parameters_.set(std::string(kDMSyncDiscoveryKey), true);
        // Detaches the old queue while messageQueue_ still points to it. After the swap below, the
        // old queue would stay scheduled in the old loop.
        setRunLoopLocked(nullptr, {});
        oldQueue = messageQueue_;
        queue = ADMMessageQueue::messageQueueWithTarget(me, &ADMBaseDiscovery::messageQueueHasObject);
        messageQueue_ = queue;
        setRunLoopLocked(loop, {std::string(kDMDiscoveryMode)});
    }
    scheduleDiscoveryForConnectionTypes(types);

    if (timeout > 0) {
        // The timeout limits the quiet time, not the whole search. With 5 seconds, a pass of 2
        // seconds without a find leaves 3; a find in the next pass sets it back to 5. A timeout of
        // zero or less skips the wait and stops at once.
        double remaining = timeout;
        while (remaining > 0) {
            serviceFound_.store(false, std::memory_order_release);
            const auto began = platform::Clock::now();
            loop->runMode(kDMDiscoveryMode, remaining, true);
            if (serviceFound_.load(std::memory_order_acquire)) {
                remaining = timeout;
            } else {
                remaining -= std::chrono::duration<double>(platform::Clock::now() - began).count();
            }
        }
    }

    // Stopped outside the lock: sessions' threads may be waiting for it inside announcements.
    stop();
    std::vector<std::shared_ptr<ADMServiceInfo>> result;
    {
        std::lock_guard guard(lock_);
        // stop has emptied the queue and then added DidStop, which is delivered here before the
        // temporary queue is given up.
        while (queue && !queue->isEmpty()) {
            DMReleaseScope scope;
            loop->runMode(kDMDiscoveryMode, 1.0, true);
        }
        // The same order as on the way in: the temporary queue leaves its loop, then the old queue
        // returns and is scheduled as before.
        setRunLoopLocked(nullptr, {});
        if (queue) queue->invalidate();
        messageQueue_ = oldQueue;
        setRunLoopLocked(oldLoop, oldModes);
        parameters_ = oldParameters;
        std::lock_guard found(foundLock_);
        // The result comes from found_ and not from delivered events, so services whose events
        // were dropped by stop are still returned, and those that disappeared are not.
        if (found_) result.assign(found_->begin(), found_->end());
        found_.reset();
    }
    return result;
}
