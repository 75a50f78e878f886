/*
 * Serves one sd-bus connection from a run loop and converts bus errors and payloads to and from
 * the library's types. The descriptor, the kick source and the timer all lead to process(), which
 * drains ready messages under the lock, sets the timer to sd-bus's next time-out and then runs
 * deferred work unlocked. A lost connection is closed there before the disconnect handler runs.
 */
#include "BusConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace platform::ipc_detail {

std::shared_ptr<BusConnection> BusConnection::open(BusType type, Error* error) {
    sd_bus* bus = nullptr;
    const int r = type == BusType::Session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    if (r < 0) {
        setError(error, ipcError(kIPCDisconnectedError,
                                 std::string("cannot connect to the ") +
                                     (type == BusType::Session ? "session" : "system") + " bus: " + std::strerror(-r)));
        return nullptr;
    }
    const char* unique = nullptr;
    // Asking for the name also waits for the bus to finish its greeting, so a connection that is
    // handed out is ready for calls.
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) {
        sd_bus_flush_close_unref(bus);
        setError(error, ipcError(kIPCDisconnectedError, "the bus gave no unique name"));
        return nullptr;
    }
    auto c = std::shared_ptr<BusConnection>(new BusConnection(type));
    c->bus_ = bus;
    // The string belongs to the bus object, so it is copied and stays readable after close().
    c->uniqueName_ = unique;
    c->open_ = true;
    return c;
}

BusConnection::~BusConnection() { close(); }

void BusConnection::attach(const std::shared_ptr<RunLoop>& loop, const std::vector<std::string>& modes) {
    // The connection owns the sources and the sources own these callbacks; a shared pointer in
    // them would form a cycle and the destructor would not run.
    std::weak_ptr<BusConnection> weak = weak_from_this();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A second attach does nothing, so the connection stays on its first loop. A closed connection
    // is not attached either.
    if (!open_ || fdSource_) return;
    const int fd = sd_bus_get_fd(bus_);
    fdSource_ = FdSource::create(fd, FdSource::kReadable, [weak](int, std::uint32_t) {
        if (auto self = weak.lock()) self->process();
    });
    kickSource_ = CustomSource::create([weak] {
        if (auto self = weak.lock()) self->process();
    });
    // Starts far in the future; rearmLocked moves it to a real deadline after a batch.
    timer_ = Timer::create(kDistantFuture, std::chrono::hours(24), [weak](Timer&) {
        if (auto self = weak.lock()) self->process();
    });
    for (const std::string& mode : modes) {
        loop->addSource(fdSource_, mode);
        loop->addSource(kickSource_, mode);
        loop->addTimer(timer_, mode);
    }
    // Messages may already sit in sd-bus's queue from opening, where the descriptor no longer
    // reports them. This first pass handles them and arms the timer.
    kickSource_->signal();
}

void BusConnection::setDisconnectHandler(std::function<void()> handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    onDisconnect_ = std::move(handler);
}

void BusConnection::kick() {
    std::shared_ptr<CustomSource> k;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Null before attach and after close, when a kick does nothing. The copy keeps the source
        // alive if close() runs before the signal.
        k = kickSource_;
    }
    if (k) k->signal();
}

void BusConnection::after(std::function<void()> f) {
    // Nothing here wakes the loop: f waits for the process() pass that is running the callback.
    // close() drops whatever is still queued.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    after_.push_back(std::move(f));
}

// The caller holds lock_ and bus_ is still open. UINT64_MAX means that sd-bus waits for nothing,
// so the timer is parked. Any other value is an absolute time, not a delay.
void BusConnection::rearmLocked() {
    if (!timer_) return;
    std::uint64_t usec = UINT64_MAX;
    if (sd_bus_get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX) {
        timer_->setFireDate(kDistantFuture);
        return;
    }
    // sd-bus answers CLOCK_MONOTONIC microseconds, the clock of our loops.
    timer_->setFireDate(TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usec))));
}

bool BusConnection::process() {
    std::vector<std::function<void()>> work;
    bool lost = false;
    std::function<void()> onLost;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!open_) return false;
        for (int i = 0; i < 4096; ++i) {  // bounded, so one busy bus cannot starve the loop
            // A positive result means progress was made and there may be more; 0 means nothing is
            // ready.
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                lost = true;
                break;
            }
            if (r == 0) break;
            // The last allowed pass still made progress. What remains may be in sd-bus's own
            // queue, where the descriptor would not wake the loop, so it is kicked again.
            if (i == 4095) kickSource_->signal();
        }
        // The loop watches the descriptor only for reading, so output left by callbacks is written
        // now instead of waiting for the next wake-up.
        if (!lost) sd_bus_flush(bus_);
        rearmLocked();
        // Taken before close() clears after_, so work from the batch that lost the bus still runs.
        // Work queued from here on waits for the next batch.
        work.swap(after_);
        if (lost) onLost = onDisconnect_;
    }
    for (auto& f : work) f();
    if (lost) {
        // Closed first, so the handler finds isOpen() false. close() itself does not call the
        // handler, so a deliberate close stays silent.
        close();
        if (onLost) onLost();
    }
    return !lost;
}

