/*
 * Writes levelled log records to a file, with one live logger per path in the process. The
 * ADMLogger factories forward to ADMLoggerImp, whose makeShared finds or creates the logger in the
 * shared LogState map; the map holds weak references, so callers or the default logger keep it
 * alive. A record passes the level filter, is formatted, and is appended under writeLock_ after an
 * oversized file has been cut down. The log folder and the fallback level are looked up once and
 * stay fixed for the process.
 */
#include "core/foundation/ADMLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <limits>
#include <map>

#include "DMText.h"
#include "core/foundation/ADMConsoleLogger.h"
#include "core/foundation/ADMLoggerPool.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"

namespace {

struct LevelEntry {
    std::string_view name;
    std::int64_t value;
    std::string_view prefix;  // empty: none
};

constexpr std::array<LevelEntry, 6> kLevels{{
    {"debug2", 6, "T "},
    {"debug", 5, "D "},
    {"errors", 4, "E "},
    {"warnings", 3, "W "},
    {"info", 2, "I "},
    {"nolog", 1, ""},
}};

constexpr std::string_view kBanner =
    "=================================================================\n"
    "=========================== TRUNCATED ===========================\n"
    "=================================================================\n";

// Process-wide state of the log. Leaked on purpose: threads may log during exit.
struct LogState {
    // Recursive because defaultLogger() holds it while create() reaches makeShared(), which locks
    // it again on the same thread.
    std::recursive_mutex lock;  // guards loggers and defaultLogger
    std::map<std::string, std::weak_ptr<ADMLoggerImp>> loggers;  // path -> logger, not owning
    std::shared_ptr<ADMLoggerImp> defaultLogger;
};

LogState& state() {
    static auto* s = new LogState;
    return *s;
}

bool isUsableFolder(const std::string& path) {
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return access(path.c_str(), R_OK | W_OK) == 0;
}

std::string processName() {
    const char* name = program_invocation_short_name;
    return name && *name ? std::string(name) : std::string("unknown");
}

}  // namespace

// ---- ADMLogger (front) ----

ADMLogger::~ADMLogger() = default;

std::shared_ptr<ADMLogger> ADMLogger::create() { return ADMLoggerImp::create(); }
std::shared_ptr<ADMLogger> ADMLogger::createWithLogLevel(std::optional<std::string> level) {
    return ADMLoggerImp::createWithLogLevel(std::move(level));
}
std::shared_ptr<ADMLogger> ADMLogger::createWithLogLevel(std::optional<std::string> level,
                                                         std::optional<std::string> logFile) {
    return ADMLoggerImp::createWithLogLevel(std::move(level), std::move(logFile));
}
std::shared_ptr<ADMLogger> ADMLogger::createWithLogLevelFileHandle(std::optional<std::string> level, int fd) {
    return ADMLoggerImp::createWithLogLevelFileHandle(std::move(level), fd);
}

void ADMLogger::startLogging() {}
void ADMLogger::endLogging() {}
void ADMLogger::printWithLevel(std::string_view, std::string_view, const std::vector<platform::Value>&) {}

// ---- ADMLoggerImp ----

ADMLoggerImp::ADMLoggerImp(std::optional<std::string> level, int fd, std::string path)
    : level_(std::move(level)), fd_(fd), path_(std::move(path)) {}

