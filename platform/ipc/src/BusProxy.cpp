/*
 * Calls one object of a named bus peer with arrays as arguments and replies, and reports when that
 * peer goes away. Calls and the watch share a connection that is opened on first need. The watch
 * is a signal match whose callback runs on the client's thread; peerEnded then hands the handler
 * to the run loop and modes scheduled at that moment, so the schedule should be set before the
 * peer can end.
 */
#include "platform/ipc/BusProxy.h"

#include <algorithm>
#include <cstring>

#include "BusClient.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

using ipc_detail::BusClient;
using ipc_detail::ipcError;

// Shared, so that the bus callback can hold a weak reference and find the state gone once the
// proxy is destroyed.
struct BusProxy::Impl : std::enable_shared_from_this<Impl> {
    std::string name, path, interface;
    BusType type;
    std::shared_ptr<BusClient> client;  // made on first need
    Error openError;

    std::mutex lock;  // guards client, the schedule and the watch
    std::vector<std::pair<std::shared_ptr<RunLoop>, int>> loops;  // counted, in the order added
    std::vector<std::pair<std::string, int>> modes;               // counted, in the order added
    std::shared_ptr<std::function<void()>> watcher;
    sd_bus_slot* watchSlot = nullptr;
    bool fired = false;

    std::shared_ptr<BusClient> getClient(Error* error) {
        // Held while opening, so two first callers cannot open two connections. A failed open
        // leaves client null and the next call tries again. The returned reference keeps the
        // client alive for the length of a call.
        std::lock_guard<std::mutex> guard(lock);
        if (!client) {
            client = BusClient::open(type, &openError);
            if (!client) {
                setError(error, openError);
                return nullptr;
            }
        }
        return client;
    }

    // The peer is gone: the watcher runs once where the proxy is scheduled.
    void peerEnded() {
        std::shared_ptr<std::function<void()>> w;
        std::shared_ptr<RunLoop> loop;
        std::vector<std::string> runModes;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The signal and the ownership check in watchPeer can both report the same end.
            // Testing and setting fired under one lock lets only the first through.
            if (fired || !watcher) return;
            fired = true;
            w = watcher;
            // The loop added first gets the handler, or the main loop if none was added. Modes are
            // kept apart from loops, so all modes added for any loop apply.
            loop = loops.empty() ? RunLoop::main() : loops.front().first;
            for (auto& [m, n] : modes) runModes.push_back(m);
            if (runModes.empty()) runModes.push_back(std::string(kCommonRunLoopModes));
        }
        // The lambda holds its own reference to the handler, so a later watchPeer or the
        // destructor cannot free it while it is queued.
        loop->performInModes([w] { (*w)(); }, runModes);
        loop->wakeUp();
    }
};

BusProxy::BusProxy(std::string busName, std::string path, std::string interface, BusType bus)
    : busName_(std::move(busName)), impl_(std::make_shared<Impl>()) {
    impl_->name = busName_;
    impl_->path = std::move(path);
    impl_->interface = std::move(interface);
    impl_->type = bus;
}

BusProxy::~BusProxy() {
    std::shared_ptr<BusClient> client;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // Moved out so that the client is destroyed after the lock is released. Its destructor
        // joins the bus thread, which may be waiting for this same lock in peerEnded; destroying
        // it here could deadlock.
        client = std::move(impl_->client);
        impl_->watcher.reset();
    }
    if (client && impl_->watchSlot) {
        std::lock_guard<std::recursive_mutex> guard(client->connection().lock());
        // Removes the match and, through the slot's destroy callback, frees the weak pointer given
        // to it.
        if (client->connection().isOpen()) sd_bus_slot_unref(impl_->watchSlot);
    }
}

std::optional<Array> BusProxy::call(const std::string& member, const Array& args, double timeoutSeconds, Error* error,
                                    bool autoStart) {
    auto client = impl_->getClient(error);
    if (!client) return std::nullopt;
    Array reply;
    // Both lambdas run on this thread before callRaw returns, so capturing locals by reference
    // works. An error stored while writing args is kept, since callRaw fills *error for a failed
    // append only when it is empty.
    const bool ok = client->callRaw(
        impl_->name, impl_->path, impl_->interface, member,
        [&](sd_bus_message* m) { return ipc_detail::appendPayload(m, args, error); }, timeoutSeconds, autoStart,
        [&](sd_bus_message* m, Error* e) { return ipc_detail::readPayload(m, kBusPayloadMaxSize, reply, e); }, error);
    if (!ok) return std::nullopt;
    return reply;
}

