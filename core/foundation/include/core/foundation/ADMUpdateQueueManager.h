// ADMUpdateQueueManager: one update queue per class of periodically updated objects.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/foundation/ADMBaseObject.h"
#include "core/foundation/ADMUpdateQueue.h"

// Contract:
// - The queue of a class is made at the first registration of an object of that class and
//   removed when it has stayed empty for its idle delay. The removal is decided under the
//   manager's lock and re-checked against the queue, and registration looks up and
//   registers under that same lock, so a registration is never left in a removed queue.
// - Any thread. Make managers with std::make_shared (idle removal observes them weakly).
class ADMUpdateQueueManager : public ADMBaseObject {
public:
    using Operation = ADMUpdateQueue::Operation;

    static std::shared_ptr<ADMUpdateQueueManager> sharedUpdateManager();
    ADMUpdateQueueManager() = default;
    ~ADMUpdateQueueManager();
    ADMUpdateQueueManager(const ADMUpdateQueueManager&) = delete;
    ADMUpdateQueueManager& operator=(const ADMUpdateQueueManager&) = delete;

    // Any thread.
    // Registers object (of class className) to have operation (named selector) called every
    // timeInterval seconds (0: 30 s). The operation runs on the class's dispatch queue; the
    // object is not owned and is not called after it died or was removed.
    void addObject(const std::shared_ptr<void>& object, std::string_view className, std::string selector,
                   Operation operation, double timeInterval);
    template <class T>
    void addObject(const std::shared_ptr<T>& object, std::string_view className, std::string selector,
                   Operation operation, double timeInterval) {
        addObject(std::static_pointer_cast<void>(object), className, std::move(selector), std::move(operation),
                  timeInterval);
    }
    // Removes every registration of object of className.
    void removeObject(const void* object, std::string_view className);
    // Removes object's registrations with selector (empty: all).
    void removeObject(const void* object, std::string_view className, std::string_view selector);
    std::shared_ptr<ADMUpdateQueue> updateQueueForClass(std::string_view className) const;

    // The idle observation: removes queue when it is still this class's queue and still empty.
    void queueDidBecomeIdle(const std::shared_ptr<ADMUpdateQueue>& queue);

private:
    mutable std::mutex lock_;  // guards container_
    std::map<std::string, std::shared_ptr<ADMUpdateQueue>, std::less<>> container_;
};

DM_EXPORT_END