// This object's weak entry has already expired when the destructor runs, which is how it is told
// from a live successor's. The descriptor is closed here even if it came from
// createWithLogLevelFileHandle.
ADMLoggerImp::~ADMLoggerImp() {
    if (!path_.empty()) {
        auto& s = state();
        std::lock_guard lock(s.lock);
        auto it = s.loggers.find(path_);
        // The entry may already belong to a newer logger of the same path.
        if (it != s.loggers.end() && it->second.expired()) s.loggers.erase(it);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<ADMLoggerImp> ADMLoggerImp::create() { return makeShared(std::nullopt, std::nullopt); }
std::shared_ptr<ADMLoggerImp> ADMLoggerImp::createWithLogLevel(std::optional<std::string> level) {
    return makeShared(std::move(level), std::nullopt);
}
std::shared_ptr<ADMLoggerImp> ADMLoggerImp::createWithLogLevel(std::optional<std::string> level,
                                                               std::optional<std::string> logFile) {
    return makeShared(std::move(level), std::move(logFile));
}

// Takes ownership of fd: the destructor closes it, so the caller must not. The empty path keeps
// this logger out of the shared map, so each call with a valid fd builds a new one.
std::shared_ptr<ADMLoggerImp> ADMLoggerImp::createWithLogLevelFileHandle(std::optional<std::string> level, int fd) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<ADMLoggerImp>(new ADMLoggerImp(std::move(level), fd, std::string()));
}

// Returns the live logger of the path if there is one, and then the level argument has no effect.
// Without logFile, a process named "app" gets KPW_app.log in the log folder. Null comes back when
// no folder is usable or the file cannot be opened. The lock spans lookup and insertion, so two
// threads cannot both create a logger for one path.
std::shared_ptr<ADMLoggerImp> ADMLoggerImp::makeShared(std::optional<std::string> level,
                                                       std::optional<std::string> logFile) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    std::string path;
    if (logFile) {
        path = *logFile;
    } else if (auto folder = loggingDirectory()) {
        path = *folder + "/" + platform::formatText("KPW_%@.log", {processName()});
    }
    if (path.empty()) return nullptr;
    if (auto it = s.loggers.find(path); it != s.loggers.end()) {
        if (auto existing = it->second.lock()) return existing;
    }
    const int fd = createLogFileIfNeeded(path);
    if (fd < 0) return nullptr;
    std::shared_ptr<ADMLoggerImp> logger(new ADMLoggerImp(std::move(level), fd, path));
    ADMConsoleLogger::logMessage(platform::formatText("See the KPW log at:\n%@", {path}));
    s.loggers[path] = logger;
    return logger;
}

// The pool is per thread, so endLogging() must run on the thread that called this, once for each
// start.
void ADMLoggerImp::startLogging() {
    ADMLoggerPool::addLogger(std::static_pointer_cast<ADMLogger>(shared_from_this()));
}

void ADMLoggerImp::endLogging() { ADMLoggerPool::removeLogger(this); }

// A level set on the logger wins; otherwise the level file decides, and without a known name there
// nothing is written. An empty or unknown record level counts as the maximum, so it passes only
// when the logger's own level name is unknown too.
void ADMLoggerImp::printWithLevel(std::string_view level, std::string_view format,
                                  const std::vector<platform::Value>& args) {
    const std::int64_t m = levelValueFromString(level.empty() ? std::nullopt : std::optional(level));
    std::int64_t t;
    if (level_) {
        t = levelValueFromString(*level_);  // a name outside the table writes everything
    } else {
        const auto fileLevel = environmentLogLevel();
        if (!fileLevel) return;
        t = levelValueFromString(*fileLevel);
        if (t == std::numeric_limits<std::int64_t>::max()) return;
    }
    // A record is written when its value does not exceed the threshold: at "debug" (5), "debug2"
    // (6) is dropped and "info" (2) is written.
    if (static_cast<std::uint64_t>(t) < static_cast<std::uint64_t>(m)) return;

    std::string message;
    try {
        message = platform::formatText(format, args);
    } catch (...) {
        return;
    }
    if (message.empty() || !dmtext::isValidUTF8(message)) return;

    std::string record;
    const auto prefix = infoPrefixFromString(level.empty() ? std::nullopt : std::optional(level));
    if (prefix) {
        record.append(*prefix).append(" ");
    }
    record.append("[").append(dmtext::localTimeWithMillis("%Y%m%dT%H:%M:%S")).append("] ").append(message).append("\n");

    // One lock covers the cut and the append, so a record from another thread using this logger
    // cannot land between them and be erased.
    std::lock_guard lock(writeLock_);
    truncateLocked();
    platform::writeAll(fd_, record);  // a failed write is dropped: logging never reports
}

void ADMLoggerImp::truncateIfNeeded() {
    std::lock_guard lock(writeLock_);
    truncateLocked();
}

