// ARDSignalObserver: signals delivered as run-loop events instead of interrupts.
#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/foundation/RunLoop.h"

class ARDSignalObserver;
class ARDFilterTask;

class IRDSignalObserverDelegate {
public:
    virtual ~IRDSignalObserverDelegate() = default;
    virtual void signalObserver(ARDSignalObserver& observer, int signalNumber) = 0;
};

// Contract:
// - While a signal is observed, its default action never happens: a small
//   async-signal-safe handler writes the signal number to this observer's pipe,
//   and the delegate hears of it on the run loop the observer is scheduled in.
//   (A signal set to "ignore" never reaches any queue on Linux, hence the handler.)
// - Several deliveries of one signal between two reads arrive as one callback;
//   different signals pending together arrive in the same pass, in arrival order.
// - Stopping restores the action in force before observation and the signal mask.
// - One observer per signal in the process; main thread only. The owner calls
//   invalidate() (or lets the observer go) to stop observing everything.
class ARDSignalObserver : public std::enable_shared_from_this<ARDSignalObserver> {
public:
    [[nodiscard]] static std::shared_ptr<ARDSignalObserver> signalObserver();
    ~ARDSignalObserver();
    ARDSignalObserver(const ARDSignalObserver&) = delete;
    ARDSignalObserver& operator=(const ARDSignalObserver&) = delete;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // False when already observed (by this or another observer) or the action cannot be set.
    bool startObservingSignal(int signalNumber);
    void stopObservingSignal(int signalNumber);
    void invalidate();
    bool isObserving(int signalNumber) const { return observed_.count(signalNumber) != 0; }

    void setDelegate(IRDSignalObserverDelegate* delegate) { delegate_ = delegate; }
    IRDSignalObserverDelegate* delegate() const { return delegate_; }

    // Values the auto-setup mode attaches.
    std::shared_ptr<ARDFilterTask> autoSetupToolTask;
    bool signalObservedFlag = false;

private:
    ARDSignalObserver() = default;
    bool ensurePipe();
    void fileDescriptorDataDidBecomeAvailable();

    IRDSignalObserverDelegate* delegate_ = nullptr;  // not owned
    std::set<int> observed_;
    std::map<int, struct sigaction> previousActions_;
    int pipe_[2] = {-1, -1};
    std::shared_ptr<platform::FdSource> source_;
};
