// Login items on the systemd user manager (org.freedesktop.systemd1) or XDG autostart.
#include "platform/system/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "BusSource.h"
#include "Spawn.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"
#include "platform/system/DesktopEntry.h"

namespace platform::system {
namespace {

// Registers a program to run at login, as a systemd user unit if the manager owns its name on the
// user bus, otherwise as an XDG autostart entry. enable() validates the options, writes the
// matching file under the config home and also starts the program at once. The choice of backend
// is not stored: kind() asks the bus anew each time, so it follows the session as it is now. On
// the systemd side order matters: the unit file is written, then enabled, then the manager
// reloads, and only then is the unit started.
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

BusPtr openUserBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return BusPtr(bus);
}

// Asks the bus daemon itself, which answers without starting the service in question. A failed
// call counts as no owner.
bool hasOwner(sd_bus* bus, const std::string& name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // An int, not a bool: sd-bus stores a "b" value as a full int through the pointer.
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &e, &reply, "s", name.c_str()) >= 0) {
        sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&e);
    return has != 0;
}

// A call whose reply is ignored; false (error set) on failure.
bool call(sd_bus* bus, const char* member, Error* error, const char* signature, ...) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, kSystemd, kSystemdPath, kManager, member);
    if (r >= 0) {
        // The signature tells sd-bus how to read the variadic arguments, so their types must match
        // it exactly: "ss" needs two C strings, and "" appends nothing.
        va_list ap;
        va_start(ap, signature);
        r = sd_bus_message_appendv(m, signature, ap);
        va_end(ap);
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // A timeout of 0 selects the bus's default. Because r carries the first failure along, the
    // call is sent only if the message was built completely.
    if (r >= 0) r = sd_bus_call(bus, m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    // The error is built before e is freed, since busError() is given a pointer to it.
    if (r < 0) setError(error, busError(r, &e, std::string("systemd ") + member));
    sd_bus_error_free(&e);
    return r >= 0;
}

// The unit's object path, or "" when systemd has not loaded it.
std::string unitPath(sd_bus* bus, const std::string& unit) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string path;
    if (sd_bus_call_method(bus, kSystemd, kSystemdPath, kManager, "GetUnit", &e, &reply, "s", unit.c_str()) >= 0) {
        const char* p = nullptr;
        // p belongs to the reply, so the path is copied before the unref.
        if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
        sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&e);
    return path;
}

// Values in ExecStart: quoted, with systemd's specifier and variable characters doubled.
std::string unitCommandLine(const std::vector<std::string>& argv) {
    // Each argument gets its own quotes, so blanks do not split it and an empty argument survives
    // as "". For example, the argument say "5%" is written as "say \"5%%\"".
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out += ' ';
        out += '"';
        for (char c : a) {
            // These tests only add the escaping prefix; the character itself follows at the end of
            // the loop body, which is how % and $ come out doubled.
            if (c == '"' || c == '\\') out += '\\';
            if (c == '%') out += '%';
            if (c == '$') out += '$';
            // A raw line break would end the ExecStart line, so a backslash and the letter n are
            // written, and the character itself is skipped.
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        out += '"';
    }
    return out;
}

// The text goes to a temporary file beside the target and is then renamed over it, so a reader
// sees the old file or the new one, not a half-written one. Being in the same directory keeps the
// rename within one filesystem.
bool writeFileAtomically(const std::string& path, const std::string& text, Error* error) {
    std::error_code ec;
    // The result is not checked here; if the directory is missing, the open below fails and
    // reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp";
    // O_TRUNC clears what an interrupted run left behind, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        setError(error, Error::posix(errno, "cannot write " + temp));
        return false;
    }
    // Flushed before the rename, so that after a crash the final name does not refer to data that
    // never reached the disk.
    const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        setError(error, Error::posix(errno, "cannot write " + path));
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string configHome() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored in favour of the default under the home directory.
    if (x && x[0] == '/') return x;
    return paths::home() + "/.config";
}

}  // namespace

LoginItem::LoginItem(std::string label, Options options) : label_(std::move(label)), options_(std::move(options)) {
    // The bus name matters to exists() in autostart mode, where it is the only sign that the
    // program is running.
    if (options_.busName.empty()) options_.busName = label_;
}

LoginItem::Kind LoginItem::kind() const {
    auto bus = openUserBus();
    return bus && hasOwner(bus.get(), kSystemd) ? Kind::SystemdUnit : Kind::Autostart;
}

std::string LoginItem::itemFile() const {
    return kind() == Kind::SystemdUnit ? configHome() + "/systemd/user/" + unitName()
                                       : configHome() + "/autostart/" + label_ + ".desktop";
}

bool LoginItem::enable(Error* error) {
    // The label becomes part of file names and of the unit and desktop text, so it is checked
    // before either backend writes anything.
    if (!paths::isPlainName(label_) || options_.program.empty() || options_.program[0] != '/') {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22,
                                               "a login item needs a plain label and an absolute program path"));
        return false;
    }
    return kind() == Kind::SystemdUnit ? enableUnit(error) : enableAutostart(error);
}

bool LoginItem::disable(Error* error) {
    if (kind() == Kind::SystemdUnit) return disableUnit(error);
    std::error_code ec;
    // Removing a file that is not there leaves ec clear, so disabling twice succeeds.
    std::filesystem::remove(configHome() + "/autostart/" + label_ + ".desktop", ec);
    if (ec) {
        setError(error, Error::posix(ec.value(), "cannot remove the autostart entry"));
        return false;
    }
    return true;
}

