// platform::paths: environment-driven mapping of the suite's folders.
#include "platform/foundation/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef ORVANE_INSTALL_PREFIX
#define ORVANE_INSTALL_PREFIX "/usr/local"
#endif
#ifndef ORVANE_INSTALL_LIBEXEC
#define ORVANE_INSTALL_LIBEXEC "lib/orvane"
#endif
#ifndef ORVANE_INSTALL_DATA
#define ORVANE_INSTALL_DATA "share/orvane"
#endif

namespace platform::paths {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string root() {
    std::string r = env("ORVANE_ROOT");
    if (r.empty() || r[0] != '/') return {};
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r == "/" ? std::string() : r;
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under HOME.
std::string xdg(const char* name, const char* fallback) {
    std::string v = env(name);
    if (!v.empty() && v[0] == '/') return v;
    return home() + "/" + fallback;
}

std::string joinPrefix(const std::string& prefix, const char* rel) {
    if (rel[0] == '/') return rel;
    return prefix + "/" + rel;
}

struct Row {
    const char* logical;
    std::string (*linux)();
};

const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {"~/Library/Preferences", userPreferences},
        {"~/Library/Logs", userLogs},
        {"~/Library/Caches", userCaches},
        {"~/Library/Application Support", userApplicationSupport},
        {"~", home},
        {"/Library/Logs", systemLogs},
        {"/Library/Caches", localCaches},
        {"/Library/Application Support", systemApplicationSupport},
        {"/Library/Preferences", systemPreferences},
        {"/Users/Shared", usersShared},
        {"/var/log/orvaneio", orvaneioLogs},
    };
    return r;
}

}  // namespace

std::string home() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string userPreferences() { return xdg("XDG_CONFIG_HOME", ".config") + "/orvane"; }
std::string userLogs() { return xdg("XDG_STATE_HOME", ".local/state") + "/orvane/Logs"; }
std::string userCaches() { return xdg("XDG_CACHE_HOME", ".cache") + "/orvane"; }
std::string userApplicationSupport() { return xdg("XDG_DATA_HOME", ".local/share") + "/orvane"; }
std::string systemLogs() { return root() + "/var/log/orvane"; }
std::string localCaches() { return root() + "/var/cache/orvane"; }
std::string systemApplicationSupport() { return root() + "/var/lib/orvane"; }
std::string systemPreferences() { return root() + "/etc/orvane"; }
std::string usersShared() { return root() + "/var/lib/orvane/Shared"; }
std::string orvaneioLogs() { return root() + "/var/log/orvaneio"; }

std::string userPreferencesFile(std::string_view domain) {
    return userPreferences() + "/" + std::string(domain) + ".plist";
}

std::string installPrefix() {
    std::string p = env("ORVANE_PREFIX");
    if (p.empty() || p[0] != '/') p = ORVANE_INSTALL_PREFIX;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string libexec() { return joinPrefix(installPrefix(), ORVANE_INSTALL_LIBEXEC); }
std::string bundles() { return libexec(); }
std::string data() { return joinPrefix(installPrefix(), ORVANE_INSTALL_DATA); }

std::string map(std::string_view logicalPath) {
    const Row* best = nullptr;
    std::size_t bestLen = 0;
    for (const Row& row : rows()) {
        const std::string_view r = row.logical;
        if (logicalPath.substr(0, r.size()) != r) continue;
        if (logicalPath.size() > r.size() && logicalPath[r.size()] != '/') continue;
        if (r.size() > bestLen) {
            best = &row;
            bestLen = r.size();
        }
    }
    if (!best) return std::string(logicalPath);
    return best->linux() + std::string(logicalPath.substr(bestLen));
}

std::vector<std::pair<std::string, std::string>> table() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& row : rows()) out.emplace_back(row.logical, row.linux());
    out.emplace_back("installed programs and bundles", libexec());
    out.emplace_back("installed resources", data());
    return out;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace platform::paths
