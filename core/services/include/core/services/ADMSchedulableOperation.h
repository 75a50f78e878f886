// ADMSchedulableOperation: the base of the umbrella's operations; it stores what the protocol
// names and keeps the state table, subclasses do the work.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/services/IDMSchedulableOperation.h"
#include "platform/foundation/Object.h"

class ADMServiceInfo;

// States: new (nothing set); running (scheduleOperation: active, error cleared); cancelling
// (cancel while active); done (the subclass sets finished, succeeded and the error, clears
// active, then tells its delegate). cancel on an operation that is not active does nothing.
//
// Contract: accessors may be called from any thread; scheduleInRunLoop/removeFromRunLoop do
// nothing here (subclasses schedule their sources).
class ADMSchedulableOperation : public platform::Object,
                                public IDMSchedulableOperation,
                                public std::enable_shared_from_this<ADMSchedulableOperation> {
public:
    // Subclasses are made through create(); construction without a record fails there.
    explicit ADMSchedulableOperation(std::shared_ptr<ADMServiceInfo> serviceInfo);
    ~ADMSchedulableOperation() override;

    // initWithServiceInfo: - empty without a record.
    template <class T = ADMSchedulableOperation, class... Args>
    static std::shared_ptr<T> create(std::shared_ptr<ADMServiceInfo> serviceInfo, Args&&... args) {
        if (!serviceInfo) return nullptr;
        return std::make_shared<T>(std::move(serviceInfo), std::forward<Args>(args)...);
    }

    std::shared_ptr<ADMServiceInfo> serviceInfo() const { return serviceInfo_; }

    std::weak_ptr<IDMSchedulableOperationDelegate> delegate() override;
    void setDelegate(std::weak_ptr<IDMSchedulableOperationDelegate> delegate) override;
    std::optional<platform::Date> limitDate() override;
    void setLimitDate(std::optional<platform::Date> date) override;
    platform::Value userInfo() override;
    void setUserInfo(platform::Value userInfo) override;
    platform::Error error() override;
    void setError(platform::Error error) override;
    bool isActive() override { return active_.load(); }
    void setActive(bool active) override { active_.store(active); }
    bool isFinished() override { return finished_.load(); }
    // Setting finished also wakes a synchronous wait on the operation.
    void setFinished(bool finished) override;
    bool isOperationSucceed() override { return succeeded_.load(); }
    void setOperationSucceed(bool succeeded) override { succeeded_.store(succeeded); }
    bool isCanceled() { return canceled_.load(); }
    void setCanceled(bool canceled) { canceled_.store(canceled); }
    std::shared_ptr<IDMAuthenticationContext> authenticationContext() override;
    void setAuthenticationContext(std::shared_ptr<IDMAuthenticationContext> context) override;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void scheduleOperation() override;
    void cancel() override;
    std::optional<platform::Dictionary> parameters() override;
    void setParameters(std::optional<platform::Dictionary> parameters) override;

    // "<Class: 0x…>{delegate = …, userInfo = …, error = …, isActive = YES, …}"
    virtual std::string description();

    // Called once each time finished becomes true, on the setting thread. Used by the
    // synchronous run to wake its loop; one observer at a time, empty to clear.
    void setFinishObserver(std::function<void()> observer);

private:
    const std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::mutex mutex_;
    std::weak_ptr<IDMSchedulableOperationDelegate> delegate_;
    platform::Value userInfo_;
    std::optional<platform::Date> limitDate_;
    platform::Error error_;
    std::shared_ptr<IDMAuthenticationContext> authenticationContext_;
    std::optional<platform::Dictionary> parameters_;
    std::function<void()> finishObserver_;
    std::atomic<bool> active_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> succeeded_{false};
    std::atomic<bool> canceled_{false};
};

DM_EXPORT_END
