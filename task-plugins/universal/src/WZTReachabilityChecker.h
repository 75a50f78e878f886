// WZTReachabilityChecker and WZTCheckOperation: a thread that asks the monitored device for
// its serial number and model name at a period and tells the monitor when it stops answering,
// answers again, or is lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common-lib/WZTInfo.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/OperationQueue.h"

// What the checker tells its delegate, always on the main queue, never after a stop.
class WZTReachabilityCheckerDelegate {
public:
    virtual ~WZTReachabilityCheckerDelegate() = default;
    virtual void notifyAboutPauseUpdatingUI() {}
    virtual void notifyAboutContinueUpdatingUI() {}
    virtual void notifyAboutDeviceIsNotReachable() {}
};

// One check: the device's serial number and model name through the connection's status
// interface (taken under the connection's lock), 5 retries 0.01 s apart for each.
class WZTCheckOperation : public platform::Operation {
public:
    WZTCheckOperation(std::shared_ptr<WZTTransport> printerConnection, std::shared_ptr<platform::ConditionLock> startingLock);

    std::optional<std::string> modelName() const;
    std::optional<std::string> serialNumber() const;

protected:
    void main() override;
    // Takes the status interface and asks whether it is available; the reads below; seams for tests.
    virtual bool interfaceIsAvailable();
    virtual std::optional<std::string> readSerialNumber();
    virtual std::optional<std::string> readModelName();
    // The service record is an IPP record that is no longer reachable.
    virtual bool ippServiceIsGone();
    const std::shared_ptr<WZTTransport>& connection() const { return connection_; }

private:
    std::optional<std::string> withRetries(std::optional<std::string> (WZTCheckOperation::*read)());

    const std::shared_ptr<WZTTransport> connection_;
    const std::shared_ptr<platform::ConditionLock> startingLock_;
    std::shared_ptr<class ADMDeviceStatus> status_;
    mutable std::mutex lock_;  // guards the two results
    std::optional<std::string> modelName_, serialNumber_;
};

// Contract:
// - startChecking() and stopChecking() are called on the main thread. One checker thread runs
//   while checking; stopChecking() does not wait for it, but wakes its waits, so the thread
//   ends within a moment; a start while it winds down waits for it and starts a new one.
// - Each pass runs a check (isReachable) and then waits for the rest of the period.
//   A check that does not finish within 4.0 s is followed by another one; at most
//   kMaxOperationsInFlight of one check run at once: beyond that the check waits on.
// - Delegate calls are performed on the main queue without waiting and are dropped when
//   checking was stopped in between. The delegate is held weakly.
// - Intervals pass through platform::TestClock.
class WZTReachabilityChecker : public std::enable_shared_from_this<WZTReachabilityChecker> {
public:
    static constexpr double kCheckWait = 4.0;          // seconds a check waits for an answer
    static constexpr int kMaxOperationsInFlight = 3;   // check operations of one check at once

    // config: the configuration's "ReachabilityChecker" info (may be empty).
    [[nodiscard]] static std::shared_ptr<WZTReachabilityChecker> create(std::shared_ptr<WZTTransport> printerConnection,
                                                                        const std::shared_ptr<WZTInfo>& config);
    virtual ~WZTReachabilityChecker();
    WZTReachabilityChecker(const WZTReachabilityChecker&) = delete;
    WZTReachabilityChecker& operator=(const WZTReachabilityChecker&) = delete;

    void setDelegate(std::weak_ptr<WZTReachabilityCheckerDelegate> delegate);
    std::shared_ptr<WZTReachabilityCheckerDelegate> delegate() const;

    void startChecking();
    void stopChecking();
    void setStateTriggerTo(long long trigger);
    long long stateTrigger() const;
    bool isChecking() const { return state_.condition() == 0; }

    double pollingInterval() const { return pollingInterval_; }
    double timeoutInterval() const { return timeoutInterval_; }

    // One check, on the calling thread (the checker thread).
    bool isReachable();
    bool evaluateResultOfOperation(const WZTCheckOperation& operation);
    void checkReachabilityResult(bool reachable);

    // What tests watch: check operations made so far, and the most that ran at once.
    int operationsStarted() const { return operationsStarted_.load(); }
    int mostOperationsInFlight() const { return mostInFlight_.load(); }

protected:
    WZTReachabilityChecker(std::shared_ptr<WZTTransport> printerConnection, const std::shared_ptr<WZTInfo>& config);
    // A seam for tests that need a device that hangs.
    virtual std::shared_ptr<WZTCheckOperation> makeCheckOperation(std::shared_ptr<platform::ConditionLock> startingLock);

private:
    void checkerThreadEntry();
    void notify(void (WZTReachabilityCheckerDelegate::*message)());
    // Waits until deadline or a stop; false when stopped.
    bool sleepUntil(platform::TimePoint deadline);

    const std::shared_ptr<WZTTransport> printerConnection_;
    platform::ConditionLock state_{1};  // 1 no checker thread runs, 0 one runs
    double pollingInterval_ = 0;
    double timeoutInterval_ = 0;
    mutable std::recursive_mutex lock_;  // guards delegate_, stateTrigger_, doneLock_, thread_
    std::condition_variable_any stopped_;  // with lock_: stateTrigger_ became 1
    std::weak_ptr<WZTReachabilityCheckerDelegate> delegate_;
    long long stateTrigger_ = 1;
    std::shared_ptr<platform::ConditionLock> doneLock_;  // the running check's, woken by a stop
    std::thread thread_;
    // Checker thread only.
    std::optional<platform::TimePoint> unavailabilityStartDate_;
    std::mutex cacheLock_;  // guards the cached identity (completions run on operation threads)
    std::optional<std::string> cachedModelName_, cachedSerialNumber_;
    std::atomic<int> operationsStarted_{0};
    std::atomic<int> mostInFlight_{0};
};
