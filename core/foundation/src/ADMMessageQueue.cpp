/*
 * Hands queued objects one at a time to a single invocation, on a run loop the queue has been
 * scheduled in. addObject appends under lock_ and signals a custom source; the source then calls
 * perform, which drains the queue. That source is created on first need and its closure owns the
 * queue, so the owner has to call invalidate to break the cycle. Methods ending in Locked expect
 * lock_ to be held by their caller.
 */
#include "core/foundation/ADMMessageQueue.h"

#include <algorithm>
#include <exception>

#include "core/foundation/DMReleaseScope.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

std::shared_ptr<ADMMessageQueue> ADMMessageQueue::createWithInvocation(Invocation invocation) {
    if (!invocation) return nullptr;
    return std::shared_ptr<ADMMessageQueue>(new ADMMessageQueue(std::move(invocation)));
}

ADMMessageQueue::~ADMMessageQueue() {
    // The source holds a reference on the queue, so it is gone (invalidated) by now.
    std::deque<std::any> dropped;
    std::lock_guard lock(lock_);
    isValid_ = false;
    dropped.swap(objects_);
}

// Once the queue is invalid this returns null instead of creating a new source, so the ownership
// cycle cannot form again.
std::shared_ptr<platform::CustomSource> ADMMessageQueue::sourceLocked() {
    if (!isValid_) return nullptr;
    if (!source_) {
        auto self = std::static_pointer_cast<ADMMessageQueue>(shared_from_this());
        // The source's closure keeps the queue alive until invalidate().
        source_ = platform::CustomSource::create([self] { self->perform(); });
    }
    return source_;
}

std::shared_ptr<platform::CustomSource> ADMMessageQueue::CFSource() {
    std::lock_guard lock(lock_);
    return sourceLocked();
}

void ADMMessageQueue::signalLocked() {
    auto source = sourceLocked();
    if (!source) return;
    source->signal();
    for (auto& weak : runLoops_) {
        // Signalling does not rouse a sleeping run loop by itself, hence the explicit wake-up of
        // those still alive.
        if (auto loop = weak.lock()) loop->wakeUp();
    }
}

void ADMMessageQueue::signal() {
    std::lock_guard lock(lock_);
    signalLocked();
}

void ADMMessageQueue::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop || mode.empty()) return;
    std::lock_guard lock(lock_);
    auto source = sourceLocked();
    if (!source) return;
    loop->addSource(source, mode);
    loop->wakeUp();
    runLoops_.push_back(loop);
    // Objects that arrived before the first scheduling are delivered in its first pass.
    if (!objects_.empty()) source->signal();
}

void ADMMessageQueue::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    std::lock_guard lock(lock_);
    if (source_) loop->removeSource(source_, mode);
    // Entries whose loop has been destroyed are swept out in the same pass.
    std::erase_if(runLoops_, [&](const std::weak_ptr<platform::RunLoop>& weak) {
        auto l = weak.lock();
        return !l || l == loop;
    });
}

// An empty std::any is refused, which lets popFirstObject return one to mean that nothing was
// queued.
void ADMMessageQueue::addObject(std::any object) {
    if (!object.has_value()) return;
    std::lock_guard lock(lock_);
    if (!isValid_) return;
    objects_.push_back(std::move(object));
    if (objects_.size() == 1) signalLocked();  // a pending signal covers later objects
}

void ADMMessageQueue::removeAllObjects() {
    std::deque<std::any> dropped;
    // The guard is declared after dropped and so destroyed before it: the objects' destructors run
    // with lock_ free and may call back into the queue.
    std::lock_guard lock(lock_);
    dropped.swap(objects_);
}

bool ADMMessageQueue::isEmpty() const {
    std::lock_guard lock(lock_);
    return objects_.empty();
}

std::any ADMMessageQueue::popFirstObject() {
    std::lock_guard lock(lock_);
    if (objects_.empty()) return {};
    std::any first = std::move(objects_.front());
    objects_.pop_front();
    return first;
}

void ADMMessageQueue::invalidate() {
    auto keepAlive = weak_from_this().lock();  // the source's closure may hold the last reference
    std::shared_ptr<platform::CustomSource> source;
    std::deque<std::any> dropped;
    {
        std::lock_guard lock(lock_);
        isValid_ = false;
        source = std::move(source_);
        runLoops_.clear();
        dropped.swap(objects_);
    }
    // Done with lock_ released, through the local reference, because source_ was emptied above. A
    // second call finds no source and does nothing here.
    if (source) source->invalidate();
}

bool ADMMessageQueue::isValid() const {
    std::lock_guard lock(lock_);
    return isValid_;
}

std::vector<std::shared_ptr<platform::RunLoop>> ADMMessageQueue::runLoops() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<platform::RunLoop>> loops;
    for (const auto& weak : runLoops_) {
        if (auto l = weak.lock()) loops.push_back(std::move(l));
    }
    return loops;
}

void ADMMessageQueue::perform() {
    // Popped objects stay alive until the end of this pass.
    DMReleaseScope scope;
    std::vector<std::any> delivered;
    for (;;) {
        std::any object;
        {
            std::lock_guard lock(lock_);
            // Tested anew on each turn: an invocation that calls invalidate ends the pass, and
            // objects it adds are delivered within the same pass.
            if (!isValid_ || objects_.empty()) break;
            object = std::move(objects_.front());
            objects_.pop_front();
        }
        try {
            // Runs without lock_, so the invocation may use the queue's own methods. An exception
            // costs this one delivery and the loop goes on.
            invocation_(*this, object);
        } catch (const std::exception& e) {
            if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "ADMMessageQueue: delivery failed: %@", e.what());
        } catch (...) {
            if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "ADMMessageQueue: delivery failed");
        }
        delivered.push_back(std::move(object));
    }
}