// The caller must hold writeLock_. Replaces an oversized regular file with the banner and the
// whole lines of its second half; pipes and devices are left alone. For 1001 bytes, size / 2 is
// 500, so 501 bytes are read from offset 500.
void ADMLoggerImp::truncateLocked() {
    struct stat st{};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= kKPWLogFileSizeLimit) return;

    // Read the second half through the same open file, so a path swapped meanwhile
    // cannot redirect what is kept.
    std::string tail;
    try {
        tail.resize(size - size / 2);
    } catch (...) {
        return;
    }
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = pread(fd_, tail.data() + got, tail.size() - got, static_cast<off_t>(size / 2 + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    // Keep whole lines only: from the first line feed on; without one, nothing is kept.
    const auto nl = tail.find('\n');
    // The cut can fall inside a line, so the first piece goes: a tail of "lo\nnext\n" keeps
    // "next\n".
    const std::string_view kept = nl == std::string::npos ? std::string_view() : std::string_view(tail).substr(nl + 1);
    // Must come after the read, since the tail in memory is then the only copy of those records.
    if (ftruncate(fd_, 0) != 0) return;
    if (platform::writeAll(fd_, kBanner)) platform::writeAll(fd_, kept);
}

// A failed creation is not remembered: the pointer stays null and the next call tries again.
std::shared_ptr<ADMLoggerImp> ADMLoggerImp::defaultLogger() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (!s.defaultLogger) s.defaultLogger = create();
    return s.defaultLogger;
}

// The first candidate that can be read and written wins. The answer is kept even when there is
// none, so a folder created later is not noticed.
std::optional<std::string> ADMLoggerImp::loggingDirectory() {
    static std::once_flag once;
    static std::optional<std::string>* folder = nullptr;
    std::call_once(once, [] {
        folder = new std::optional<std::string>;
        for (const std::string& candidate : {platform::paths::orvaneioLogs(), platform::paths::userLogs()}) {
            if (isUsableFolder(candidate)) {
                *folder = candidate;
                break;
            }
        }
    });
    return *folder;
}

// Reads the level file once, so edits count only from the next process start. The result is empty
// if the file is missing, not regular, over 4096 bytes or not valid UTF-8.
std::optional<std::string> ADMLoggerImp::environmentLogLevel() {
    static std::once_flag once;
    static std::optional<std::string>* level = nullptr;
    std::call_once(once, [] {
        level = new std::optional<std::string>;
        const auto folder = loggingDirectory();
        if (!folder) return;
        const std::string path = *folder + "/" + std::string(kKPWLogLevelFileName);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat st{};
        // A level name is a word; anything large is not a level file.
        constexpr std::size_t kMaxLevelFile = 4096;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxLevelFile) {
            ::close(fd);
            return;
        }
        std::string content(kMaxLevelFile, '\0');
        std::size_t got = 0;
        while (got < content.size()) {
            const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        content.resize(got);
        if (!dmtext::isValidUTF8(content)) return;
        *level = std::string(dmtext::trimSpace(content));
    });
    return *level;
}

// O_RDWR is needed because truncateLocked() reads old records back through this descriptor, and
// O_APPEND makes the writes after its ftruncate start at the new end. O_NOFOLLOW refuses a
// symbolic link as the last path component.
int ADMLoggerImp::createLogFileIfNeeded(const std::string& path) {
    if (path.empty()) return -1;
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is
    // refused by the type check below anyway.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::int64_t ADMLoggerImp::levelValueFromString(std::optional<std::string_view> level) {
    if (level) {
        for (const auto& e : kLevels) {
            if (e.name == *level) return e.value;
        }
    }
    return std::numeric_limits<std::int64_t>::max();
}

// "nolog" and unknown names both give no prefix, so such a record starts with its timestamp.
std::optional<std::string_view> ADMLoggerImp::infoPrefixFromString(std::optional<std::string_view> level) {
    if (level) {
        for (const auto& e : kLevels) {
            if (e.name == *level) return e.prefix.empty() ? std::nullopt : std::optional(e.prefix);
        }
    }
    return std::nullopt;
}
