// The system's version from os-release and debian_version.
#include "common-lib/WZTOSVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <tuple>

namespace {

// Builds the system version and its readable name from small text files under an optional root
// folder. Text flows from readSmallFile through osRelease, which splits it into fields with
// unquote, and then to parseVersion for the numbers. VERSION_ID decides first, and debian_version
// fills in what it leaves open. Nothing is cached, so each public call reads the files again.
constexpr std::size_t kMaxFileSize = 64 * 1024;

std::string root() {
    // Unset or relative values give an empty prefix, so the paths stay absolute. "/tmp/x//"
    // becomes "/tmp/x", and "/" becomes empty because the callers append paths that begin with a
    // slash.
    const char* r = std::getenv("ORVANE_ROOT");
    if (!r || r[0] != '/') return {};
    std::string s(r);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s == "/" ? std::string() : s;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test then
    // turns such files away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxFileSize) {
            bytes.resize(kMaxFileSize);  // the fields that matter come first; the rest is ignored
            break;
        }
    }
    ::close(fd);
    return bytes;
}

// One value of os-release: shell-like, optionally in double quotes (with \" \\ \$ \` escapes)
// or single quotes. An unterminated quote takes the rest of the line.
std::string unquote(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    // This return must come before the front() calls below, which need at least one character.
    if (v.empty()) return {};
    std::string out;
    if (v.front() == '"') {
        for (std::size_t i = 1; i < v.size(); ++i) {
            const char c = v[i];
            if (c == '"') break;
            // A backslash before any other character is kept as text: \n stays two characters,
            // while \$ gives a plain $.
            if (c == '\\' && i + 1 < v.size() && std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos)
                out += v[++i];
            else
                out += c;
        }
        return out;
    }
    if (v.front() == '\'') {
        const std::size_t end = v.find('\'', 1);
        // For 'ab' the closing quote is at index 3, so the length is 3 - 1 = 2.
        return std::string(v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    }
    return std::string(v);
}

std::map<std::string, std::string> osRelease() {
    const std::string r = root();
    std::optional<std::string> text = readSmallFile(r + "/etc/os-release");
    // The second path is tried when the first can't be opened or isn't a regular file. An empty
    // first file still counts as read.
    if (!text) text = readSmallFile(r + "/usr/lib/os-release");
    std::map<std::string, std::string> fields;
    if (!text) return fields;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Moves on before the checks below, because their continue would otherwise meet the same
        // line forever.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string key(line.substr(0, eq));
        fields[std::move(key)] = unquote(line.substr(eq + 1));  // as in a shell, a later line wins
    }
    return fields;
}

// Leading decimal digits as a number (at most 9 of them); nothing when there are none.
std::optional<long> leadingNumber(std::string_view& s) {
    std::size_t i = 0;
    long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the ninth are consumed but not counted, so value can't overflow a 32-bit
        // long and the caller still finds the dot after them.
        if (i < 9) value = value * 10 + (s[i] - '0');
        ++i;
    }
    if (i == 0) return std::nullopt;
    s.remove_prefix(i);
    return value;
}

// "12", "12.5", "12.5.1": major and, when present, minor.
std::pair<std::optional<long>, std::optional<long>> parseVersion(std::string_view s) {
    auto major = leadingNumber(s);
    if (!major) return {std::nullopt, std::nullopt};
    if (s.empty() || s.front() != '.') return {major, std::nullopt};
    s.remove_prefix(1);
    return {major, leadingNumber(s)};
}

}  // namespace

WZTOperatingSystemVersion com_orvane_ch_operatingSystemVersion() {
    WZTOperatingSystemVersion version;
    const auto fields = osRelease();
    std::optional<long> major, minor;
    if (auto it = fields.find("VERSION_ID"); it != fields.end()) std::tie(major, minor) = parseVersion(it->second);

    std::optional<std::string> debian = readSmallFile(root() + "/etc/debian_version");
    if (debian) {
        // The minor number is borrowed only when both files agree on the major one: VERSION_ID
        // "12" with "12.5" gives 12.5, but "22" with "12.5" gives 22.0. A text without leading
        // digits, such as "trixie/sid", adds nothing.
        const auto [dMajor, dMinor] = parseVersion(debian->substr(0, debian->find('\n')));
        if (!major) major = dMajor;
        if (!minor && dMajor && dMajor == major) minor = dMinor;
    }
    version.majorVersion = major.value_or(0);
    version.minorVersion = major ? minor.value_or(0) : 0;
    return version;
}

// An absent or empty PRETTY_NAME gives nullopt, so a returned string has at least one character.
std::optional<std::string> WZTOSVersionHumanReadableString() {
    const auto fields = osRelease();
    auto it = fields.find("PRETTY_NAME");
    if (it == fields.end() || it->second.empty()) return std::nullopt;
    return it->second;
}
