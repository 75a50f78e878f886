/*
 * Keeps a per-type count of the process's open connections from open and close notices, and builds
 * on it blocking, waiting and observing. A tracker's helper listens to the same notices and passes
 * those of its own type to countDidChange, which wakes waiters at zero and hands the count to
 * observers on the helper's queue. The registry shares one tracker per type until invalidate()
 * takes it out. Counts, registry, waiters and observers each have their own lock.
 */
#include "core/channels/ADMChannelsTrackerImp.h"

#include <chrono>
#include <thread>
#include <vector>

#include "core/channels/DMChannelConstants.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestClock.h"

namespace {

// The channel type a notice names, or empty.
std::string noticeType(const platform::Notification& notice) {
    // A missing key or a value that is not a string gives the empty type. The counter skips that,
    // and it matches no tracker, since trackers with an empty type are refused.
    const auto* type = notice.userInfo.find(kDMChannelTypeKey);
    return type && type->string() ? *type->string() : std::string();
}

// The process's count of open connections per type. Installed before the first opening is
// posted, and before any tracker's helper, so helpers always read the updated count.
class DMOpenConnectionCounter {
public:
    // Built on the first call, which is when counting starts; notices posted before that are not
    // in the counts.
    static DMOpenConnectionCounter& shared() {
        static DMOpenConnectionCounter counter;
        return counter;
    }

    std::uint64_t count(std::string_view type) const {
        std::lock_guard guard(lock_);
        const auto it = counts_.find(std::string(type));
        return it == counts_.end() ? 0 : it->second;
    }

private:
    DMOpenConnectionCounter() {
        auto& center = platform::NotificationCenter::defaultCenter();
        openObserver_ = center.addObserver(kDMConnectionDidOpenNotification, nullptr,
                                           [this](const platform::Notification& n) { change(noticeType(n), true); });
        closeObserver_ = center.addObserver(kDMConnectionDidCloseNotification, nullptr,
                                            [this](const platform::Notification& n) { change(noticeType(n), false); });
    }

    // Two opens and one close leave 1. A close at 0 stays at 0, because the unsigned count would
    // otherwise wrap to a huge value and waiters would see the type as still open.
    void change(const std::string& type, bool opened) {
        if (type.empty()) return;
        std::lock_guard guard(lock_);
        auto& count = counts_[type];
        if (opened) {
            ++count;
        } else if (count > 0) {  // a close of a connection opened before counting began
            --count;
        }
    }

    mutable std::mutex lock_;  // guards counts_
    std::map<std::string, std::uint64_t> counts_;
    platform::NotificationCenter::Observer openObserver_;
    platform::NotificationCenter::Observer closeObserver_;
};

// The tracker registry and its class lock.
struct DMTrackerRegistry {
    std::mutex lock;  // guards trackers
    // Holds strong references, so a registered tracker lives on without other holders. The
    // transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, std::shared_ptr<ADMChannelsTrackerImp>, std::less<>> trackers;

    static DMTrackerRegistry& shared() {
        static DMTrackerRegistry registry;
        return registry;
    }
};

}  // namespace

// ---- ADMChannelsTrackerHelper ----

