// The front-panel feed thread and acknowledgements.
#include "device-model/ADMDeviceEventMonitor.h"

#include <algorithm>
#include <any>
#include <chrono>

#include "DMDeviceCommand.h"
#include "core/foundation/KPWLog.h"
#include "DMDeviceRefresher.h"
#include "core/foundation/ADMMessageQueue.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"
#include "platform/foundation/RunLoop.h"

// Follows a device's front-panel feed on a thread of its own and hands new events to observers on
// the scheduled run loops. The first observer starts the thread; run() long-polls the feed,
// enqueue() stores events in a bounded list and wakes the queue, and deliverPending() empties that
// list through deliver(). The lock guards the registrations, pending events, schedule count,
// time-out and the request in flight, and is released before waiting on the network or calling
// observers. Observers see events only while the monitor is scheduled in a loop. Acknowledgements
// are sent directly from the calling thread.
platform::Dictionary ADMFrontPanelEvent::properties() const {
    return platform::Dictionary{{std::string(kDMDeviceEventNameKey), name_}};
}

std::shared_ptr<ADMDeviceEventMonitor> ADMDeviceEventMonitor::monitorWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    const std::string base = DMBaseURLForServiceInfo(record);
    if (base.empty()) return nullptr;
    std::shared_ptr<ADMDeviceEventMonitor> monitor(new ADMDeviceEventMonitor(base));
    // Weak, because the monitor owns the queue: a strong capture would form a cycle and neither
    // would be freed.
    std::weak_ptr<ADMDeviceEventMonitor> weak = monitor;
    // The queue carries wake-ups only; the events wait, bounded, in pending_.
    monitor->queue_ = ADMMessageQueue::createWithInvocation([weak](ADMMessageQueue&, const std::any&) {
        if (auto self = weak.lock()) self->deliverPending();
    });
    return monitor;
}

ADMDeviceEventMonitor::~ADMDeviceEventMonitor() { invalidate(); }

// The order matters. Setting stopping_ under the lock keeps startLocked() from making another
// thread, cancelling and notifying end a poll or a pause, and the queue is invalidated only after
// the join because run() still posts to it.
void ADMDeviceEventMonitor::invalidate() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        if (inflight_) inflight_->cancel();
        wake_.notify_all();
    }
    // A thread cannot join itself, so the join is skipped when the feed thread makes this call.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (queue_) queue_->invalidate();
}

void ADMDeviceEventMonitor::setParameters(const platform::Dictionary& parameters) {
    const platform::Value* t = parameters.find(kDMParameterOperationTimeoutKey);
    // Written as !(x > 0) so that NaN is refused along with zero and negatives. Up to 86400
    // seconds is accepted; anything else leaves the old value. It applies to acknowledgements,
    // while the poll sets its own time-out.
    if (!t || !(t->isInteger() || t->isReal()) || !(t->toDouble() > 0) || t->toDouble() > 24 * 3600) return;
    std::lock_guard guard(lock_);
    timeout_ = t->toDouble();
}

void ADMDeviceEventMonitor::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    queue_->scheduleInRunLoop(loop, mode);
    std::lock_guard guard(lock_);
    // run() reads this count to decide whether to queue events, so each scheduling needs its
    // matching removal.
    ++scheduledCount_;
}

void ADMDeviceEventMonitor::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    queue_->removeFromRunLoop(loop, mode);
    std::lock_guard guard(lock_);
    if (scheduledCount_ > 0) --scheduledCount_;
}

// One registration per observer and name: a repeated pair is ignored, which keeps an event from
// reaching the same observer twice. Empty names are skipped.
void ADMDeviceEventMonitor::addObserver(const std::shared_ptr<IDMDeviceEventMonitorObserver>& observer,
                                        const std::vector<std::string>& eventNames) {
    if (!observer) return;
    std::lock_guard guard(lock_);
    for (const auto& name : eventNames) {
        const bool known = std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
            return r.name == name && r.observer.lock() == observer;
        });
        if (!known && !name.empty()) registrations_.push_back({observer, name});
    }
    if (!registrations_.empty()) startLocked();
}

void ADMDeviceEventMonitor::removeObserver(const std::shared_ptr<IDMDeviceEventMonitorObserver>& observer) {
    std::lock_guard guard(lock_);
    // Drops all names of this observer and sweeps out registrations whose observer is gone. The
    // thread keeps running even if none are left.
    std::erase_if(registrations_, [&](const Registration& r) {
        auto o = r.observer.lock();
        return !o || o == observer;
    });
}

void ADMDeviceEventMonitor::startLocked() {
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
}

// Sleeps up to the given time but wakes at once on invalidate(). False means stop.
bool ADMDeviceEventMonitor::pause(double seconds) {
    std::unique_lock guard(lock_);
    wake_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return stopping_.load(); });
    return !stopping_;
}

void ADMDeviceEventMonitor::enqueue(std::shared_ptr<ADMFrontPanelEvent> event) {
    bool wake = false;
    std::size_t dropped = 0;
    {
        std::lock_guard guard(lock_);
        // One wake-up is enough for a whole batch, since deliverPending() runs until the list is
        // empty. Only the event that finds the list empty posts one.
        wake = pending_.empty();
        pending_.push_back(std::move(event));
        // The oldest events go first, so a slow loop loses the past and keeps the latest.
        while (pending_.size() > kMaxPendingEvents) {
            pending_.pop_front();
            ++dropped;
        }
    }
    if (dropped > 0)
        KPWLog(kKPWLogWarnings, "Front panel of %@: %@ undelivered events dropped, the loop is behind", baseURL_,
               static_cast<long long>(dropped));
    if (wake) queue_->addObject(std::any(true));
}

