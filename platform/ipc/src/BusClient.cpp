#include "BusClient.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "platform/foundation/RunLoop.h"

namespace platform::ipc_detail {

namespace {

struct Pending {
    std::mutex lock;  // guards done, ok, error
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    Error error;
    BusClient::Read read;
};

// Seconds to sd-bus microseconds; never zero (which would mean sd-bus's own default).
std::uint64_t toUsec(double seconds) {
    if (seconds <= 0) return 1;
    return static_cast<std::uint64_t>(seconds * 1e6) + 1;
}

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
        setError(error, ipcError(kIPCDisconnectedError, "cannot start the bus thread"));
        return nullptr;
    }
    client->loop_ = client->thread_->runLoop();
    conn->attach(client->loop_, {std::string(kDefaultRunLoopMode)});
    return client;
}

BusClient::~BusClient() {
    if (conn_) conn_->close();
    if (thread_) {
        thread_->stopRunLoop();
        if (thread_->isCurrent()) thread_->detach();
        else thread_->join();
    }
}

bool BusClient::callRaw(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& member, const Append& append, double timeoutSeconds, bool autoStart,
                        const Read& read, Error* error) {
    auto pending = std::make_shared<Pending>();
    pending->read = read;
    {
        std::lock_guard<std::recursive_mutex> guard(conn_->lock());
        if (!conn_->isOpen()) {
            setError(error, ipcError(kIPCDisconnectedError, "the bus connection is closed"));
            return false;
        }
        sd_bus_message* m = nullptr;
        if (newCall(conn_->bus(), &m, destination, path, interface, member, append, error) < 0) return false;
        sd_bus_message_set_auto_start(m, autoStart ? 1 : 0);
        auto* holder = new std::shared_ptr<Pending>(pending);
        auto callback = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
            auto& p = *static_cast<std::shared_ptr<Pending>*>(userdata);
            bool ok = false;
            Error e;
            if (sd_bus_message_is_method_error(reply, nullptr)) {
                e = errorFromBus(sd_bus_message_get_error(reply), -sd_bus_message_get_errno(reply), "the call failed");
            } else {
                ok = !p->read || p->read(reply, &e);
            }
            {
                std::lock_guard<std::mutex> guard(p->lock);
                p->done = true;
                p->ok = ok;
                p->error = e;
            }
            p->cv.notify_all();
            return 1;
        };
        sd_bus_slot* slot = nullptr;
        const int r = sd_bus_call_async(conn_->bus(), &slot, m, callback, holder, toUsec(timeoutSeconds));
        sd_bus_message_unref(m);
        if (r < 0) {
            delete holder;
            setError(error, errorFromBus(nullptr, r, "cannot send " + member));
            return false;
        }
        sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<std::shared_ptr<Pending>*>(p); });
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
        sd_bus_flush(conn_->bus());
    }
    conn_->kick();  // the serving loop arms the reply's time-out
    std::unique_lock<std::mutex> guard(pending->lock);
    const auto guardTime = std::chrono::duration<double>(std::max(timeoutSeconds, 0.0) + 5.0);
    if (!pending->cv.wait_for(guard, guardTime, [&] { return pending->done; })) {
        setError(error, ipcError(kIPCNoReplyError, member + " got no reply in time"));
        return false;
    }
    if (!pending->ok) setError(error, pending->error);
    return pending->ok;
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
    if (r >= 0) r = sd_bus_flush(conn_->bus());
    if (r < 0) {
        setError(error, errorFromBus(nullptr, r, "cannot send " + member));
        return false;
    }
    return true;
}

}  // namespace platform::ipc_detail
