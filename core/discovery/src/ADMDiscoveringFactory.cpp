/*
 * Offers discovery through one ADMBaseDiscovery engine that is built on first use and replaced
 * when the channel names change. Calls are forwarded to the engine, and the facade is in turn the
 * engine's delegate: each event goes on to the facade's own delegate, with the facade as the
 * sender, and is then posted as a notification. lock_ guards the engine pointer, the parameters
 * and the delegate, and is released before the engine is called.
 */
#include "core/discovery/ADMDiscoveringFactory.h"

#include "core/discovery/DMDiscoveryConstants.h"
#include <utility>

#include "platform/foundation/NotificationCenter.h"

using platform::Dictionary;

ADMDiscoveringFactory::~ADMDiscoveringFactory() {
    if (engine_) {
        // The delegate goes first, so the stop inside invalidate has nobody to report to. Dropping
        // engine_ alone might not end the search, since the worker thread of a start also holds
        // the engine.
        engine_->setDelegate({});
        engine_->invalidate();
    }
}

std::shared_ptr<ADMDiscoveringFactory> ADMDiscoveringFactory::self() {
    return std::static_pointer_cast<ADMDiscoveringFactory>(weak_from_this().lock());
}

std::weak_ptr<ADMDiscoveryDelegate> ADMDiscoveringFactory::weakSelf() {
    return std::static_pointer_cast<ADMDiscoveryDelegate>(self());
}

// Must be paired with unlock() on the same thread. Until then other threads wait in discoveryModel
// and delegateFor, so event delivery is held up too.
int ADMDiscoveringFactory::lock() {
    lock_.lock();
    return 0;
}

int ADMDiscoveringFactory::unlock() {
    lock_.unlock();
    return 0;
}

Dictionary ADMDiscoveringFactory::discoveryParameters() { return {}; }

Dictionary ADMDiscoveringFactory::engineParametersLocked() {
    // The caller holds lock_. Entries of parameters_ are set last and win: {a: 1, b: 2} merged
    // with {b: 3} gives {a: 1, b: 3}.
    Dictionary merged = discoveryParameters();
    for (const auto& [key, value] : parameters_) merged.set(key, value);
    return merged;
}

// The facade never calls into an engine with its own lock held: the engine reports to the
// facade under the engine's lock, so the other order could deadlock.
std::shared_ptr<ADMBaseDiscovery> ADMDiscoveringFactory::discoveryModel() {
    Dictionary parameters;
    {
        std::lock_guard guard(lock_);
        if (engine_) return engine_;
        parameters = engineParametersLocked();
    }
    // Built without the lock, so two threads may each get this far. The result is null when
    // channelNamesToDiscover gives no list, and the forwarding methods then do nothing or return
    // an empty value.
    auto fresh = ADMBaseDiscovery::create(channelNamesToDiscover());
    if (!fresh) return nullptr;
    fresh->setParameters(parameters);
    fresh->setDelegate(weakSelf());
    // Declared after fresh and so released before it: an engine that lost the race is destroyed,
    // and invalidated by its destructor, with lock_ already free.
    std::lock_guard guard(lock_);
    if (!engine_) engine_ = std::move(fresh);  // a racing first call may have won
    return engine_;
}

void ADMDiscoveringFactory::resetChannelNamesToDiscover(const std::vector<std::string>& names) {
    std::shared_ptr<ADMBaseDiscovery> current;
    Dictionary parameters;
    {
        std::lock_guard guard(lock_);
        current = engine_;
        parameters = engineParametersLocked();
    }
    std::shared_ptr<ADMBaseDiscovery> fresh;
    // Without names no engine is made and engine_ becomes null; the next call to discoveryModel
    // then builds one from channelNamesToDiscover.
    if (!names.empty()) {
        fresh = ADMBaseDiscovery::create(names);
        if (current) {
            // Filter, run loop, keys and parameters move to the new engine, but not the running
            // state: a search in progress ends with the old engine and must be scheduled again.
            fresh->setFilter(current->filter());
            fresh->setRunLoop(current->runLoop(), current->runLoopModes());
            fresh->setConnectionsParametersToResolve(current->connectionsParametersToResolve());
            fresh->setParameters(current->parameters());
        } else {
            fresh->setParameters(parameters);
        }
        // Set after the filter, so copying the filter raises no FilterDidChange event.
        fresh->setDelegate(weakSelf());
    }
    std::shared_ptr<ADMBaseDiscovery> old;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(engine_, std::move(fresh));
    }
    if (old) {
        // Without its delegate the old engine stops silently, and the facade passes on no DidStop
        // for it.
        old->setDelegate({});
        old->invalidate();
    }
}

void ADMDiscoveringFactory::setParameters(const Dictionary& parameters) {
    std::shared_ptr<ADMBaseDiscovery> engine;
    Dictionary merged;
    {
        std::lock_guard guard(lock_);
        parameters_ = parameters;
        engine = engine_;
        merged = engineParametersLocked();
    }
    // Without an engine the values are just kept, and discoveryModel applies them when it builds
    // one. An engine copies its parameters for the sessions at each start, so a change reaches the
    // next start, not the running sessions.
    if (engine) engine->setParameters(merged);
}

Dictionary ADMDiscoveringFactory::parameters() {
    // Returns the engine's merged set, which can hold more than was given to setParameters, and
    // builds the engine if there is none.
    auto engine = discoveryModel();
    return engine ? engine->parameters() : Dictionary{};
}

