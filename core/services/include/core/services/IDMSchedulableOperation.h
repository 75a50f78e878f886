// Schedulable operations: work that takes time, with a small state machine, that reports its
// end to a delegate; and the two completion forms an operation-based interface runs.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class IDMAuthenticationContext;
class IDMSchedulableOperation;

// What an operation calls when it ends, on the run loop it was scheduled in.
class IDMSchedulableOperationDelegate {
public:
    virtual ~IDMSchedulableOperationDelegate() = default;
    virtual void schedulableOperationWithResultCompletionBlockDidFinish(
        const std::shared_ptr<IDMSchedulableOperation>& /*operation*/) {}
    virtual void schedulableOperationWithCompletionBlockDidFinish(
        const std::shared_ptr<IDMSchedulableOperation>& /*operation*/) {}
};

// Contract: every accessor may be called from any thread.
class IDMSchedulableOperation {
public:
    virtual ~IDMSchedulableOperation() = default;
    virtual std::weak_ptr<IDMSchedulableOperationDelegate> delegate() = 0;
    virtual void setDelegate(std::weak_ptr<IDMSchedulableOperationDelegate> delegate) = 0;
    virtual std::optional<platform::Date> limitDate() = 0;
    virtual void setLimitDate(std::optional<platform::Date> date) = 0;
    virtual platform::Value userInfo() = 0;  // null: none
    virtual void setUserInfo(platform::Value userInfo) = 0;
    virtual platform::Error error() = 0;  // a default Error: none
    virtual void setError(platform::Error error) = 0;
    virtual bool isActive() = 0;
    virtual void setActive(bool active) = 0;
    virtual bool isFinished() = 0;
    virtual void setFinished(bool finished) = 0;
    virtual bool isOperationSucceed() = 0;
    virtual void setOperationSucceed(bool succeeded) = 0;
    virtual std::shared_ptr<IDMAuthenticationContext> authenticationContext() = 0;
    virtual void setAuthenticationContext(std::shared_ptr<IDMAuthenticationContext> context) = 0;
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
    virtual void scheduleOperation() = 0;
    virtual void cancel() = 0;
    virtual std::optional<platform::Dictionary> parameters() = 0;
    virtual void setParameters(std::optional<platform::Dictionary> parameters) = 0;
};

// The form whose block takes the error alone; its end is
// schedulableOperationWithCompletionBlockDidFinish.
class IDMSchedulableOperationWithCompletionBlock {
public:
    using CompletionBlock = std::function<void(const platform::Error& error)>;
    virtual ~IDMSchedulableOperationWithCompletionBlock() = default;
    virtual CompletionBlock completionBlock() = 0;  // empty: none
};

// The form whose block takes the result and the error; its end is
// schedulableOperationWithResultCompletionBlockDidFinish.
class IDMSchedulableOperationWithResultCompletionBlock {
public:
    using CompletionBlock = std::function<void(const platform::Value& result, const platform::Error& error)>;
    virtual ~IDMSchedulableOperationWithResultCompletionBlock() = default;
    virtual CompletionBlock completionBlock() = 0;  // empty: none
    virtual platform::Value result() = 0;           // null: none
};

DM_EXPORT_END
