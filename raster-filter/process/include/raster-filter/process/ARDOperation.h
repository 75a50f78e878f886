// ARDOperation: one asynchronous unit of the filter's work on the main run loop.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

// Posted in the default notification centre with the operation as object.
inline constexpr std::string_view kRDOperationDidCompleteNotification = "RDOperationDidCompleteNotification";

// Contract:
// - An operation is started once by its queue, after it was scheduled in the
//   queue's run loop and mode, and completes at most once, by itself, through one
//   of the notify calls. Later completion requests are ignored.
// - Completion runs, in order: results into the completion call, `succeeded`,
//   cleanup(), the completion call, the completion notification.
// - cancelBeforeDate() moves the cancellation timer to the deadline; when it fires
//   (only while scheduled and not completed) the operation aborts, i.e. completes
//   with failure. cancel() alone never completes a base operation.
// - Main thread only.
class ARDOperation : public std::enable_shared_from_this<ARDOperation> {
public:
    using Results = std::vector<std::any>;
    // The completion call: receives the operation and as many results as it declared
    // (missing ones are empty, extra ones dropped).
    struct CompletionCall {
        std::function<void(const std::shared_ptr<ARDOperation>&, const Results&)> action;
        std::size_t resultCount = 0;  // parameters after the operation
        std::string description;      // for error texts
    };

    template <class T = ARDOperation, class... Args>
    [[nodiscard]] static std::shared_ptr<T> operation(Args&&... args) {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    }

    virtual ~ARDOperation();
    ARDOperation(const ARDOperation&) = delete;
    ARDOperation& operator=(const ARDOperation&) = delete;

    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Sets the completion call. False (and an invalid-argument error "%@ does not
    // implement %@") when the action is empty.
    bool setCompletionTarget(CompletionCall call, platform::Error* error = nullptr);
    // Shortcuts for actions taking the operation and 0, 1 or 2 results.
    bool setCompletionTarget(std::function<void(const std::shared_ptr<ARDOperation>&)> action,
                             platform::Error* error = nullptr);
    bool setCompletionTarget(std::function<void(const std::shared_ptr<ARDOperation>&, const std::any&)> action,
                             platform::Error* error = nullptr);
    bool setCompletionTarget(
        std::function<void(const std::shared_ptr<ARDOperation>&, const std::any&, const std::any&)> action,
        platform::Error* error = nullptr);
    bool hasCompletionCall() const { return static_cast<bool>(completion_.action); }

    virtual void start() {}
    virtual void cleanup();
    void cancel();
    virtual void cancelBeforeDate(platform::TimePoint deadline);
    void abort() { notifyAboutCompletion(false); }

    void notifyAboutCompletion(bool succeeded) { notifyAboutCompletion(succeeded, Results{}); }
    void notifyAboutCompletion(bool succeeded, std::any result);
    void notifyAboutCompletion(bool succeeded, Results results);

    bool isSucceeded() const { return succeeded_; }
    bool isCanceling() const { return canceling_; }
    bool isCompleted() const { return completed_; }

    virtual std::string description() const { return "ARDOperation"; }

protected:
    ARDOperation() = default;
    void setCanceling(bool canceling) { canceling_ = canceling; }
    const std::shared_ptr<platform::Timer>& cancelationTimer();

private:
    void cancelationTimerDidFire();
    void postCompletionNotification();

    CompletionCall completion_;
    std::shared_ptr<platform::Timer> cancelationTimer_;
    bool canceling_ = false;
    bool succeeded_ = false;
    bool completed_ = false;
};
