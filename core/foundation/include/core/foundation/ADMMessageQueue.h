// ADMMessageQueue: hands objects from any thread to a method that runs on the
// threads of the run loops (and modes) the queue is scheduled in.
//
// Contract:
// - addObject() may be called from any thread, also from inside a delivery.
// - Delivery is first in, first out, each object once, on a run loop that runs in a
//   mode the queue is scheduled in. One pass drains every pending object, those
//   added during the pass included. When scheduled in several loops, the first that
//   runs drains the queue.
// - The target method runs without the queue's lock held and receives (queue, object).
//   The queue does not own its target: a target given as a shared_ptr is held weakly
//   and is never called once it has died.
// - Once scheduled, the queue's run-loop source keeps the queue alive: the owner calls
//   invalidate() before dropping it. An invalidated queue accepts nothing, delivers
//   nothing more (pending objects are dropped) and cannot be scheduled again.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ADMBaseObject.h"

namespace platform {
class RunLoop;
class CustomSource;
}  // namespace platform

class ADMMessageQueue : public ADMBaseObject {
public:
    using Invocation = std::function<void(ADMMessageQueue& queue, const std::any& object)>;

    // A queue calling target->*method(queue, object); the target is held weakly.
    // Empty when target or method is missing.
    template <class T>
    [[nodiscard]] static std::shared_ptr<ADMMessageQueue> messageQueueWithTarget(
        const std::shared_ptr<T>& target, void (T::*method)(ADMMessageQueue&, const std::any&)) {
        if (!target || !method) return nullptr;
        std::weak_ptr<T> weak = target;
        return createWithInvocation([weak, method](ADMMessageQueue& queue, const std::any& object) {
            if (auto strong = weak.lock()) ((*strong).*method)(queue, object);
        });
    }
    // A queue calling invocation(queue, object); empty when invocation is empty.
    [[nodiscard]] static std::shared_ptr<ADMMessageQueue> createWithInvocation(Invocation invocation);

    ~ADMMessageQueue() override;

    // Adds the source to loop in mode and wakes the loop (so objects added earlier are
    // delivered); the loop joins the wake-up list. Nothing for a null loop or an
    // invalid queue. Any thread.
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    // Removes the source from that mode and every entry of loop from the wake-up list.
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Appends object; nothing for an empty object or an invalid queue. Signals only when
    // the queue goes from empty to non-empty.
    void addObject(std::any object);
    void removeAllObjects();
    bool isEmpty() const;
    // The first pending object, removed; empty when none.
    std::any popFirstObject();

    void invalidate();
    bool isValid() const;

    const Invocation& invocation() const { return invocation_; }
    // The wake-up list: one entry per scheduleInRunLoop (loops that have ended are left out).
    std::vector<std::shared_ptr<platform::RunLoop>> runLoops() const;
    // The run-loop source, made on first call (empty once invalidated).
    std::shared_ptr<platform::CustomSource> CFSource();
    // Signals the source and wakes every loop of the wake-up list.
    void signal();

private:
    explicit ADMMessageQueue(Invocation invocation) : invocation_(std::move(invocation)) {}
    std::shared_ptr<platform::CustomSource> sourceLocked();
    void signalLocked();
    void perform();

    const Invocation invocation_;
    mutable std::recursive_mutex lock_;  // guards everything below
    std::shared_ptr<platform::CustomSource> source_;
    std::vector<std::weak_ptr<platform::RunLoop>> runLoops_;  // the wake-up list
    std::deque<std::any> objects_;                             // pending, in arrival order
    bool isValid_ = true;
};

DM_EXPORT_END