// True means that the message was written, not that the peer received or accepted it.
bool BusProxy::callOneWay(const std::string& member, const Array& args, Error* error) {
    auto client = impl_->getClient(error);
    if (!client) return false;
    return client->sendOneWay(
        impl_->name, impl_->path, impl_->interface, member,
        [&](sd_bus_message* m) { return ipc_detail::appendPayload(m, args, error); }, error);
}

// Asks the bus itself, not the peer, so a busy peer does not delay the answer. False also covers a
// failed connection and a time-out.
bool BusProxy::hasOwner(double timeoutSeconds) {
    auto client = impl_->getClient(nullptr);
    if (!client) return false;
    // An int, because sd-bus stores a D-Bus boolean as an int.
    int has = 0;
    const bool ok = client->callRaw(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", impl_->name.c_str()); }, timeoutSeconds, false,
        [&](sd_bus_message* m, Error*) { return sd_bus_message_read(m, "b", &has) >= 0; }, nullptr);
    return ok && has;
}

void BusProxy::watchPeer(std::function<void()> handler) {
    auto client = impl_->getClient(nullptr);
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // Replaces the earlier handler and allows one new report. An empty handler turns reports
        // off, while the match stays in place.
        impl_->watcher = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
        impl_->fired = false;
    }
    if (!client) {
        // Without a bus connection the peer counts as gone, so the handler is still told.
        impl_->peerEnded();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(client->connection().lock());
        // One match serves later calls too, because its callback looks up the current watcher
        // instead of holding a handler.
        if (!impl_->watchSlot && client->connection().isOpen()) {
            std::string rule =
                "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + impl_->name + "'";
            // Bus names cannot hold quotes; the rule is refused rather than widened for one that does.
            if (impl_->name.find('\'') == std::string::npos) {
                // sd-bus carries only a raw pointer, so the weak reference lives on the heap. The
                // slot's destroy callback frees it once the match is added; if adding fails, it is
                // deleted below.
                auto* weak = new std::weak_ptr<Impl>(impl_);
                auto cb = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
                    const char *n = nullptr, *o = nullptr, *nw = nullptr;
                    // The arguments are name, old owner and new owner. Only an empty new owner is
                    // an end: ":1.5" to "" reports, while "" to ":1.7" or ":1.5" to ":1.7" does
                    // not.
                    if (sd_bus_message_read(m, "sss", &n, &o, &nw) < 0 || nw[0] != '\0') return 0;
                    if (auto impl = static_cast<std::weak_ptr<Impl>*>(userdata)->lock()) impl->peerEnded();
                    return 0;
                };
                if (sd_bus_add_match(client->connection().bus(), &impl_->watchSlot, rule.c_str(), cb, weak) >= 0) {
                    sd_bus_slot_set_destroy_callback(impl_->watchSlot,
                                                     [](void* p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
                } else {
                    delete weak;
                    impl_->watchSlot = nullptr;
                }
            }
        }
        // Adding the match waits for the bus's answer and may queue other messages meanwhile; the
        // kick gets them handled.
        client->connection().kick();
    }
    // A peer that ended before the rule was in place.
    if (!hasOwner(1.0)) impl_->peerEnded();
}

void BusProxy::addRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode) {
    if (!loop) return;
    // Loops and modes are counted separately. Adding one loop with modes a and b gives the loop a
    // count of 2 and each mode 1; removing it with a leaves the loop at 1 and only b.
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto l = std::find_if(impl_->loops.begin(), impl_->loops.end(), [&](auto& e) { return e.first == loop; });
    if (l == impl_->loops.end()) impl_->loops.emplace_back(loop, 1);
    else ++l->second;
    auto m = std::find_if(impl_->modes.begin(), impl_->modes.end(), [&](auto& e) { return e.first == mode; });
    if (m == impl_->modes.end()) impl_->modes.emplace_back(mode, 1);
    else ++m->second;
}

void BusProxy::removeRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto l = std::find_if(impl_->loops.begin(), impl_->loops.end(), [&](auto& e) { return e.first == loop; });
    // An entry goes when its count reaches 0, and a loop or mode that was not added is ignored. If
    // the first loop goes, the next in order takes over the handler.
    if (l != impl_->loops.end() && --l->second == 0) impl_->loops.erase(l);
    auto m = std::find_if(impl_->modes.begin(), impl_->modes.end(), [&](auto& e) { return e.first == mode; });
    if (m != impl_->modes.end() && --m->second == 0) impl_->modes.erase(m);
}

}  // namespace platform
