// Per-class periodic updates from one dispatch timer, re-armed to the earliest due time.
#include "core/foundation/ADMUpdateQueue.h"

#include <algorithm>

#include "CoreWorkLog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/TestClock.h"

namespace {

// Intervals, the idle delay and the timer leeway all pass through here, so the test clock's
// scaling changes them together.
platform::Clock::duration scaledSeconds(double seconds) {
    return platform::secondsToDuration(platform::TestClock::scaledSeconds(seconds));
}

platform::Clock::duration leeway() { return scaledSeconds(ADMUpdateQueue::kTimerLeeway); }

}  // namespace

// ---- ADMUpdateQueueObjectHolder

std::shared_ptr<ADMUpdateQueueObjectHolder> ADMUpdateQueueObjectHolder::objectHolderWithPointer(
    const std::shared_ptr<void>& object, std::string selector, Operation operation, double timeInterval) {
    std::shared_ptr<ADMUpdateQueueObjectHolder> holder(new ADMUpdateQueueObjectHolder());
    // The raw address serves comparison only and stays usable for that after the object is gone.
    // Calls go through ref_, which is weak, so a registration does not keep its object alive.
    holder->object_ = object.get();
    holder->ref_ = object;
    holder->selector_ = std::move(selector);
    holder->operation_ = std::move(operation);
    holder->timeInterval_ = timeInterval;
    return holder;
}

// An empty selector matches whatever selector the holder has, which is how removeObject(object)
// drops all registrations of an object at once.
bool ADMUpdateQueueObjectHolder::isEqual(const void* object, std::string_view selector) const {
    return object_ == object && (selector.empty() || selector == selector_);
}

platform::TimePoint ADMUpdateQueueObjectHolder::nextUpdateTime() const {
    // The time is kept as an atomic tick count, so updateObjects() can read and set it without
    // taking the holder's lock.
    return platform::TimePoint(platform::Clock::duration(nextUpdateTime_.load(std::memory_order_acquire)));
}

void ADMUpdateQueueObjectHolder::setNextUpdateTime(platform::TimePoint time) {
    nextUpdateTime_.store(time.time_since_epoch().count(), std::memory_order_release);
}

bool ADMUpdateQueueObjectHolder::shouldUpdate(platform::TimePoint now) const { return now >= nextUpdateTime(); }

// Runs the operation with lock_ held, so clearObject() on another thread returns only after a call
// in progress has ended. The locked reference keeps the object alive during the call. Returns
// false if the object is gone or the registration was cleared.
bool ADMUpdateQueueObjectHolder::performUpdate() {
    std::lock_guard guard(lock_);
    auto object = ref_.lock();
    if (!object || !operation_) return false;
    // Copied: the operation may remove its own registration, which clears operation_.
    Operation operation = operation_;
    operation();
    return true;
}

// Once this returns, no new call starts through this holder, not even from an update pass that
// copied it earlier.
void ADMUpdateQueueObjectHolder::clearObject() {
    std::lock_guard guard(lock_);
    ref_.reset();
    operation_ = nullptr;
}

// ---- ADMUpdateQueue

std::shared_ptr<ADMUpdateQueue> ADMUpdateQueue::updateQueue(std::string className) {
    return std::shared_ptr<ADMUpdateQueue>(new ADMUpdateQueue(std::move(className)));
}

// Can run while the timer is armed, because the timer's handler holds only a weak reference to the
// queue.
ADMUpdateQueue::~ADMUpdateQueue() {
    std::lock_guard guard(lock_);
    stopUpdateLocked();
}

void ADMUpdateQueue::setIdleObserver(std::function<void(const std::shared_ptr<ADMUpdateQueue>&)> observer) {
    std::lock_guard guard(lock_);
    idleObserver_ = std::move(observer);
}

