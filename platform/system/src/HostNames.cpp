// Host names from Avahi (org.freedesktop.Avahi.Server) and hostnamed (org.freedesktop.hostname1).
#include "platform/system/HostNames.h"

#include <unistd.h>

#include <climits>

#include "BusSource.h"

namespace platform::system {
namespace {

// Finds the machine's network name and its display name over sd-bus and reports when either
// changes. The display name comes from hostnamed, failing that from Avahi, and failing that from
// the kernel; the network name skips the first step. localHostName() and computerName() open a
// system bus just for the call, while create() keeps one attached to a run loop and caches both
// names. Its signal matches only set dirty_; recheck(), run after bus processing, then queries
// again and calls the handler if a name differs.
constexpr std::uint64_t kCallTimeout = 2'000'000;  // µs: a service that hangs must not hold us

struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};

// Any failed step leaves name empty, which localFrom() takes as the cue to fall back. The unref
// calls accept null, so one cleanup path serves every outcome.
std::string avahiHostName(sd_bus* bus) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    std::string name;
    if (sd_bus_message_new_method_call(bus, &m, "org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server",
                                       "GetHostName") >= 0 &&
        sd_bus_call(bus, m, kCallTimeout, &e, &reply) >= 0) {
        const char* s = nullptr;
        // s points into the reply's own memory, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "s", &s) >= 0 && s) name = s;
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    sd_bus_error_free(&e);
    return name;
}

std::string prettyHostName(sd_bus* bus) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    std::string name;
    if (sd_bus_message_new_method_call(bus, &m, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                       "org.freedesktop.DBus.Properties", "Get") >= 0 &&
        sd_bus_message_append(m, "ss", "org.freedesktop.hostname1", "PrettyHostname") >= 0 &&
        sd_bus_call(bus, m, kCallTimeout, &e, &reply) >= 0) {
        const char* s = nullptr;
        // Properties.Get wraps its answer in a variant, hence "v" with "s" inside. An unset pretty
        // name arrives as an empty string and leads to the same fallback as an error.
        if (sd_bus_message_read(reply, "v", "s", &s) >= 0 && s) name = s;
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    sd_bus_error_free(&e);
    return name;
}

std::string kernelHostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the last zero survives even if the name is cut
    // without a terminator.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    std::string name = buffer;
    // Keeps the first label only: "box.lan" gives "box". With no dot, find returns npos and substr
    // keeps the whole name.
    return name.substr(0, name.find('.'));
}

std::string localFrom(sd_bus* bus) {
    std::string name = bus ? avahiHostName(bus) : "";
    return name.empty() ? kernelHostName() : name;
}

std::string computerFrom(sd_bus* bus) {
    std::string name = bus ? prettyHostName(bus) : "";
    return name.empty() ? localFrom(bus) : name;
}

std::unique_ptr<sd_bus, BusDeleter> systemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return std::unique_ptr<sd_bus, BusDeleter>(bus);
}

}  // namespace

// The temporary bus pointer lives until the end of the full expression, so the bus stays open
// during the lookup. If it cannot be opened, the null pointer leads straight to the kernel's name.
std::string HostNames::localHostName() { return localFrom(systemBus().get()); }
std::string HostNames::computerName() { return computerFrom(systemBus().get()); }

std::unique_ptr<HostNames> HostNames::create(std::shared_ptr<RunLoop> loop, std::vector<std::string> modes,
                                             Handler onChange, Error* error) {
    std::unique_ptr<HostNames> names(new HostNames());
    names->bus_ = BusSource::open(BusSource::Bus::System, std::move(loop), std::move(modes), error);
    if (!names->bus_) return nullptr;
    names->onChange_ = std::move(onChange);
    HostNames* self = names.get();
    auto note = [](sd_bus_message*, void* userdata, sd_bus_error*) {
        // No bus calls are made from inside the signal callback; it leaves the work to recheck(),
        // so several signals in one pass cost one lookup.
        static_cast<HostNames*>(userdata)->dirty_ = true;
        return 0;
    };
    sd_bus* bus = names->bus_->bus();
    // Avahi reports a new name through its server state; hostnamed through its properties;
    // either service starting or stopping changes where the names come from.
    int r = sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.Avahi',interface='org.freedesktop.Avahi.Server',"
                             "member='StateChanged'",
                             note, self);
    if (r >= 0) {
        r = sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.hostname1',path='/org/freedesktop/hostname1',"
                             "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                             note, self);
    }
    for (const char* service : {"org.freedesktop.Avahi", "org.freedesktop.hostname1"}) {
        if (r < 0) break;
        const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                 service + "'";
        r = sd_bus_add_match(bus, nullptr, rule.c_str(), note, self);
    }
    if (r < 0) {
        setError(error, busError(r, nullptr, "cannot watch the host names"));
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeout);
    // Read only after the matches are in place, so a change during these calls still raises a
    // signal instead of being missed.
    names->local_ = localFrom(bus);
    names->computer_ = computerFrom(bus);
    // The blocking calls may have pulled signals off the socket into sd-bus's queue, where waiting
    // on the socket would not show them; this asks for a pass over that queue.
    names->bus_->processSoon();
    names->bus_->setAfterProcess([self] { self->recheck(); });
    return names;
}

HostNames::~HostNames() { invalidate(); }

void HostNames::invalidate() {
    if (bus_) bus_->invalidate();
    bus_.reset();
}

void HostNames::recheck() {
    if (!dirty_ || !bus_) return;
    // Cleared before the queries, so a signal dispatched afterwards marks the names stale again.
    dirty_ = false;
    std::string local = localFrom(bus_->bus());
    std::string computer = computerFrom(bus_->bus());
    bus_->processSoon();
    if (local == local_ && computer == computer_) return;
    local_ = std::move(local);
    computer_ = std::move(computer);
    // Last: the handler may invalidate this object.
    if (auto handler = onChange_) handler(local_, computer_);
}

}  // namespace platform::system
