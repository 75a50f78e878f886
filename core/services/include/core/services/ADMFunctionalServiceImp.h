// ADMFunctionalServiceImp: the functional-service base; ADMOperationBasedFunctionalServiceImp
// runs schedulable operations on the caller's run loop or synchronously.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/ADMInterface.h"
#include "core/services/ADMInterfaceInitialization.h"
#include "core/services/IDMSchedulableOperation.h"
#include "platform/foundation/Object.h"

class ADMAuthenticationContextImpl;

// Contract: the record is set once by initWithServiceInfo; parameters and last error are
// guarded by the object's lock (any thread). Available means the record's serviceState is 1.
class ADMFunctionalServiceImp : public platform::Object,
                                public virtual ADMInterface,
                                public ADMInterfaceInitialization,
                                public std::enable_shared_from_this<ADMFunctionalServiceImp> {
public:
    ADMFunctionalServiceImp() = default;
    // A new T initialised for record; empty without one.
    template <class T = ADMFunctionalServiceImp>
    static std::shared_ptr<T> create(const std::shared_ptr<ADMServiceInfo>& record) {
        auto object = std::make_shared<T>();
        if (!object->initWithServiceInfo(record)) return nullptr;
        return object;
    }

    bool initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) override;

    bool isAvailable() override;
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return serviceInfo_; }
    std::optional<platform::Dictionary> parameters() override;
    void setParameters(std::optional<platform::Dictionary> parameters) override;
    std::optional<platform::Dictionary> lastError() override;
    void setLastError(std::optional<platform::Dictionary> error);

protected:
    // The object's lock (recursive, like the platform's object locks).
    std::recursive_mutex& lock() const { return mutex_; }

private:
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::optional<platform::Dictionary> parameters_;
    std::optional<platform::Dictionary> lastError_;
};

// Contract:
// - Asynchronous once a run loop and at least one mode are set (scheduleInRunLoop):
//   scheduleOperationWithCompletionBlock schedules the operation there and returns; its
//   completion block runs on that loop. Otherwise the call runs the operation on the calling
//   thread's loop in the private mode runLoopMode() until it has finished (no time-out of its
//   own: operations bound their work by their limit date), and the block runs inside.
// - Run loop, modes, delegate and the operation list are guarded by the object's lock.
// - Destruction unschedules every operation and clears its delegate first.
class ADMOperationBasedFunctionalServiceImp : public ADMFunctionalServiceImp, public IDMSchedulableOperationDelegate {
public:
    ADMOperationBasedFunctionalServiceImp() = default;
    ~ADMOperationBasedFunctionalServiceImp() override;

    static constexpr double runQuantum() { return 0.5; }
    static constexpr double timeout() { return 0.0; }
    static constexpr std::string_view runLoopMode() { return "com.qz.kpw.runloop.mode.sync.operation"; }

    // A different loop (none included) replaces the stored one and forgets the modes; then a
    // mode is added when both are given. No loop makes the interface synchronous again.
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode);
    // For the stored loop: removes mode; with no mode left the loop is forgotten.
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode);
    std::shared_ptr<platform::RunLoop> runLoop();
    std::set<std::string> runLoopModes();
    bool isAsynchronous();

    std::vector<std::shared_ptr<IDMSchedulableOperation>> operations();
    void addOperation(const std::shared_ptr<IDMSchedulableOperation>& operation);
    void removeOperation(const std::shared_ptr<IDMSchedulableOperation>& operation);
    void scheduleOperation(const std::shared_ptr<IDMSchedulableOperation>& operation);
    void unscheduleOperation(const std::shared_ptr<IDMSchedulableOperation>& operation);
    void unscheduleAllOperations();
    // The subclasses' entry: asynchronous or synchronous as above.
    void scheduleOperationWithCompletionBlock(const std::shared_ptr<IDMSchedulableOperation>& operation);
    // The synchronous run on the calling thread.
    void performOperation(const std::shared_ptr<IDMSchedulableOperation>& operation);

    // Any object, not owned.
    std::weak_ptr<void> delegate();
    void setDelegate(std::weak_ptr<void> delegate);
    // Made on first request for the record; lives with the interface.
    std::shared_ptr<ADMAuthenticationContextImpl> authenticationContext();

    // Unschedule the operation, then call its completion block (result and error, or error).
    void schedulableOperationWithResultCompletionBlockDidFinish(
        const std::shared_ptr<IDMSchedulableOperation>& operation) override;
    void schedulableOperationWithCompletionBlockDidFinish(
        const std::shared_ptr<IDMSchedulableOperation>& operation) override;

private:
    std::weak_ptr<IDMSchedulableOperationDelegate> selfAsDelegate();

    std::weak_ptr<void> delegate_;
    std::shared_ptr<platform::RunLoop> runLoop_;
    std::set<std::string> runLoopModes_;
    std::vector<std::shared_ptr<IDMSchedulableOperation>> mutableOperations_;
    std::shared_ptr<ADMAuthenticationContextImpl> authenticationContext_;
};

DM_EXPORT_END
