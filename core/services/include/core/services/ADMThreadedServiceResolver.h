// ADMThreadedServiceResolver: runs the search for a device on a thread of its own and reports
// the end through a message queue on the resolver's run loop.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <condition_variable>
#include <memory>

#include "core/services/ADMBaseServiceResolver.h"

class ADMMessageQueue;

// Contract:
// - resolveService() needs a run loop and at least one mode; without them the invalid-run-loop
//   error is set and the delegate is told at once on the calling thread.
// - The thread repeats findService() until an attempt leaves no error; after a failed attempt
//   it waits 1.0 s (test-clock scaled) and stops when the resolving flag was cleared.
// - Thread end, stop() and the time-out are serialised on the object lock, so exactly one
//   completion is queued per resolution and none after stop(). The completion (the number
//   5) reaches serviceResolverDidFinish() on the run loop in one of the modes.
// - The record is held weakly: dropping it stops the resolution (its destructor calls stop)
//   and a running attempt then finds no record.
class ADMThreadedServiceResolver : public ADMBaseServiceResolver {
public:
    static constexpr double kRetryInterval = 1.0;  // seconds between attempts, before scaling
    static constexpr int kCompletionMessage = 5;

    ~ADMThreadedServiceResolver() override;

    void resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout, DMParameterKeys parameters,
                        const std::shared_ptr<platform::RunLoop>& runLoop,
                        const std::set<std::string>& modes) override;
    void stop() override;
    void timeoutDidFire() override;

    // One attempt; sets the last error when it failed. Empty here. Resolution thread.
    virtual void findService() {}
    // True while a resolution thread runs.
    bool isValid() const;
    std::shared_ptr<ADMServiceInfo> serviceInfo() const;
    void setServiceInfo(const std::shared_ptr<ADMServiceInfo>& record);

    void messageQueue(ADMMessageQueue& queue, const std::any& object);

private:
    void serviceResolving();
    void queueCompletionLocked();  // objectLock_ held

    mutable std::mutex threadLock_;     // guards threadSpawned_, record_, queue_
    std::condition_variable retryWait_;  // with threadLock_: woken when the flag is cleared
    bool threadSpawned_ = false;
    std::weak_ptr<ADMServiceInfo> record_;
    std::shared_ptr<ADMMessageQueue> queue_;
};

DM_EXPORT_END
