// Processes from /proc: status for the uid, exe for the program, cmdline for the arguments.
#include "platform/system/ProcessList.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform::process {
namespace {

// Builds a snapshot of running processes by walking the numeric directories in /proc and reading
// each one's status, exe link and cmdline through the helpers. isProgramRunning searches such a
// snapshot by uid and exact path. The user name and free space queries stand apart and ask the
// password database and statvfs. Nothing is kept between calls, so each search reads /proc afresh.
std::optional<uid_t> realUid(const std::string& dir) {
    std::ifstream in(dir + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line lists the real, effective, saved and filesystem ids; strtoul stops after the
        // first, so "Uid:\t1000\t0" gives 1000.
        if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
    }
    return std::nullopt;
}

std::string exe(const std::string& dir) {
    char buffer[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer);
    // readlink adds no terminator, hence the explicit length. A full buffer may hold a cut path,
    // so it gives an empty string, as an unreadable link does.
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

std::vector<std::string> cmdline(const std::string& dir) {
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b"; an unterminated tail
        // is still kept.
        argv.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return argv;
}

}  // namespace

std::vector<ProcessInfo> list() {
    std::vector<ProcessInfo> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // "self" parses as 0 and "12x" leaves end on the x, so both are skipped.
        if (pid <= 0 || *end != '\0') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        auto uid = realUid(dir);
        if (!uid) continue;  // ended meanwhile
        out.push_back({static_cast<pid_t>(pid), *uid, exe(dir), cmdline(dir)});
    }
    ::closedir(proc);
    return out;
}

bool isProgramRunning(const std::string& path, uid_t uid) {
    if (path.empty() || path[0] != '/') return false;
    for (const auto& p : list()) {
        if (p.uid == uid && p.executable == path) return true;
    }
    return false;
}

std::string userName() {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A missing entry returns 0 with a null result, so both are checked. The name points into
    // buffer and is copied out on return.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result) return {};
    return result->pw_name;
}

std::optional<std::uint64_t> availableSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes open to unprivileged users; it is widened before
    // the multiplication.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace platform::process
