/*
 * Polls a source at a set interval on a private dispatch queue and passes each result and error to
 * a handler. Starting reuses the queue but makes a new timer, and does nothing while one exists.
 * Source and handler run with the lock released, so they can call back into the monitor. Each stop
 * raises a generation number that turns away ticks left over from an earlier timer, while an
 * in-flight count lets the stopping thread wait for a poll that has already begun.
 */
#include "raster-filter/process/ARDMessageMonitor.h"

std::shared_ptr<ARDMessageMonitor> ARDMessageMonitor::monitorWithName(std::string name, double timeInterval,
                                                                      SourceBlock source, HandlingBlock handling) {
    if (!source || !handling) return nullptr;
    return std::shared_ptr<ARDMessageMonitor>(
        new ARDMessageMonitor(std::move(name), timeInterval, std::move(source), std::move(handling)));
}

ARDMessageMonitor::~ARDMessageMonitor() {
    std::lock_guard<std::mutex> guard(lock_);
    if (timer_) timer_->cancel();
}

bool ARDMessageMonitor::isMonitoring() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<bool>(timer_);
}

void ARDMessageMonitor::startMonitoring() {
    std::lock_guard<std::mutex> guard(lock_);
    if (timer_) return;
    if (!queue_) queue_ = platform::DispatchQueue::create(name_);
    // The monitor owns the timer, so a strong capture in its block would be a cycle.
    std::weak_ptr<ARDMessageMonitor> weak = weak_from_this();
    std::uint64_t generation = generation_;
    timer_ = platform::DispatchTimer::create(queue_, [weak, generation] {
        if (auto self = weak.lock()) self->poll(generation);
    });
    // An interval of zero is a single firing.
    platform::Clock::duration period = timeInterval_ >= kOnceInterval ? platform::Clock::duration::zero()
                                                                      : platform::secondsToDuration(timeInterval_);
    timer_->setTimer(platform::Clock::now(), period, {});
    timer_->resume();
}

void ARDMessageMonitor::stopMonitoring() {
    std::unique_lock<std::mutex> guard(lock_);
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    ++generation_;
    // When the handler itself calls stop, its own poll is still counted, so waiting here would
    // just run out the timeout.
    if (queue_ && queue_->isCurrent()) return;
    idle_.wait_for(guard, kStopJoinTimeout, [this] { return inFlight_ == 0; });
}

void ARDMessageMonitor::poll(std::uint64_t generation) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (generation != generation_ || !timer_) return;
        ++inFlight_;
    }
    platform::Error error;
    std::any result = source_(&error);
    handling_(*this, result, error);
    {
        std::lock_guard<std::mutex> guard(lock_);
        --inFlight_;
    }
    idle_.notify_all();
}
