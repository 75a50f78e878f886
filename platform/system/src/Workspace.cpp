// Workspace: launch requests over the session bus, xdg-open for other URLs, desktop entries.
#include "platform/system/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "BusSource.h"
#include "Spawn.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/LaunchRequest.h"
#include "platform/system/DesktopEntry.h"

namespace platform::system {
namespace {

// Opens URLs and starts applications by the route that fits the target. openURL hands the suite's
// own schemes to the owning program over the bus and passes other URLs to xdg-open.
// launchApplication runs an absolute path directly, or resolves a desktop entry that is then
// activated over D-Bus or expanded into an argument list and spawned. A true result from a spawn
// says that the program was started, not that it succeeded.
constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

Error workspaceError(std::string text) {
    return Error::withDescription(std::string(kPlatformErrorDomain), 22, std::move(text));
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the ":".
std::string schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A path such as "/tmp/a:b" also has a colon, but is refused here because it does not begin
    // with a letter.
    if (!alpha(url[0])) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};

std::string fileURI(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, because a negative char would index outside kHex for bytes above 127.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string Workspace::busNameForScheme(std::string_view scheme) {
    // The suite's launch URLs and the programs that own them.
    if (scheme == kAlertsURLScheme) return std::string(kAlertsProgram);
    if (scheme == kUtilityURLScheme) return std::string(kUtilityProgram);
    return {};
}

std::vector<std::string> Workspace::suitePrograms() {
    return {std::string(kAlertsProgram), std::string(kEmailAlertsProgram), std::string(kUtilityProgram)};
}

// Follows the desktop entry convention for activation: "org.example.My-App" becomes
// "/org/example/My_App", as object paths allow no "-".
std::string Workspace::objectPathForBusName(std::string_view busName) {
    std::string path = "/";
    for (char c : busName) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

bool Workspace::openURL(const std::string& url, Error* error) {
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) {
        setError(error, workspaceError("\"" + url + "\" is not an absolute URL"));
        return false;
    }
    const std::string busName = busNameForScheme(scheme);
    // The scheme check means the URL starts with a letter, so xdg-open cannot take it for an
    // option.
    if (busName.empty()) return spawnDetached({kXdgOpen, url}, error);
    // The bus starts the program through its activation file when nobody owns the name.
    Error e;
    if (LaunchRequestClient::openURL(busName, url, &e)) return true;
    // Built before the set below replaces the description it quotes; the rest of the error is
    // passed on as it came.
    const std::string text = "cannot hand the " + scheme + " URL to " + busName + ": " + e.localizedDescription();
    e.userInfo().set(std::string(kErrorDescriptionKey), text);
    setError(error, std::move(e));
    return false;
}

std::string Workspace::desktopEntryPath(const std::string& desktopId) {
    if (!paths::isPlainName(desktopId)) return {};
    std::vector<std::string> roots;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset. The user's directory comes first, so its entry
    // wins over a system entry with the same id.
    roots.push_back(dataHome && dataHome[0] == '/' ? dataHome : paths::home() + "/.local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        // For the last part find returns npos, which is clamped to the size; start then passes the
        // size and the loop ends. "/a::b" adds "/a" and drops the empty part and the relative "b".
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') roots.push_back(dir);
        start = end + 1;
    }
    for (const auto& root : roots) {
        const std::string candidate = root + "/applications/" + desktopId;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return {};
}

bool Workspace::launchApplication(const std::string& pathOrDesktopId, const std::vector<std::string>& documents,
                                  Error* error) {
    // The name must be longer than the suffix, so a bare ".desktop" falls through to the path
    // check and is refused.
    const bool isEntry = pathOrDesktopId.size() > 8 &&
                         pathOrDesktopId.compare(pathOrDesktopId.size() - 8, 8, ".desktop") == 0;
    if (!isEntry) {
        if (pathOrDesktopId.empty() || pathOrDesktopId[0] != '/') {
            setError(error, workspaceError("an application is an absolute path or a desktop id"));
            return false;
        }
        std::vector<std::string> argv{pathOrDesktopId};
        argv.insert(argv.end(), documents.begin(), documents.end());
        return spawnDetached(argv, error);
    }
    const std::string path = pathOrDesktopId[0] == '/' ? pathOrDesktopId : desktopEntryPath(pathOrDesktopId);
    if (path.empty()) {
        setError(error, workspaceError("no desktop entry " + pathOrDesktopId));
        return false;
    }
    auto entry = readDesktopEntry(path, error);
    if (!entry) return false;
    if (entry->dbusActivatable) {
        const std::string file = path.substr(path.rfind('/') + 1);
        // Both ways to get path keep the ".desktop" ending, so cutting eight characters is in
        // range: "org.example.App.desktop" gives "org.example.App".
        const std::string busName = file.substr(0, file.size() - 8);
        sd_bus* raw = nullptr;
        if (const int r = sd_bus_open_user(&raw); r < 0) {
            setError(error, busError(r, nullptr, "cannot reach the session bus"));
            return false;
        }
        std::unique_ptr<sd_bus, BusDeleter> bus(raw);
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &m, busName.c_str(), objectPathForBusName(busName).c_str(),
                                               "org.freedesktop.Application", documents.empty() ? "Activate" : "Open");
        // Lets the bus start the program when nobody owns the name yet.
        if (r >= 0) r = sd_bus_message_set_auto_start(m, 1);
        if (r >= 0 && !documents.empty()) {
            // Open takes an array of URIs before the platform data, while Activate takes the
            // platform data alone. r carries the first failure past the remaining steps to the
            // single cleanup below.
            r = sd_bus_message_open_container(m, 'a', "s");
            for (const auto& d : documents) {
                if (r >= 0) r = sd_bus_message_append(m, "s", fileURI(d).c_str());
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        // The platform data is an empty dictionary; the 0 is its entry count.
        if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // A timeout of 0 selects sd-bus's default. The call blocks until the program answers, so
        // its refusal is reported too.
        if (r >= 0) r = sd_bus_call(bus.get(), m, 0, &e, nullptr);
        sd_bus_message_unref(m);
        if (r < 0) setError(error, busError(r, &e, "cannot activate " + busName));
        sd_bus_error_free(&e);
        return r >= 0;
    }
    auto argv = expandExec(entry->exec, documents, entry->name, path, error);
    if (!argv) return false;
    return spawnDetached(*argv, error);
}

}  // namespace platform::system
