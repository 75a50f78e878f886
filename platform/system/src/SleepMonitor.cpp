// Sleep and wake: logind's PrepareForSleep and a delay inhibitor held until we are ready.
#include "platform/system/SleepMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include "BusSource.h"

namespace platform::system {

// Follows logind's PrepareForSleep signal and holds a delay inhibitor while awake, so that
// willSleep can run before the system suspends. The signal callback queues values in transitions_,
// and serve handles them in order after bus processing. On sleep the handler runs first and the
// inhibitor is released after it; on wake a new one is requested before didWake. Invalidating,
// which the destructor also does, gives up the inhibitor and the bus.
std::unique_ptr<SleepMonitor> SleepMonitor::create(std::shared_ptr<RunLoop> loop, std::vector<std::string> modes,
                                                   Handlers handlers, std::string why, Error* error) {
    std::unique_ptr<SleepMonitor> monitor(new SleepMonitor());
    monitor->bus_ = BusSource::open(BusSource::Bus::System, std::move(loop), std::move(modes), error);
    if (!monitor->bus_) return nullptr;
    monitor->handlers_ = std::move(handlers);
    monitor->why_ = std::move(why);
    SleepMonitor* self = monitor.get();
    const int r = sd_bus_match_signal(
        monitor->bus_->bus(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "PrepareForSleep",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
            int start = 0;
            if (sd_bus_message_read(m, "b", &start) >= 0) {
                static_cast<SleepMonitor*>(userdata)->transitions_.push_back(start != 0);
            }
            return 0;
        },
        self);
    if (r < 0) {
        setError(error, busError(r, nullptr, "cannot watch for sleep"));
        return nullptr;
    }
    // Without an inhibitor the system could suspend before willSleep has run, so create fails
    // instead of returning such a monitor.
    if (!monitor->takeInhibitor(error)) return nullptr;
    monitor->bus_->setAfterProcess([self] { self->serve(); });
    return monitor;
}

SleepMonitor::~SleepMonitor() { invalidate(); }

void SleepMonitor::invalidate() {
    releaseInhibitor();
    if (bus_) bus_->invalidate();
    bus_.reset();
}

bool SleepMonitor::takeInhibitor(Error* error) {
    // One inhibitor at a time: a second wake in a row keeps the one already held.
    if (inhibitor_ >= 0) return true;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_->bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &e, &reply, "ssss", "sleep",
                               "Orvane", why_.c_str(), "delay");
    // The blocking call may have read signals into the connection's own queue, where polling the
    // socket would not show them. This is done before the result is checked, so it also covers a
    // failed call.
    bus_->processSoon();
    if (r < 0) {
        setError(error, busError(r, &e, "logind refused a sleep inhibitor"));
        sd_bus_error_free(&e);
        return false;
    }
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    // The message owns its descriptor; keep a copy of our own.
    if (r >= 0) inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    if (inhibitor_ < 0) {
        setError(error, busError(r < 0 ? r : -errno, nullptr, "logind sent no inhibitor"));
        return false;
    }
    return true;
}

void SleepMonitor::releaseInhibitor() {
    // Closing the descriptor is itself the release; logind needs no further call.
    if (inhibitor_ >= 0) ::close(inhibitor_);
    inhibitor_ = -1;
}

void SleepMonitor::serve() {
    // bus_ doubles as the validity flag: a handler that invalidates the monitor resets it, and the
    // remaining transitions are not served.
    while (bus_ && !transitions_.empty()) {
        const bool sleeping = transitions_.front();
        transitions_.erase(transitions_.begin());
        if (sleeping) {
            if (auto f = handlers_.willSleep) f();
            // The system sleeps only once we let go, so what willSleep stopped is stopped.
            releaseInhibitor();
        } else {
            // A refusal is not reported and didWake still runs; the next wake tries again.
            if (bus_) takeInhibitor(nullptr);
            if (auto f = handlers_.didWake) f();
        }
    }
}

}  // namespace platform::system