void ADMDeviceEventMonitor::deliverPending() {
    for (;;) {
        std::shared_ptr<ADMFrontPanelEvent> event;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) return;
            event = std::move(pending_.front());
            pending_.pop_front();
        }
        deliver(event);
    }
}

void ADMDeviceEventMonitor::run() {
    std::uint64_t after = 0;
    std::uint64_t reported = 0;  // the highest sequence number reported (or passed when priming)
    bool primed = false;  // the feed's position learnt: older events are not reported
    double idle = 0;      // the back-off in force, seconds
    std::string feedURL = baseURL_ + "/xdm/feed/panel";
    while (!stopping_) {
        // The first request has no wait, so it returns the feed's current position quickly. Later
        // ones let the device hold the answer until there is news.
        auto request = ADMHTTPRequest::requestWithURL(feedURL + "?after=" + std::to_string(after) +
                                                      (primed ? "&wait=" + std::to_string(DMDeviceRefresher::kLongPollSeconds) : ""));
        // Longer than the wait asked of the device, so a quiet poll can end with an answer and not
        // a time-out.
        request->setTimeout(DMDeviceRefresher::kLongPollSeconds + 15);
        {
            std::lock_guard guard(lock_);
            // Checked under the same lock that invalidate() takes: either the stop is seen here,
            // or invalidate() finds the request to cancel.
            if (stopping_) return;
            inflight_ = request;
        }
        const auto asked = std::chrono::steady_clock::now();
        const bool ok = request->perform() && request->statusCode() == 200;
        {
            std::lock_guard guard(lock_);
            inflight_.reset();
        }
        if (stopping_) return;
        auto feed = ok ? xdm::parsePanelFeed(request->responseBody()) : std::nullopt;
        if (!feed) {
            // after and reported stay as they were, so the next poll asks from the same position
            // and events raised meanwhile are not skipped.
            if (!pause(std::max(0.5, idle))) return;  // the device is away; ask again soon
            continue;
        }
        bool news = false;
        // On the first answer or a reset, the position is taken over and the events in the answer
        // are passed by. With a feed at 40, event 40 is not reported and 41 is the first that can
        // be.
        if (!primed || feed->reset) {
            reported = feed->seq;
        } else {
            int scheduled = 0;
            {
                std::lock_guard guard(lock_);
                scheduled = scheduledCount_;
            }
            for (auto& e : feed->events) {
                if (e.seq <= reported) continue;  // answered again: reported already
                // Advanced even for events that are not queued, so those already acknowledged or
                // raised while no loop was scheduled are not reported later.
                reported = e.seq;
                news = true;
                if (scheduled > 0 && !e.acknowledged)
                    enqueue(std::make_shared<ADMFrontPanelEvent>(e.seq, e.name, e.parameters, e.time));
            }
        }
        const bool early = std::chrono::steady_clock::now() - asked <
                           std::chrono::seconds(DMDeviceRefresher::kLongPollSeconds / 2);
        after = feed->seq;
        // An early answer without news would make the loop spin. The pause grows 0.25, 0.5, 1 and
        // so on up to kMaxPollBackOff, and news sets it back to zero.
        if (primed && early && !news) {
            idle = idle == 0 ? 0.25 : std::min(idle * 2, kMaxPollBackOff);
            if (!pause(idle)) return;
        } else if (news) {
            idle = 0;
        }
        primed = true;
    }
}

// Observers are gathered as strong pointers under the lock and called without it, so a callback
// may add or remove observers. One removed meanwhile can still get this event.
void ADMDeviceEventMonitor::deliver(const std::shared_ptr<ADMFrontPanelEvent>& event) {
    std::vector<std::shared_ptr<IDMDeviceEventMonitorObserver>> observers;
    {
        std::lock_guard guard(lock_);
        for (const auto& r : registrations_)
            if (r.name == event->name())
                if (auto o = r.observer.lock()) observers.push_back(std::move(o));
    }
    for (const auto& o : observers) o->frontPanelEventMonitor(*this, event);
}

// Only events read from a panel feed carry the sequence number the device needs; other kinds are
// refused with kDMErrorBadArgument. The call blocks for the exchange, so the time-out is copied
// out and the lock released first.
bool ADMDeviceEventMonitor::acknowledgeEvent(const std::shared_ptr<IDMDeviceEvent>& event, platform::Error* error) {
    auto panel = std::dynamic_pointer_cast<ADMFrontPanelEvent>(event);
    if (!panel) {
        platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), kDMErrorBadArgument,
                                                                  "not a front-panel event of this device"));
        return false;
    }
    double timeout = 0;
    {
        std::lock_guard guard(lock_);
        timeout = timeout_;
    }
    return DMCheckDeviceAnswer(DMHTTPExchange(baseURL_ + "/xdm/panel/ack?seq=" + std::to_string(panel->sequenceNumber()),
                                              kDMHTTPPostMethod, {}, {}, timeout, nullptr, error),
                               error);
}