ADMChannelsTrackerHelper::ADMChannelsTrackerHelper(const std::shared_ptr<ADMChannelsTrackerImp>& tracker)
    : tracker_(tracker),
      queue_(platform::DispatchQueue::create("com.qz.kpw.ChannelsTracker")) {
    const std::string type = tracker->channelType();
    // Captures the tracker weakly: the tracker owns this helper, so a strong capture would form a
    // cycle and keep both alive.
    auto onNotice = [weak = tracker_, type](const platform::Notification& notice) {
        if (noticeType(notice) != type) return;
        if (auto strong = weak.lock()) strong->countDidChange(strong->numberOfOpenedChannels());
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    openObserver_ = center.addObserver(kDMConnectionDidOpenNotification, nullptr, onNotice);
    closeObserver_ = center.addObserver(kDMConnectionDidCloseNotification, nullptr, onNotice);
}

ADMChannelsTrackerHelper::~ADMChannelsTrackerHelper() {
    openObserver_.reset();
    closeObserver_.reset();
}

// ---- ADMChannelsTrackerImp ----

std::shared_ptr<ADMChannelsTrackerImp> ADMChannelsTrackerImp::createWithChannelType(std::string_view type) {
    if (type.empty()) return nullptr;
    (void)DMOpenConnectionCounter::shared();
    auto tracker = std::shared_ptr<ADMChannelsTrackerImp>(new ADMChannelsTrackerImp(std::string(type)));
    // Needs a finished shared_ptr to take a weak reference from, so it cannot be made in the
    // tracker's constructor.
    tracker->helper_ = std::make_unique<ADMChannelsTrackerHelper>(tracker);
    return tracker;
}

std::shared_ptr<ADMChannelsTrackerImp> ADMChannelsTrackerImp::channelsTrackerWithChannelType(std::string_view type) {
    if (type.empty()) return nullptr;
    auto& registry = DMTrackerRegistry::shared();
    // Held across lookup and creation, so two threads asking for the same type get the same
    // tracker.
    std::lock_guard guard(registry.lock);
    if (const auto it = registry.trackers.find(type); it != registry.trackers.end()) return it->second;
    auto tracker = createWithChannelType(type);
    registry.trackers.emplace(std::string(type), tracker);
    return tracker;
}

// Only the registered tracker counts here. One made directly with createWithChannelType, or
// already invalidated, blocks nothing.
bool ADMChannelsTrackerImp::shouldBlockOpenChannelWithType(std::string_view type) {
    (void)DMOpenConnectionCounter::shared();  // counting starts before the first opening is posted
    auto& registry = DMTrackerRegistry::shared();
    std::lock_guard guard(registry.lock);
    const auto it = registry.trackers.find(type);
    return it != registry.trackers.end() && it->second->shouldBlockChannelsOpening();
}

std::uint64_t ADMChannelsTrackerImp::openedChannelCount(std::string_view type) {
    return DMOpenConnectionCounter::shared().count(type);
}

ADMChannelsTrackerImp::~ADMChannelsTrackerImp() = default;

void ADMChannelsTrackerImp::invalidate() {
    // Declared before the guard, so it is destroyed after the guard has unlocked.
    std::shared_ptr<ADMChannelsTrackerImp> removed;  // released outside the class lock
    auto& registry = DMTrackerRegistry::shared();
    std::lock_guard guard(registry.lock);
    const auto it = registry.trackers.find(channelType_);
    // If tracker A was invalidated and B now holds the type, a second A.invalidate() leaves B
    // registered.
    if (it != registry.trackers.end() && it->second.get() == this) {
        removed = std::move(it->second);
        registry.trackers.erase(it);
    }
}

bool ADMChannelsTrackerImp::waitingForClose() const {
    std::lock_guard guard(closeLock_);
    // A waiter still counts during its settling pause, until waitForAllChannelsClosed is about to
    // return.
    return waiters_ > 0;
}

bool ADMChannelsTrackerImp::waitForAllChannelsClosed() {
    const auto keepAlive = shared_from_this();  // never destroyed under a waiter
    if (numberOfOpenedChannels() == 0) return true;
    {
        std::lock_guard guard(closeLock_);
        ++waiters_;
    }
    do {
        {
            // Scoped to the wait alone, so countDidChange can take the lock while this thread
            // sleeps. If a connection opens during the pause and is still open afterwards, the
            // loop waits again.
            std::unique_lock guard(closeLock_);
            closeCondition_.wait(guard, [&] { return numberOfOpenedChannels() == 0; });
        }
        // Let closes that follow at once settle before answering.
        std::this_thread::sleep_for(platform::TestClock::scaled(std::chrono::seconds(1)));
    } while (numberOfOpenedChannels() != 0);
    std::lock_guard guard(closeLock_);
    --waiters_;
    return true;
}

std::uint64_t ADMChannelsTrackerImp::addCountObserver(CountCallback callback) {
    std::lock_guard guard(observersLock_);
    // Tokens only grow and are not reused; the delivery loop relies on this to find its place.
    const std::uint64_t token = nextToken_++;
    observers_.emplace(token, std::move(callback));
    return token;
}

// An unknown token is ignored. A callback the delivery block has already copied may still run once
// after this returns.
void ADMChannelsTrackerImp::removeCountObserver(std::uint64_t token) {
    std::lock_guard guard(observersLock_);
    observers_.erase(token);
}

void ADMChannelsTrackerImp::countDidChange(std::uint64_t count) {
    if (count == 0) {
        // Under the close lock, so a waiter between its test and its wait cannot miss it.
        std::lock_guard guard(closeLock_);
        closeCondition_.notify_all();
    }
    {
        std::lock_guard guard(observersLock_);
        // With nobody observing, no block is queued.
        if (observers_.empty()) return;
    }
    if (!helper_) return;
    // Observers are looked up when the block runs, so one removed meanwhile is not called.
    helper_->queue()->async([count, weak = std::weak_ptr<ADMChannelsTrackerImp>(
                                        std::static_pointer_cast<ADMChannelsTrackerImp>(shared_from_this()))] {
        const auto tracker = weak.lock();
        if (!tracker) return;
        std::unique_lock guard(tracker->observersLock_);
        for (auto it = tracker->observers_.begin(); it != tracker->observers_.end();) {
            const std::uint64_t token = it->first;
            CountCallback callback = it->second;
            // Unlocked during the call, so a callback may add or remove observers without
            // deadlock.
            guard.unlock();
            callback(count);
            guard.lock();
            // The old iterator may be gone by now, so the search restarts from the token. With
            // tokens 1, 2 and 3, if callback 1 removes 2, the next is 3. An observer added during
            // the pass has a higher token and is still reached.
            it = tracker->observers_.upper_bound(token);
        }
    });
}
