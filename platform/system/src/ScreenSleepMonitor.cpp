// Screen sleep and wake from the session's screen saver.
#include "platform/system/ScreenSleepMonitor.h"

#include "BusSource.h"

namespace platform::system {

// Turns the screen saver's ActiveChanged signal on the user bus into sleep and wake handler calls.
// The bus callback just queues values in pending_; after bus processing, serve drains them in
// order and screenSaverActiveChanged drops repeats. createWithoutBus leaves bus_ empty, so there
// the transitions come from direct calls to screenSaverActiveChanged. Invalidation, also run by
// the destructor, stops both routes.
std::unique_ptr<ScreenSleepMonitor> ScreenSleepMonitor::create(std::shared_ptr<RunLoop> loop,
                                                               std::vector<std::string> modes, Handlers handlers,
                                                               Error* error) {
    std::unique_ptr<ScreenSleepMonitor> monitor(new ScreenSleepMonitor());
    monitor->bus_ = BusSource::open(BusSource::Bus::User, std::move(loop), std::move(modes), error);
    if (!monitor->bus_) return nullptr;
    monitor->handlers_ = std::move(handlers);
    // Both callbacks keep this raw pointer; the object lives on the heap, so its address stays the
    // same when the unique_ptr is moved to the caller.
    ScreenSleepMonitor* self = monitor.get();
    // Any sender: the screen saver's well-known name has no fixed owner across desktops.
    const int r = sd_bus_match_signal(
        monitor->bus_->bus(), nullptr, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "ActiveChanged",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
            // sd-bus writes a "b" as an int, so a bool here would be too small.
            int active = 0;
            // Queued here, served after the bus callback returns.
            if (sd_bus_message_read(m, "b", &active) >= 0)
                static_cast<ScreenSleepMonitor*>(userdata)->pending_.push_back(active != 0);
            return 0;
        },
        self);
    if (r < 0) {
        setError(error, busError(r, nullptr, "cannot watch the screen saver"));
        return nullptr;
    }
    monitor->bus_->setAfterProcess([self] { self->serve(); });
    return monitor;
}

std::unique_ptr<ScreenSleepMonitor> ScreenSleepMonitor::createWithoutBus(Handlers handlers) {
    std::unique_ptr<ScreenSleepMonitor> monitor(new ScreenSleepMonitor());
    monitor->handlers_ = std::move(handlers);
    return monitor;
}

ScreenSleepMonitor::~ScreenSleepMonitor() { invalidate(); }

void ScreenSleepMonitor::invalidate() {
    // Cleared first, so a serve loop whose handler called this ends at its next check.
    valid_ = false;
    pending_.clear();
    if (bus_) bus_->invalidate();
    bus_.reset();
}

void ScreenSleepMonitor::screenSaverActiveChanged(bool active) {
    // With asleep_ false, the values true, true, false give one sleep and one wake.
    if (!valid_ || active == asleep_) return;
    asleep_ = active;
    // A handler may invalidate the monitor; it is copied first.
    auto handler = active ? handlers_.screenDidSleep : handlers_.screenDidWake;
    if (handler) handler();
}

void ScreenSleepMonitor::serve() {
    while (valid_ && !pending_.empty()) {
        const bool active = pending_.front();
        // Removed before the handler runs, since a handler that invalidates the monitor empties
        // the queue.
        pending_.erase(pending_.begin());
        screenSaverActiveChanged(active);
    }
}

}  // namespace platform::system