// Tells whether the program is running, not whether it is registered: by the unit's state under
// systemd, otherwise by whether its bus name has an owner.
bool LoginItem::exists() const {
    auto bus = openUserBus();
    if (!bus) return false;
    if (!hasOwner(bus.get(), kSystemd)) return hasOwner(bus.get(), options_.busName);
    const std::string path = unitPath(bus.get(), unitName());
    if (path.empty()) return false;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* state = nullptr;
    const int r = sd_bus_get_property_string(bus.get(), kSystemd, path.c_str(), "org.freedesktop.systemd1.Unit",
                                             "ActiveState", &e, &state);
    sd_bus_error_free(&e);
    const std::string s = r >= 0 && state ? state : "";
    // The property string is allocated for the caller. It stays null on failure, which free
    // accepts.
    free(state);
    // A unit still starting counts as present; "inactive", "failed" and "deactivating" do not.
    return s == "active" || s == "activating";
}

bool LoginItem::enableUnit(Error* error) {
    std::vector<std::string> argv{options_.program};
    argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
    // SuccessExitStatus=1 makes systemd treat exit code 1 as a clean end as well as 0. WantedBy
    // tells EnableUnitFiles which target should pull the unit in at login.
    const std::string unit = "[Unit]\nDescription=" + label_ +
                             "\n\n[Service]\nType=simple\nExecStart=" + unitCommandLine(argv) +
                             "\nRestart=no\nSuccessExitStatus=1\n\n[Install]\nWantedBy=default.target\n";
    if (!writeFileAtomically(configHome() + "/systemd/user/" + unitName(), unit, error)) return false;
    auto bus = openUserBus();
    if (!bus) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 1, "cannot reach the session bus"));
        return false;
    }
    const std::string name = unitName();
    // sd-bus expects a null-terminated array. The entry points into name, which therefore has to
    // outlive the append.
    const char* units[] = {name.c_str(), nullptr};
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &m, kSystemd, kSystemdPath, kManager, "EnableUnitFiles");
    if (r >= 0) r = sd_bus_message_append_strv(m, const_cast<char**>(units));
    // The flags are runtime false, so the links persist across reboots, and force true, so
    // conflicting links are replaced.
    if (r >= 0) r = sd_bus_message_append(m, "bb", 0, 1);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(bus.get(), m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) {
        setError(error, busError(r, &e, "systemd EnableUnitFiles"));
        sd_bus_error_free(&e);
        return false;
    }
    // The manager must reread its unit files before it can start the new text; if Reload fails,
    // StartUnit is not attempted. "replace" lets the job supersede a conflicting queued one.
    return call(bus.get(), "Reload", error, "") &&
           call(bus.get(), "StartUnit", error, "ss", name.c_str(), "replace");
}

bool LoginItem::disableUnit(Error* error) {
    auto bus = openUserBus();
    if (!bus) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 1, "cannot reach the session bus"));
        return false;
    }
    const std::string name = unitName();
    const char* units[] = {name.c_str(), nullptr};
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &m, kSystemd, kSystemdPath, kManager, "DisableUnitFiles");
    if (r >= 0) r = sd_bus_message_append_strv(m, const_cast<char**>(units));
    // Runtime false again, to remove the persistent links that enableUnit() makes.
    if (r >= 0) r = sd_bus_message_append(m, "b", 0);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(bus.get(), m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) {
        setError(error, busError(r, &e, "systemd DisableUnitFiles"));
        sd_bus_error_free(&e);
        return false;
    }
    if (!call(bus.get(), "Reload", error, "")) return false;

    // An agent disabling itself must not be stopped before it exits on its own.
    const std::string path = unitPath(bus.get(), name);
    // A unit that is not loaded has nothing to stop.
    if (path.empty()) return true;
    std::uint32_t mainPid = 0;
    r = sd_bus_get_property_trivial(bus.get(), kSystemd, path.c_str(), "org.freedesktop.systemd1.Service", "MainPID",
                                    &e, 'u', &mainPid);
    sd_bus_error_free(&e);
    char* ownUnit = nullptr;
    // Pid 0 means the calling process. This also catches a helper process inside the unit, whose
    // own pid differs from MainPID.
    const bool insideUnit = sd_pid_get_user_unit(0, &ownUnit) >= 0 && ownUnit && name == ownUnit;
    free(ownUnit);
    if (insideUnit || (r >= 0 && mainPid == static_cast<std::uint32_t>(::getpid()))) return true;
    return call(bus.get(), "StopUnit", error, "ss", name.c_str(), "replace");
}

bool LoginItem::enableAutostart(Error* error) {
    std::vector<std::string> argv{options_.program};
    argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
    // Two layers of escaping: execLine() produces the command line, then escapeDesktopValue()
    // wraps it as a value. A reader undoes them in reverse, so the order must stay.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + escapeDesktopValue(label_) +
                              "\nExec=" + escapeDesktopValue(execLine(argv)) +
                              "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    if (!writeFileAtomically(configHome() + "/autostart/" + label_ + ".desktop", entry, error)) return false;
    // Start it now, as the session would at the next login.
    return spawnDetached(argv, error);
}

}  // namespace platform::system
