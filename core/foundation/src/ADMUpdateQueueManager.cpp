// One update queue per class; idle queues are removed under the manager's lock.
#include "core/foundation/ADMUpdateQueueManager.h"

#include "CoreWorkLog.h"
#include "platform/foundation/Format.h"

std::shared_ptr<ADMUpdateQueueManager> ADMUpdateQueueManager::sharedUpdateManager() {
    return ADMBaseObject::createSharedInstance<ADMUpdateQueueManager>();
}

ADMUpdateQueueManager::~ADMUpdateQueueManager() {
    std::map<std::string, std::shared_ptr<ADMUpdateQueue>, std::less<>> queues;
    {
        std::lock_guard guard(lock_);
        queues.swap(container_);
    }
    for (auto& [name, queue] : queues) queue->invalidate();
}

void ADMUpdateQueueManager::addObject(const std::shared_ptr<void>& object, std::string_view className,
                                      std::string selector, Operation operation, double timeInterval) {
    if (!object || selector.empty() || className.empty()) return;
    // Lookup and registration under one lock: an idle removal, decided under this lock
    // too, can never take the queue away between the two.
    std::lock_guard guard(lock_);
    auto it = container_.find(className);
    if (it == container_.end()) {
        auto queue = ADMUpdateQueue::updateQueue(std::string(className));
        std::weak_ptr<ADMBaseObject> weak = weak_from_this();
        queue->setIdleObserver([weak](const std::shared_ptr<ADMUpdateQueue>& idle) {
            if (auto self = std::static_pointer_cast<ADMUpdateQueueManager>(weak.lock())) self->queueDidBecomeIdle(idle);
        });
        it = container_.emplace(std::string(className), std::move(queue)).first;
        CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("Created queue for class %.*s",
                                                          static_cast<int>(className.size()), className.data()));
    }
    it->second->addObject(object, std::move(selector), std::move(operation), timeInterval);
}

void ADMUpdateQueueManager::removeObject(const void* object, std::string_view className) {
    removeObject(object, className, {});
}

void ADMUpdateQueueManager::removeObject(const void* object, std::string_view className,
                                         std::string_view selector) {
    // Not under the manager's lock: removal waits for a call in progress, and that call
    // may register objects through the manager.
    if (auto queue = updateQueueForClass(className)) queue->removeObject(object, selector);
}

std::shared_ptr<ADMUpdateQueue> ADMUpdateQueueManager::updateQueueForClass(std::string_view className) const {
    std::lock_guard guard(lock_);
    auto it = container_.find(className);
    return it == container_.end() ? nullptr : it->second;
}

void ADMUpdateQueueManager::queueDidBecomeIdle(const std::shared_ptr<ADMUpdateQueue>& queue) {
    if (!queue) return;
    {
        std::lock_guard guard(lock_);
        auto it = container_.find(queue->className());
        if (it == container_.end() || it->second != queue) return;
        // Re-checked here: a registration may have come between the pass and this call.
        if (queue->containerCount() != 0 || !queue->isIdle()) return;
        container_.erase(it);
    }
    queue->invalidate();
    CORE_WORK_LOG(kCoreWorkLogDebug2, platform::formatC("Removed queue for class %s", queue->className().c_str()));
}
