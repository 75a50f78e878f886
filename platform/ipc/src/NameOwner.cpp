/*
 * Owns a bus name on its own connection and hands incoming method calls to one dispatcher. start()
 * installs the handler, takes the name and attaches the connection to a run loop; stop() undoes
 * this in an order that gives calls already on their way an answer. Both use a round trip to the
 * bus to pull in what it sent before.
 */
#include "NameOwner.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/RunLoop.h"

namespace platform::ipc_detail {

namespace {

// One round trip to the bus: every message the bus sent before its answer is then
// in the connection's queue.
void roundTrip(sd_bus* bus) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", &e,
                       &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
}

}  // namespace

NameOwner::NameOwner(std::string busName, BusType type, Dispatch dispatch)
    : busName_(std::move(busName)), type_(type), dispatch_(std::move(dispatch)) {}

NameOwner::~NameOwner() { stop(); }

int NameOwner::onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NameOwner*>(userdata);
    if (self->quitting_) {
        sd_bus_reply_method_errorf(m, kIPCQuittingErrorName.data(), "%s is quitting", self->busName_.c_str());
        return 1;
    }
    return self->dispatch_(m);
}

bool NameOwner::start(const std::shared_ptr<RunLoop>& loop, const std::vector<std::string>& modes, Error* error) {
    if (conn_) return true;
    auto conn = BusConnection::open(type_, error);
    if (!conn) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(conn->lock());
        // The handler goes in before the name is requested, so no call can arrive unhandled. A
        // fallback on "/" covers every object path.
        int r = sd_bus_add_fallback(conn->bus(), &slot_, "/", &NameOwner::onCall, this);
        if (r >= 0) r = sd_bus_request_name(conn->bus(), busName_.c_str(), 0);  // 0: DO_NOT_QUEUE, no replacing
        if (r < 0) {
            if (slot_) slot_ = sd_bus_slot_unref(slot_);
            conn->close();
            if (r == -EEXIST)
                setError(error, ipcError(kIPCNameTakenError, busName_ + " is owned by another connection"));
            else
                setError(error, errorFromBus(nullptr, r, "cannot own " + busName_));
            return false;
        }
        // Calls the bus held back until the name had an owner are in the queue after this, ready
        // for process() below.
        roundTrip(conn->bus());
    }
    conn_ = conn;
    conn_->attach(loop, modes);
    if (loop->isCurrent()) conn_->process();  // the requests that started the program
    return true;
}

void NameOwner::stop() {
    if (!conn_) return;
    {
        std::lock_guard<std::recursive_mutex> guard(conn_->lock());
        if (conn_->isOpen()) {
            quitting_ = true;
            // Name first: from now on the bus routes new requests elsewhere.
            sd_bus_release_name(conn_->bus(), busName_.c_str());
            // Calls routed here before the release are now queued; the loop below answers them
            // with the quitting error.
            roundTrip(conn_->bus());
            while (sd_bus_process(conn_->bus(), nullptr) > 0) {
            }
            // Closing without this could lose replies still waiting to be written.
            sd_bus_flush(conn_->bus());
            if (slot_) slot_ = sd_bus_slot_unref(slot_);
        }
    }
    conn_->close();
    conn_.reset();
}

bool NameOwner::isRunning() const { return conn_ && conn_->isOpen(); }

}  // namespace platform::ipc_detail
