// platform::paths: environment-driven mapping of the suite's folders.
#include "platform/foundation/Paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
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

// Only an absolute ORVANE_ROOT counts. Trailing slashes go and a bare "/" becomes empty, since
// callers append paths that begin with a slash: "/srv/t/" gives "/srv/t", and then
// "/srv/t/etc/orvane".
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

// A folder configured as an absolute path is used as it is, and the prefix is ignored.
std::string joinPrefix(const std::string& prefix, const char* rel) {
    if (rel[0] == '/') return rel;
    return prefix + "/" + rel;
}

// Pairs a logical folder with a function rather than a string, so the real folder is worked out at
// lookup time and follows environment changes although the table is built once.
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
    // pw_dir points into buf, so it is copied into the returned string before buf goes. A failed
    // lookup or a missing entry gives "/".
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string userPreferences() { return xdg("XDG_CONFIG_HOME", ".config") + "/orvane"; }
// With XDG_STATE_HOME unset and HOME=/home/u this is /home/u/.local/state/orvane/Logs.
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

namespace {

// The file this code was loaded from: the library holding it, or the program it is linked into.
std::filesystem::path codeFile() {
    // Looks up an address inside this code, which names the shared library when it lives in one. A
    // relative name is not used, since it depends on the folder the process started in;
    // /proc/self/exe is read instead.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&installPrefix), &info) && info.dli_fname && info.dli_fname[0] == '/') {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return resolved;
    }
    char exe[PATH_MAX];
    // readlink adds no NUL, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    return exe;
}

// The prefix the running code belongs to, so an installation moved elsewhere (DESTDIR,
// --prefix) and a build tree find their own data: <P>/<libexec>/x and <P>/bin/x give P; code
// under a build tree (a folder holding CMakeCache.txt, which mirrors share/orvane) gives
// that folder. Empty when neither applies.
std::string prefixOfCode() {
    const std::filesystem::path file = codeFile();
    if (file.empty()) return {};
    const std::string dir = file.parent_path().string();
    const std::string libexec = ORVANE_INSTALL_LIBEXEC;
    // The size test demands a non-empty prefix before the matched tail. With libexec "lib/orvane",
    // the folder "/opt/o/lib/orvane" has 17 characters, the tail takes 11, and the first 6,
    // "/opt/o", are returned.
    if (!libexec.empty() && libexec[0] != '/' && dir.size() > libexec.size() + 1 &&
        dir.compare(dir.size() - libexec.size() - 1, std::string::npos, "/" + libexec) == 0)
        return dir.substr(0, dir.size() - libexec.size() - 1);
    if (file.parent_path().filename() == "bin") return file.parent_path().parent_path().string();
    std::error_code ec;
    for (std::filesystem::path p = file.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (std::filesystem::exists(p / "CMakeCache.txt", ec)) return p.string();
    return {};
}

}  // namespace

// ORVANE_PREFIX comes first, then the prefix found from the code's location, then the compiled-in
// default. The variable is read on each call, while the search from the code runs at most once.
std::string installPrefix() {
    const std::string given = env("ORVANE_PREFIX");
    std::string p;
    if (!given.empty()) {
        // Resolved once per value: a prefix reached through a symbolic link names its real folder,
        // so everything below it opens without following links. A relative prefix is taken from
        // the current folder, as a shell would.
        static std::mutex lock;
        static std::string lastGiven, lastResolved;
        std::lock_guard hold(lock);
        // A relative value stays bound to the current folder of the call that resolved it; a later
        // chdir() changes nothing until the variable itself changes.
        if (given != lastGiven) {
            std::error_code ec;
            std::filesystem::path resolved = std::filesystem::canonical(given, ec);
            // canonical() fails for a path that does not exist, so such a prefix is only made
            // absolute and normalised, with links left unresolved.
            if (ec) {
                const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
                resolved = ec ? std::filesystem::path() : absolute.lexically_normal();
            }
            lastGiven = given;
            lastResolved = resolved.string();
        }
        p = lastResolved;
    }
    if (p.empty()) {
        static const std::string fromCode = prefixOfCode();
        p = fromCode.empty() ? std::string(ORVANE_INSTALL_PREFIX) : fromCode;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string libexec() { return joinPrefix(installPrefix(), ORVANE_INSTALL_LIBEXEC); }
std::string bundles() { return libexec(); }
std::string data() { return joinPrefix(installPrefix(), ORVANE_INSTALL_DATA); }

// The longest matching row wins, so row order does not matter. "~/Library/Logs/a.log" matches both
// "~" and "~/Library/Logs"; the 14-character row is used and "/a.log" is appended to userLogs(). A
// path with no matching row comes back unchanged.
std::string map(std::string_view logicalPath) {
    const Row* best = nullptr;
    std::size_t bestLen = 0;
    for (const Row& row : rows()) {
        const std::string_view r = row.logical;
        if (logicalPath.substr(0, r.size()) != r) continue;
        // A match must end at a folder boundary: "~/Library/LogsOld" is not under "~/Library/Logs"
        // and falls to the "~" row.
        if (logicalPath.size() > r.size() && logicalPath[r.size()] != '/') continue;
        if (r.size() > bestLen) {
            best = &row;
            bestLen = r.size();
        }
    }
    if (!best) return std::string(logicalPath);
    return best->linux() + std::string(logicalPath.substr(bestLen));
}

// The last two rows carry labels, not logical paths, so map() does not know them.
std::vector<std::pair<std::string, std::string>> table() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& row : rows()) out.emplace_back(row.logical, row.linux());
    out.emplace_back("installed programs and bundles", libexec());
    out.emplace_back("installed resources", data());
    return out;
}

// Accepts a single path component that names an entry in its folder, not the folder itself or its
// parent. A NUL is refused because C file calls would stop reading the name there.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace platform::paths