// Registers an operation to run periodically. A null object or empty selector is ignored, and an
// interval of 0 selects the default.
void ADMUpdateQueue::addObject(const std::shared_ptr<void>& object, std::string selector, Operation operation,
                               double timeInterval) {
    if (!object || selector.empty()) return;
    const double interval = timeInterval == 0 ? kDMDefaultUpdateTimerInterval : timeInterval;
    const auto now = platform::Clock::now();
    auto holder = ADMUpdateQueueObjectHolder::objectHolderWithPointer(object, std::move(selector),
                                                                      std::move(operation), interval);
    // The first call comes one full interval after registration, not at once.
    const auto due = now + scaledSeconds(interval);
    holder->setNextUpdateTime(due);

    std::lock_guard guard(lock_);
    const bool known = std::any_of(container_.begin(), container_.end(),
                                   [&](const auto& h) { return h->isEqual(*holder); });
    // The existing registration wins: its operation, interval and due time stay as they were.
    if (known) return;
    container_.push_back(holder);
    if (container_.size() == 1) {
        nextUpdate_ = due;
        // A queue kept for reuse still has its timer, armed for the idle check: re-arm it.
        if (timer_) {
            // Cleared under the lock, so a manager that re-checks isIdle() before removing the
            // queue sees that it is in use again.
            idle_ = false;
            restartTimerLocked();
        } else {
            startUpdateLocked();
        }
    }
    CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("%s contain %ld objects for update.", queueLabel().c_str(),
                                                      static_cast<long>(container_.size())));
    // Only an earlier due time moves the timer: with the next update 10 s away, a new entry due in
    // 3 s re-arms it to 3 s. A later one can wait, since each completed pass computes the earliest
    // time again.
    if (nextUpdate_ && *nextUpdate_ > due) {
        nextUpdate_ = due;
        restartTimerLocked();
    }
}

void ADMUpdateQueue::removeObject(const void* object) { removeObject(object, {}); }

// Takes matching holders out under the lock, then clears them after it is released. An empty
// selector matches all registrations of the object.
void ADMUpdateQueue::removeObject(const void* object, std::string_view selector) {
    std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> removed;
    {
        std::lock_guard guard(lock_);
        const auto before = container_.size();
        for (auto it = container_.begin(); it != container_.end();) {
            if ((*it)->isEqual(object, selector)) {
                removed.push_back(*it);
                it = container_.erase(it);
            } else {
                ++it;
            }
        }
        if (container_.size() != before) {
            CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("%s contain %ld objects for update.",
                                                              queueLabel().c_str(),
                                                              static_cast<long>(container_.size())));
        }
        // With nothing left, the timer becomes the idle check, due after kIdleRemovalDelay.
        // Requiring a real removal keeps a call for an unknown object from pushing that check
        // back.
        if (container_.empty() && !removed.empty()) {
            nextUpdate_ = platform::Clock::now() + scaledSeconds(kIdleRemovalDelay);
            restartTimerLocked();
        }
    }
    // Outside the queue's lock: waits for a call in progress on the dispatch queue.
    for (auto& holder : removed) holder->clearObject();
}

bool ADMUpdateQueue::containsObject(const void* object, std::string_view selector) const {
    std::lock_guard guard(lock_);
    return std::any_of(container_.begin(), container_.end(),
                       [&](const auto& h) { return h->isEqual(object, selector); });
}

// Stops the timer and drops all registrations and the observer. Holders are cleared outside the
// lock because that waits for a running operation, which may itself call into this queue.
void ADMUpdateQueue::invalidate() {
    std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> holders;
    {
        std::lock_guard guard(lock_);
        stopUpdateLocked();
        holders.swap(container_);
        idleObserver_ = nullptr;
    }
    for (auto& holder : holders) holder->clearObject();
}

std::shared_ptr<platform::DispatchTimer> ADMUpdateQueue::createDispatchTimerForQueue(
    const std::shared_ptr<platform::DispatchQueue>& queue) {
    // The queue owns the timer, so a strong capture would form a cycle and neither would be freed.
    std::weak_ptr<ADMUpdateQueue> weak = weak_from_this();
    return platform::DispatchTimer::create(queue, [weak] {
        if (auto self = weak.lock()) {
            // A tick that finds a pass running is dropped; that pass arms the timer again when it
            // completes.
            if (!self->isUpdating()) self->updateObjects();
        }
    });
}

void ADMUpdateQueue::startUpdate() {
    std::lock_guard guard(lock_);
    startUpdateLocked();
}

// Needs lock_ held. Does nothing but clear idle_ when a timer already exists.
void ADMUpdateQueue::startUpdateLocked() {
    if (!timer_) {
        queue_ = platform::DispatchQueue::create(queueLabel(), platform::DispatchQueue::Kind::Concurrent);
        timer_ = createDispatchTimerForQueue(queue_);
        const auto now = platform::Clock::now();
        // Without a known due time the timer starts right away, and the first pass works out the
        // next one.
        const auto start = nextUpdate_.value_or(now);
        timer_->setTimer(start, std::max(start - now, platform::Clock::duration::zero()), leeway());
        timer_->resume();
        CORE_WORK_LOG(kCoreWorkLogDebug2, "Started updating");
    }
    idle_ = false;
}

void ADMUpdateQueue::stopUpdate() {
    std::lock_guard guard(lock_);
    stopUpdateLocked();
}

// Needs lock_ held. Clearing updating_ makes a running pass leave at its next check. The
// registrations and nextUpdate_ stay, so startUpdate() can resume with them.
void ADMUpdateQueue::stopUpdateLocked() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
        queue_.reset();
        CORE_WORK_LOG(kCoreWorkLogDebug2, "Updating is stoped");
    }
    updating_ = false;
}

