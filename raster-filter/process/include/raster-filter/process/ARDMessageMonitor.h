// ARDMessageMonitor: a periodic poll on a serial dispatch queue of its own.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"

// Contract:
// - Each firing runs, on the monitor's serial queue (labelled with its name):
//   the source block with a cleared error slot, then the handling block with
//   (monitor, result, error). The first firing is immediate; an interval of
//   9,223,372,036 s or more fires once.
// - startMonitoring on a running monitor does nothing. stopMonitoring cancels the
//   timer and waits (at most kStopJoinTimeout) for a poll in flight, so no source
//   or handling block starts after it returns; called from the monitor's own queue
//   it does not wait. The queue is kept for the next start.
// - start and stop may be called from any thread; lock_ guards the timer and the
//   poll bookkeeping.
class ARDMessageMonitor : public std::enable_shared_from_this<ARDMessageMonitor> {
public:
    using SourceBlock = std::function<std::any(platform::Error* error)>;
    using HandlingBlock = std::function<void(ARDMessageMonitor& monitor, const std::any& result,
                                             const platform::Error& error)>;
    static constexpr double kOnceInterval = 9223372036.0;
    static constexpr std::chrono::seconds kStopJoinTimeout{3};

    [[nodiscard]] static std::shared_ptr<ARDMessageMonitor> monitorWithName(std::string name, double timeInterval,
                                                                           SourceBlock source, HandlingBlock handling);
    ~ARDMessageMonitor();
    ARDMessageMonitor(const ARDMessageMonitor&) = delete;
    ARDMessageMonitor& operator=(const ARDMessageMonitor&) = delete;

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const;
    const std::string& name() const { return name_; }
    double timeInterval() const { return timeInterval_; }

private:
    ARDMessageMonitor(std::string name, double timeInterval, SourceBlock source, HandlingBlock handling)
        : name_(std::move(name)), timeInterval_(timeInterval), source_(std::move(source)),
          handling_(std::move(handling)) {}
    void poll(std::uint64_t generation);

    const std::string name_;
    const double timeInterval_;
    const SourceBlock source_;
    const HandlingBlock handling_;
    mutable std::mutex lock_;  // guards queue_, timer_, generation_, inFlight_
    std::condition_variable idle_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::uint64_t generation_ = 0;  // bumps on every stop; older firings are dropped
    int inFlight_ = 0;
};
