// The console user from logind: seat0's ActiveSession, its Name, Class and LockedHint.
#include "platform/system/ConsoleUserMonitor.h"

#include <unistd.h>

#include "BusSource.h"
#include "platform/system/ProcessList.h"

namespace platform::system {
namespace {

// Works out who sits at the console by asking logind for the active session of seat0, and reports
// when the answer changes. Signals carry no state here: the matches only set dirty_, and after
// sd-bus has finished processing, recheck asks logind again and compares the result with last_.
// The queries are synchronous calls on the same connection, so they are paired with processSoon to
// have signals queued meanwhile served by the loop.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSeatPath = "/org/freedesktop/login1/seat/seat0";

// A failed read clears *ok and success leaves it alone, so a caller can set it to true once, read
// several properties and test it at the end. The string sd-bus allocates is copied and freed here.
std::string stringProperty(sd_bus* bus, const char* path, const char* iface, const char* name, bool* ok) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus, kLogind, path, iface, name, &e, &value);
    sd_bus_error_free(&e);
    if (r < 0) {
        *ok = false;
        return {};
    }
    std::string s = value ? value : "";
    free(value);
    return s;
}

}  // namespace

std::unique_ptr<ConsoleUserMonitor> ConsoleUserMonitor::create(std::shared_ptr<RunLoop> loop,
                                                               std::vector<std::string> modes, Handler onChange,
                                                               Error* error) {
    std::unique_ptr<ConsoleUserMonitor> monitor(new ConsoleUserMonitor());
    monitor->bus_ = BusSource::open(BusSource::Bus::System, std::move(loop), std::move(modes), error);
    if (!monitor->bus_) return nullptr;
    monitor->onChange_ = std::move(onChange);
    ConsoleUserMonitor* self = monitor.get();
    // Runs inside sd_bus_process, where no further bus call may be processed, so it only sets the
    // flag. Returning 0 lets the other matches see the message too.
    auto note = [](sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<ConsoleUserMonitor*>(userdata)->dirty_ = true;
        return 0;
    };
    // Any property change or seat and session change of logind may move the console.
    int r = sd_bus_add_match(monitor->bus_->bus(), nullptr,
                             "type='signal',sender='org.freedesktop.login1',"
                             "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "path_namespace='/org/freedesktop/login1'",
                             note, self);
    if (r >= 0) {
        r = sd_bus_add_match(monitor->bus_->bus(), nullptr,
                             "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager'",
                             note, self);
    }
    if (r >= 0) {
        // logind starting, stopping or restarting also changes what a query would answer.
        r = sd_bus_add_match(monitor->bus_->bus(), nullptr,
                             "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                             "arg0='org.freedesktop.login1'",
                             note, self);
    }
    if (r < 0) {
        setError(error, busError(r, nullptr, "cannot watch logind"));
        return nullptr;
    }
    monitor->bus_->setAfterProcess([self] { self->recheck(); });
    // The baseline is read after the matches are in place, so a change during the read still sets
    // dirty_ and is compared later. The handler is not called for this first value.
    monitor->last_ = monitor->consoleUser();
    return monitor;
}

ConsoleUserMonitor::~ConsoleUserMonitor() { invalidate(); }

void ConsoleUserMonitor::invalidate() {
    if (bus_) bus_->invalidate();
    bus_.reset();
}

bool ConsoleUserMonitor::hasSeat() {
    if (!bus_) return false;
    bool ok = true;
    // The value is dropped; only whether seat0 answers matters.
    stringProperty(bus_->bus(), kSeatPath, "org.freedesktop.login1.Seat", "Id", &ok);
    bus_->processSoon();
    return ok;
}

// Falls back to the process's own user when there is no bus or the seat query fails. When logind
// answers but no usable session is active, the result is kConsoleUserLoginWindow instead.
std::string ConsoleUserMonitor::consoleUser() {
    if (!bus_) return process::userName();
    sd_bus* bus = bus_->bus();
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kLogind, kSeatPath, "org.freedesktop.login1.Seat", "ActiveSession", &e, &reply,
                                "(so)");
    sd_bus_error_free(&e);
    // This only signals the source; the loop serves it after this method returns, so it covers the
    // session queries below as well.
    bus_->processSoon();
    if (r < 0) return process::userName();
    const char* id = nullptr;
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "(so)", &id, &path);
    const std::string sessionPath = r >= 0 && path ? path : "";
    sd_bus_message_unref(reply);
    if (sessionPath.empty() || sessionPath == "/") return std::string(kConsoleUserLoginWindow);

    bool ok = true;
    const std::string name = stringProperty(bus, sessionPath.c_str(), "org.freedesktop.login1.Session", "Name", &ok);
    const std::string sessionClass =
        stringProperty(bus, sessionPath.c_str(), "org.freedesktop.login1.Session", "Class", &ok);
    int locked = 0;
    r = sd_bus_get_property_trivial(bus, kLogind, sessionPath.c_str(), "org.freedesktop.login1.Session", "LockedHint",
                                    &e, 'b', &locked);
    sd_bus_error_free(&e);
    // A failed Name or Class read counts as the login window, but a failed LockedHint read counts
    // as unlocked.
    if (!ok || name.empty() || sessionClass == "greeter" || sessionClass == "lock-screen" || (r >= 0 && locked)) {
        return std::string(kConsoleUserLoginWindow);
    }
    return name;
}

void ConsoleUserMonitor::recheck() {
    if (!dirty_ || !bus_) return;
    // Cleared before the query so that a later signal sets it again. The extra pass consoleUser
    // requests then finds it false and stops, unless a new signal came in.
    dirty_ = false;
    std::string now = consoleUser();
    if (now == last_) return;
    // Stored before the handler runs, so a nested recheck compares with the new name.
    last_ = now;
    // Last: the handler may run the loop again or invalidate this monitor.
    if (auto handler = onChange_) handler(now);
}

}  // namespace platform::system
