/*
 * Makes blocking D-Bus calls on a connection that a thread of its own serves the rest of the time.
 * A call is built, sent and awaited on the caller's thread under the connection's lock; the loop
 * is then kicked to handle messages read meanwhile. One-way calls share the lock and the message
 * builder but return after a flush. Opening starts the thread before the connection is attached to
 * its loop.
 */
#include "BusClient.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/RunLoop.h"

namespace platform::ipc_detail {

namespace {

// Seconds to sd-bus microseconds; never zero (which would mean sd-bus's own default).
std::uint64_t toUsec(double seconds) {
    // Zero or negative seconds become 1 microsecond, so such a call times out almost at once. The
    // + 1 below covers positive values that truncate to 0; 0.5 gives 500001.
    if (seconds <= 0) return 1;
    return static_cast<std::uint64_t>(seconds * 1e6) + 1;
}

// On success the caller owns *m and must unref it. On a negative return there is nothing to
// release and *error, when given, is set.
int newCall(sd_bus* bus, sd_bus_message** m, const std::string& destination, const std::string& path,
            const std::string& interface, const std::string& member, const BusClient::Append& append, Error* error) {
    int r = sd_bus_message_new_method_call(bus, m, destination.c_str(), path.c_str(),
                                           interface.empty() ? nullptr : interface.c_str(), member.c_str());
    if (r < 0) {
        setError(error, ipcError(kIPCInvalidArgumentsError, "cannot address " + destination + " " + path + " " + member +
                                                                ": " + std::strerror(-r)));
        return r;
    }
    if (append && (r = append(*m)) < 0) {
        sd_bus_message_unref(*m);
        *m = nullptr;
        // append may have stored a more exact error already; the general one only fills the gap.
        if (error && !*error) setError(error, ipcError(kIPCInvalidArgumentsError, "the arguments cannot be sent"));
        return r;
    }
    return 0;
}

}  // namespace

std::shared_ptr<BusClient> BusClient::open(BusType type, Error* error) {
    auto conn = BusConnection::open(type, error);
    if (!conn) return nullptr;
    auto client = std::shared_ptr<BusClient>(new BusClient());
    client->conn_ = conn;
    client->thread_ = Thread::startRunLoopThread("ipc-bus-client");
    if (!client->thread_) {
        // Returning drops client, whose destructor skips the missing thread and closes the
        // connection.
        setError(error, ipcError(kIPCDisconnectedError, "cannot start the bus thread"));
        return nullptr;
    }
    client->loop_ = client->thread_->runLoop();
    conn->attach(client->loop_, {std::string(kDefaultRunLoopMode)});
    return client;
}

BusClient::~BusClient() {
    // The loop first: its descriptor must not close under a loop that still watches it.
    if (thread_) {
        thread_->stopRunLoop();
        // The last reference can be dropped on the loop's own thread, which cannot join itself.
        if (thread_->isCurrent()) thread_->detach();
        else thread_->join();
    }
    if (conn_) conn_->close();
}

bool BusClient::callRaw(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& member, const Append& append, double timeoutSeconds, bool autoStart,
                        const Read& read, Error* error) {
    // The caller waits on the socket itself: the reply is read on this thread, with no hand-over
    // through the serving thread. Messages read meanwhile stay queued for the serving loop.
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> guard(conn_->lock());
        if (!conn_->isOpen()) {
            setError(error, ipcError(kIPCDisconnectedError, "the bus connection is closed"));
            return false;
        }
        sd_bus_message* m = nullptr;
        if (newCall(conn_->bus(), &m, destination, path, interface, member, append, error) < 0) return false;
        sd_bus_message_set_auto_start(m, autoStart ? 1 : 0);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(conn_->bus(), m, toUsec(timeoutSeconds), &e, &reply);
        sd_bus_message_unref(m);
        if (r < 0) {
            // With a D-Bus error name, the bus's text explains the failure; without one, the
            // member and the errno in r do.
            const std::string context = e.name ? std::string("the call failed") : "cannot send " + member;
            setError(error, errorFromBus(&e, r, context));
        } else {
            Error readError;
            // read runs under the lock and before reply is released, so it must copy out what it
            // wants to keep. *error changes only if read fails.
            ok = !read || read(reply, &readError);
            if (!ok) setError(error, readError);
        }
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
    }
    conn_->kick();  // the serving loop handles what arrived during the call
    return ok;
}

bool BusClient::sendOneWay(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& member, const Append& append, Error* error) {
    std::lock_guard<std::recursive_mutex> guard(conn_->lock());
    if (!conn_->isOpen()) {
        setError(error, ipcError(kIPCDisconnectedError, "the bus connection is closed"));
        return false;
    }
    sd_bus_message* m = nullptr;
    if (newCall(conn_->bus(), &m, destination, path, interface, member, append, error) < 0) return false;
    sd_bus_message_set_expect_reply(m, 0);
    int r = sd_bus_send(conn_->bus(), m, nullptr);
    sd_bus_message_unref(m);
    // sd_bus_send may leave the message in the write queue; the flush waits until it is written.
    if (r >= 0) r = sd_bus_flush(conn_->bus());
    if (r < 0) {
        setError(error, errorFromBus(nullptr, r, "cannot send " + member));
        return false;
    }
    return true;
}

}  // namespace platform::ipc_detail