void ADMDiscoveringFactory::setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) {
    std::lock_guard guard(lock_);
    auto fresh = delegate.lock();
    // Both sides are compared as live objects, so an expired delegate counts as none.
    if (fresh == delegate_.lock()) return;
    delegate_ = std::move(delegate);
    flags_ = fresh ? fresh->respondsTo() : 0;
}

std::shared_ptr<ADMDiscoveryDelegate> ADMDiscoveringFactory::delegate() {
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

// ---- Forwarding ----

void ADMDiscoveringFactory::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) {
    if (auto engine = discoveryModel()) engine->scheduleInRunLoop(runLoop, mode);
}

void ADMDiscoveringFactory::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) {
    if (auto engine = discoveryModel()) engine->removeFromRunLoop(runLoop, mode);
}

void ADMDiscoveringFactory::setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) {
    if (auto engine = discoveryModel()) engine->setParametersToResolve(std::move(keys), connectionType);
}

void ADMDiscoveringFactory::scheduleDiscovery() {
    if (auto engine = discoveryModel()) engine->scheduleDiscovery();
}

void ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) {
    if (auto engine = discoveryModel()) engine->scheduleDiscoveryForConnectionTypes(types);
}

void ADMDiscoveringFactory::stop() {
    // This too may build an engine first; its stop then returns at once because it was never
    // started.
    if (auto engine = discoveryModel()) engine->stop();
}

std::vector<std::shared_ptr<ADMServiceInfo>> ADMDiscoveringFactory::performDiscoveryWithTimeout(double timeout) {
    auto engine = discoveryModel();
    return engine ? engine->performDiscoveryWithTimeout(timeout) : std::vector<std::shared_ptr<ADMServiceInfo>>{};
}

std::vector<std::shared_ptr<ADMServiceInfo>> ADMDiscoveringFactory::performDiscoveryForConnectionTypes(
    const DMConnectionTypes& types, double timeout) {
    auto engine = discoveryModel();
    return engine ? engine->performDiscoveryForConnectionTypes(types, timeout)
                  : std::vector<std::shared_ptr<ADMServiceInfo>>{};
}

std::vector<std::string> ADMDiscoveringFactory::availableConnectionTypes() {
    return ADMBaseDiscovery::availableConnectionTypesToDiscover();
}

std::shared_ptr<ADMDiscoveryFilter> ADMDiscoveringFactory::filter() {
    auto engine = discoveryModel();
    return engine ? engine->filter() : nullptr;
}

void ADMDiscoveringFactory::setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) {
    if (auto engine = discoveryModel()) engine->setFilter(std::move(filter));
}

// ---- Events ----

std::shared_ptr<ADMDiscoveryDelegate> ADMDiscoveringFactory::delegateFor(unsigned flag) {
    std::lock_guard guard(lock_);
    // The strong pointer keeps the delegate alive for the call, which the event methods make after
    // lock_ is released.
    return (flags_ & flag) ? delegate_.lock() : nullptr;
}

void ADMDiscoveringFactory::post(std::string_view name, Dictionary userInfo) {
    // Nothing is posted while the facade is being destroyed, as there is no sender to name.
    if (auto me = self()) platform::NotificationCenter::defaultCenter().post(name, me, std::move(userInfo));
}

namespace {
Dictionary recordInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    Dictionary info;
    // A record without a data form still gives the key, with empty data; a null record gives an
    // empty dictionary.
    if (record) info.set(std::string(kDMServiceInfoKey), record->dataRepresentation().value_or(platform::Data{}));
    return info;
}
}  // namespace

void ADMDiscoveringFactory::discoveryWillStart(const std::shared_ptr<ADMDiscovery>&) {
    // The engine passed in is ignored and self() sent instead, so delegates deal with the facade
    // alone. The notification follows whether or not a delegate responds, on the thread where the
    // engine delivers.
    if (auto d = delegateFor(kRespondsToWillStart)) d->discoveryWillStart(self());
    post(kDMDiscoveryWillStartNotification);
}

void ADMDiscoveringFactory::discoveryDidStop(const std::shared_ptr<ADMDiscovery>&) {
    if (auto d = delegateFor(kRespondsToDidStop)) d->discoveryDidStop(self());
    post(kDMDiscoveryDidStopNotification);
}

void ADMDiscoveringFactory::discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&,
                                                    const std::shared_ptr<ADMServiceInfo>& record) {
    // The delegate receives the record object itself, observers of the notification its data form.
    if (auto d = delegateFor(kRespondsToDidFindService)) d->discoveryDidFindService(self(), record);
    post(kDMDiscoveryDidFindServiceNotification, recordInfo(record));
}

void ADMDiscoveringFactory::discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&,
                                                      const std::shared_ptr<ADMServiceInfo>& record) {
    if (auto d = delegateFor(kRespondsToDidRemoveService)) d->discoveryDidRemoveService(self(), record);
    post(kDMDiscoveryDidRemoveServiceNotification, recordInfo(record));
}

void ADMDiscoveringFactory::discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>&, const Dictionary& error) {
    if (auto d = delegateFor(kRespondsToDidNotDiscover)) d->discoveryDidNotDiscover(self(), error);
    // The error dictionary serves directly as the notification's user info, so observers read the
    // same keys as the delegate.
    post(kDMDiscoveryDidNotDiscoverNotification, error);
}

void ADMDiscoveringFactory::discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>&) {
    if (auto d = delegateFor(kRespondsToFilterDidChange)) d->discoveryFilterDidChange(self());
    post(kDMDiscoveryFilterDidChangeNotification);
}