// One timer tick. It copies the registrations under the lock, calls the due ones without it, so
// operations may add or remove objects here, and then arms the timer for the earliest due time. An
// empty queue is reported as idle instead.
void ADMUpdateQueue::updateObjects() {
    std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> copy;
    double anyInterval = kDMDefaultUpdateTimerInterval;
    {
        std::lock_guard guard(lock_);
        if (!timer_) return;  // stopped or invalidated meanwhile
        if (container_.empty()) {
            // A tick that was already due when the last object left must not end
            // the idle delay early: a registration may still come to reuse the queue.
            if (nextUpdate_ && platform::Clock::now() < *nextUpdate_) return;
            idle_ = true;
            // With no due time, restartTimerLocked() parks the timer in the distant future until a
            // registration arrives.
            nextUpdate_.reset();
            restartTimerLocked();
        } else {
            updating_ = true;
            copy = container_;
            // Only an upper bound for the next wait; an earlier due time found below replaces it.
            anyInterval = copy.front()->timeInterval();
        }
    }
    if (copy.empty()) {
        std::function<void(const std::shared_ptr<ADMUpdateQueue>&)> observer;
        {
            std::lock_guard guard(lock_);
            observer = idleObserver_;
        }
        // Called without lock_: the manager's observer takes the manager's lock first and then
        // this queue's, as its addObject() does. Holding lock_ here would reverse that order and
        // could deadlock.
        if (observer) observer(shared_from_this());
        return;
    }

    auto now = platform::Clock::now();
    // For example, at time 100 with intervals 10 and 4 due at 100 and 103, the first runs and
    // moves to about 110, the second is skipped, and the timer is set to 103.
    auto next = now + scaledSeconds(anyInterval);
    for (auto& holder : copy) {
        if (holder->shouldUpdate(now)) {
            holder->performUpdate();
            // Also when it did not run: a registration that cannot be called would
            // otherwise stay due and make the timer fire continuously.
            now = platform::Clock::now();
            // Counted from the end of the call, so a slow operation does not pile up: one that
            // takes 4 s with a 10 s interval starts about every 14 s.
            holder->setNextUpdateTime(now + scaledSeconds(holder->timeInterval()));
        }
        next = std::min(next, holder->nextUpdateTime());
        std::lock_guard guard(lock_);
        if (!updating_) return;  // stopUpdate() during the pass
    }
    std::lock_guard guard(lock_);
    if (!updating_) return;
    // A registration added during the pass may be due earlier than what the copy gave.
    for (auto& holder : container_) next = std::min(next, holder->nextUpdateTime());
    nextUpdate_ = next;
    restartTimerLocked();
    updating_ = false;
}

void ADMUpdateQueue::restartTimer() {
    std::lock_guard guard(lock_);
    restartTimerLocked();
}

// Needs lock_ held and has no effect without a timer. A due time already past gives a delay of
// zero.
void ADMUpdateQueue::restartTimerLocked() {
    if (!timer_) return;
    if (nextUpdate_) {
        const auto delay = std::max(*nextUpdate_ - platform::Clock::now(), platform::Clock::duration::zero());
        timer_->setTimer(*nextUpdate_, delay, leeway());
    } else {
        CORE_WORK_LOG(kCoreWorkLogDebug2, "The Update Queue timer is waiting.");
        timer_->setTimer(platform::kDistantFuture, {}, leeway());
    }
}

// Overrides the next tick only; the holders keep their own due times. An empty date parks the
// timer.
void ADMUpdateQueue::updateTimer(std::optional<platform::TimePoint> date) {
    std::lock_guard guard(lock_);
    nextUpdate_ = date;
    restartTimerLocked();
}

std::size_t ADMUpdateQueue::containerCount() const {
    std::lock_guard guard(lock_);
    return container_.size();
}

bool ADMUpdateQueue::isIdle() const {
    std::lock_guard guard(lock_);
    return idle_;
}

bool ADMUpdateQueue::isUpdating() const {
    std::lock_guard guard(lock_);
    return updating_;
}

std::optional<platform::TimePoint> ADMUpdateQueue::nextUpdate() const {
    std::lock_guard guard(lock_);
    return nextUpdate_;
}

std::shared_ptr<platform::DispatchQueue> ADMUpdateQueue::queue() const {
    std::lock_guard guard(lock_);
    return queue_;
}

// The vector is a copy, but the holders in it are shared with the queue.
std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> ADMUpdateQueue::container() const {
    std::lock_guard guard(lock_);
    return container_;
}
