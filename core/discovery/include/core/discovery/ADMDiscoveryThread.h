// ADMDiscoveryThread: the thread whose run loop discovery sessions share for their browsing.
//
// Contract:
// - create() starts the thread detached and returns once it runs, with its run loop known.
// - The body runs the thread's run loop in the default mode; a repeating keep-alive timer
//   (1000 s, scaled by platform::TestClock when the body starts) keeps the loop from
//   running out of sources, so an idle thread stays alive.
// - performAction runs a plain function on the thread, under the thread's lock, and returns
//   only when it has run (without time-out); on the thread itself it runs it at once.
// - Plug-ins take the same recursive lock (lock/unlock/lockObject) around the state their
//   run-loop callbacks touch.
// - stop() (the worker's) ends the body through signalForStop; call it from another thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

#include "core/foundation/ADMWorkerThread.h"
#include "core/foundation/IDMLock.h"

namespace platform {
class RunLoop;
}

// An action: a plain function and its untyped argument.
using DMDiscoveryAction = void (*)(void* argument);

class ADMDiscoveryThread : public ADMWorkerThread {
public:
    // A running thread, or empty when the lock or the thread cannot be made.
    [[nodiscard]] static std::shared_ptr<ADMDiscoveryThread> create();
    ~ADMDiscoveryThread() override;

    // The thread's run loop; empty before it runs and after it ended. Any thread.
    std::shared_ptr<platform::RunLoop> runLoop() const;
    // The recursive lock's results (0 on success). Any thread.
    int lock();
    int unlock();
    const std::shared_ptr<IDMLock>& lockObject() const { return lock_; }

    // Runs function(argument) on the thread and waits for it; nothing without a function
    // or when the thread has no run loop. Any thread.
    void performAction(DMDiscoveryAction function, void* argument);

    std::shared_ptr<void> threadEntry() override;
    std::shared_ptr<void> run() override;
    void signalForStop() override;

private:
    ADMDiscoveryThread() = default;
    struct ActionRecord;
    static void actionCallback(ActionRecord& record);
    static void stopRunLoop(void* runLoop);

    std::shared_ptr<IDMLock> lock_;  // recursive; guards runLoop_ and the running actions
    std::shared_ptr<platform::RunLoop> runLoop_;
};

DM_EXPORT_END