bool BusConnection::isOpen() const {
    // lock_ is not mutable, hence the cast in this const method.
    std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(lock_));
    return open_;
}

void BusConnection::close() {
    std::shared_ptr<FdSource> fd;
    std::shared_ptr<CustomSource> kick;
    std::shared_ptr<Timer> timer;
    {
        // May be called repeatedly: the moved-from pointers are empty and open_ guards the bus.
        // The locals outlive the guard, so these references to the sources are dropped with the
        // lock released.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        fd = std::move(fdSource_);
        kick = std::move(kickSource_);
        timer = std::move(timer_);
        // Sources first: the loop must not poll a closed descriptor.
        if (fd) fd->invalidate();
        if (kick) kick->invalidate();
        if (timer) timer->invalidate();
        if (open_) {
            open_ = false;
            // Output still queued is written before the connection closes.
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        after_.clear();
    }
}

Error ipcError(long long code, std::string description) {
    return Error::withDescription(std::string(kIPCErrorDomain), code, std::move(description));
}

Error errorFromBus(const sd_bus_error* e, int r, std::string_view context) {
    // The D-Bus name decides the code, and r counts only when there is no name. Without a name,
    // -ETIMEDOUT gives kIPCNoReplyError; with the AccessDenied name the result is
    // kIPCAccessDeniedError whatever r is. A name that is not listed stays kIPCFailedError.
    std::string name = e && e->name ? e->name : "";
    std::string message = e && e->message ? e->message : std::strerror(r < 0 ? -r : r);
    long long code = kIPCFailedError;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown") code = kIPCServiceUnknownError;
    else if (name == "org.freedesktop.DBus.Error.NameHasNoOwner") code = kIPCNameHasNoOwnerError;
    else if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
             name == "org.freedesktop.DBus.Error.TimedOut" || (name.empty() && r == -ETIMEDOUT))
        code = kIPCNoReplyError;
    else if (name == "org.freedesktop.DBus.Error.Disconnected" || name == kIPCQuittingErrorName ||
             (name.empty() && (r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE)))
        code = kIPCDisconnectedError;
    else if (name == "org.freedesktop.DBus.Error.AccessDenied") code = kIPCAccessDeniedError;
    else if (name == "org.freedesktop.DBus.Error.InvalidArgs") code = kIPCInvalidArgumentsError;
    Error err = ipcError(code, std::string(context) + ": " + message);
    // Keeps the exact name, since several names share one code.
    if (!name.empty()) err.userInfo().set("DBusErrorName", name);
    return err;
}

// out changes only on success. p points into the message, so the payload must be parsed while m is
// alive.
bool readPayload(sd_bus_message* m, std::size_t maxSize, Array& out, Error* error) {
    const void* p = nullptr;
    std::size_t n = 0;
    if (sd_bus_message_read_array(m, 'y', &p, &n) < 0) {
        setError(error, ipcError(kIPCInvalidArgumentsError, "the message carries no byte-array payload"));
        return false;
    }
    // Checked before parsing, so an oversized payload costs no decoding.
    if (n > maxSize) {
        setError(error, ipcError(kIPCInvalidArgumentsError, "the payload is over the size limit"));
        return false;
    }
    // No bytes at all count as an empty array, although they are not a property list.
    if (n == 0) {
        out.clear();
        return true;
    }
    Error e;
    auto v = PropertyList::readIPC(std::string_view(static_cast<const char*>(p), n), &e, maxSize);
    if (!v || !v->isArray()) {
        setError(error, ipcError(kIPCInvalidArgumentsError,
                                 "the payload is not a property-list array" + (e ? ": " + e.localizedDescription() : "")));
        return false;
    }
    out = *v->array();
    return true;
}

// Returns an sd-bus style code that a BusClient append function can pass on: negative on failure,
// with -EINVAL when args cannot be written as a property list.
int appendPayload(sd_bus_message* m, const Array& args, Error* error) {
    auto bytes = PropertyList::writeIPC(Value(args), error);
    if (!bytes) return -EINVAL;
    return sd_bus_message_append_array(m, 'y', bytes->data(), bytes->size());
}

void logLine(const std::string& text) { std::fprintf(stderr, "platform-ipc: %s\n", text.c_str()); }

}  // namespace platform::ipc_detail
