// Distributed notifications read from an own session-bus connection.
#include "print-settings/ComOrvaneAPZSessionBusListener.h"

#include <systemd/sd-bus.h>

#include "platform/foundation/PropertyList.h"

namespace {

// The suite's distributed notices: signal com.orvane.DistributedNotification.Post (name,
// object, user info as a binary property list).
constexpr const char* kInterface = "com.orvane.DistributedNotification";
constexpr const char* kMember = "Post";
// One mebibyte; larger user info drops the whole notice.
constexpr std::size_t kMaxUserInfo = 1u << 20;
constexpr int kMaxPerDrain = 256;  // a flood of notices cannot hold the caller for long

// Names are placed between single quotes in a match rule, where a quote or backslash could change
// the rule's meaning. Empty names and names over 255 bytes are refused as well.
bool plainName(const std::string& s) {
    if (s.empty() || s.size() > 255) return false;
    for (char c : s)
        if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

}  // namespace

// Gives the C callback access to the listener's private members. bus_ is an untyped pointer and is
// cast back here.
struct ComOrvaneAPZSessionBusListener::Access {
    static int onSignal(sd_bus_message* m, void* self, sd_bus_error*);
    static sd_bus* bus(ComOrvaneAPZSessionBusListener* l) { return static_cast<sd_bus*>(l->bus_); }
};

std::unique_ptr<ComOrvaneAPZSessionBusListener> ComOrvaneAPZSessionBusListener::listen(
    const std::vector<std::string>& names, Handler handler) {
    std::unique_ptr<ComOrvaneAPZSessionBusListener> l(new ComOrvaneAPZSessionBusListener);
    l->handler_ = std::move(handler);
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    // Stored before the loop, so that a failing name closes the connection through the destructor.
    l->bus_ = bus;
    for (const std::string& name : names) {
        if (!plainName(name)) return nullptr;
        const std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" + kMember +
                                 "',arg0='" + name + "'";
        // With no slot requested, the match lives as long as the connection. The raw listener
        // pointer stays valid when the unique_ptr is moved, because the object itself keeps its
        // address.
        if (sd_bus_add_match(bus, nullptr, rule.c_str(), &Access::onSignal, l.get()) < 0)
            return nullptr;
        l->names_.push_back(name);
    }
    return l;
}

ComOrvaneAPZSessionBusListener::~ComOrvaneAPZSessionBusListener() {
    if (bus_) sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
}

// Queues the notice for drain() and calls no handler. Unusable messages also return 0, since a
// negative result would signal an error to sd-bus. The strings and bytes belong to the message, so
// what is kept is copied.
int ComOrvaneAPZSessionBusListener::Access::onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* l = static_cast<ComOrvaneAPZSessionBusListener*>(self);
    if (!sd_bus_message_is_signal(m, kInterface, kMember) || !sd_bus_message_has_signature(m, "ssay")) return 0;
    const char* name = nullptr;
    const char* object = nullptr;
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read(m, "ss", &name, &object) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &size) < 0 ||
        size > kMaxUserInfo)
        return 0;
    platform::Dictionary info;
    // A notice without user info gets an empty dictionary; bytes that do not parse to a dictionary
    // drop it.
    if (size > 0) {
        auto v = platform::PropertyList::readIPC(std::string_view(static_cast<const char*>(bytes), size), nullptr,
                                                 kMaxUserInfo);
        if (!v || !v->dictionary()) return 0;
        info = *v->dictionary();
    }
    // The two queues run in parallel: entry i of one belongs to entry i of the other.
    l->pendingNames_.push_back(name);
    l->pending_.push_back(std::move(info));
    return 0;
}

// draining_ makes a drain() called from a handler return at once, so handlers do not nest.
void ComOrvaneAPZSessionBusListener::drain() {
    if (draining_ || !bus_) return;
    draining_ = true;
    for (int i = 0; i < kMaxPerDrain && sd_bus_process(Access::bus(this), nullptr) > 0; ++i) {
    }
    // Handlers run after reading, so one may destroy nothing of the bus's while it is used.
    std::vector<std::string> names;
    std::vector<platform::Dictionary> infos;
    names.swap(pendingNames_);
    infos.swap(pending_);
    for (std::size_t i = 0; i < names.size(); ++i) handler_(names[i], infos[i]);
    draining_ = false;
}
