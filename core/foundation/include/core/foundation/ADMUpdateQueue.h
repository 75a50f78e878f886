// ADMUpdateQueue: calls an operation periodically on every registered object of one class,
// from one timer on a concurrent dispatch queue of its own; ADMUpdateQueueObjectHolder is
// one registration.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Timer.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

// Interval used when a registration asks for 0 seconds.
inline constexpr double kDMDefaultUpdateTimerInterval = 30.0;

// One registration: an object (not owned), the operation's name and the call that performs it.
class ADMUpdateQueueObjectHolder {
public:
    using Operation = std::function<void()>;

    [[nodiscard]] static std::shared_ptr<ADMUpdateQueueObjectHolder> objectHolderWithPointer(
        const std::shared_ptr<void>& object, std::string selector, Operation operation, double timeInterval);

    // Same object and (other has no selector, or the selectors are equal).
    bool isEqual(const void* object, std::string_view selector) const;
    bool isEqual(const ADMUpdateQueueObjectHolder& other) const { return isEqual(other.object_, other.selector_); }
    std::size_t hash() const { return reinterpret_cast<std::size_t>(object_); }

    const void* object() const { return object_; }
    const std::string& selector() const { return selector_; }
    double timeInterval() const { return timeInterval_; }  // seconds before the test clock
    platform::TimePoint nextUpdateTime() const;
    void setNextUpdateTime(platform::TimePoint time);
    bool shouldUpdate(platform::TimePoint now) const;

    // Performs the operation when the object is still registered and alive; under the
    // holder's lock, so clearObject() waits for a call in progress. True when it ran.
    bool performUpdate();
    // Forgets the object; later passes do not call it.
    void clearObject();

private:
    ADMUpdateQueueObjectHolder() = default;

    const void* object_ = nullptr;  // identity of the registered object
    std::string selector_;
    double timeInterval_ = 0;
    mutable std::recursive_mutex lock_;  // guards ref_ and operation_; recursive so an operation
                                         // may remove its own registration
    std::weak_ptr<void> ref_;
    Operation operation_;
    // Atomic, not under lock_: the queue reads it under its own lock, and an operation
    // holding lock_ may call into the queue.
    std::atomic<platform::Clock::rep> nextUpdateTime_{0};
};

// Contract:
// - Registered objects are called on the queue's dispatch threads, never on their owner's
//   thread; the called operation does its own locking. A pass never starts while another runs.
// - Lock order: the manager's lock, then this queue's lock, then a holder's lock.
// - When the last object is removed the timer is re-armed for 10 s later (test-clock
//   scaled); a pass that then finds the queue empty sets idle and tells the idle observer
//   (the manager) outside the queue's lock.
// - The owner (the manager) calls invalidate() before dropping the queue.
class ADMUpdateQueue : public std::enable_shared_from_this<ADMUpdateQueue> {
public:
    using Operation = ADMUpdateQueueObjectHolder::Operation;

    static constexpr double kIdleRemovalDelay = 10.0;  // seconds after the last removal
    static constexpr double kTimerLeeway = 0.1;        // seconds

    // A queue for objects of className, labelled "<className>UpdateQueue".
    [[nodiscard]] static std::shared_ptr<ADMUpdateQueue> updateQueue(std::string className);
    ~ADMUpdateQueue();
    ADMUpdateQueue(const ADMUpdateQueue&) = delete;
    ADMUpdateQueue& operator=(const ADMUpdateQueue&) = delete;

    // Registers (object, selector); interval 0 means kDMDefaultUpdateTimerInterval. A second
    // registration of the same pair changes nothing. Empty object or selector: ignored.
    void addObject(const std::shared_ptr<void>& object, std::string selector, Operation operation,
                   double timeInterval);
    void removeObject(const void* object);
    // Removes the registrations of object with selector (empty selector: all of them).
    void removeObject(const void* object, std::string_view selector);
    bool containsObject(const void* object, std::string_view selector = {}) const;

    void invalidate();
    void startUpdate();
    void stopUpdate();
    // One pass over the registrations (normally from the timer).
    void updateObjects();
    void restartTimer();
    void updateTimer(std::optional<platform::TimePoint> date);

    std::string queueLabel() const { return className_ + "UpdateQueue"; }
    const std::string& className() const { return className_; }
    std::size_t containerCount() const;
    bool isIdle() const;
    bool isUpdating() const;
    std::optional<platform::TimePoint> nextUpdate() const;
    std::shared_ptr<platform::DispatchQueue> queue() const;
    std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> container() const;

    // Called (on a dispatch thread, no lock of the queue held) when a pass finds the queue empty.
    void setIdleObserver(std::function<void(const std::shared_ptr<ADMUpdateQueue>&)> observer);

private:
    explicit ADMUpdateQueue(std::string className) : className_(std::move(className)) {}
    void startUpdateLocked();
    void stopUpdateLocked();
    void restartTimerLocked();
    std::shared_ptr<platform::DispatchTimer> createDispatchTimerForQueue(
        const std::shared_ptr<platform::DispatchQueue>& queue);

    const std::string className_;
    mutable std::mutex lock_;  // guards everything below
    std::vector<std::shared_ptr<ADMUpdateQueueObjectHolder>> container_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::optional<platform::TimePoint> nextUpdate_;
    bool updating_ = false;
    bool idle_ = false;
    std::function<void(const std::shared_ptr<ADMUpdateQueue>&)> idleObserver_;
};

DM_EXPORT_END
