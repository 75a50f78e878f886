// ADMLogger (the public front of Core's loggers) and ADMLoggerImp (the file logger).
//
// Contract:
// - A logger writes one line per record: prefix, blank, "[" local time "]", blank,
//   message, line feed ("%@ [%@] %@\n"); the time is "%Y%m%dT%H:%M:%S.%F" with
//   three digits of milliseconds. Records of concurrent threads never interleave.
// - Loggers of a path are shared: while one lives, every creation request for its
//   path returns it (with the first request's level). A logger leaves the registry
//   when it is destroyed.
// - A logger with its own level name ignores the level file; a name outside the
//   level table writes everything. Without a level name it follows the level file;
//   an absent or unknown content writes nothing.
// - Before every record, a file over 104,857,600 bytes is cut to its second half,
//   from the first line feed there on, behind a three-line "TRUNCATED" banner.
// - Log files are opened with O_NOFOLLOW: a symbolic link (or anything not a regular
//   file) at the path is refused and no logger is made.
// - All methods may be called from any thread, except startLogging/endLogging,
//   which change the calling thread's logger stack and must pair on one thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ADMBaseObject.h"
#include "platform/foundation/Value.h"

// The limit above which a log file is cut to its second half.
inline constexpr std::uint64_t kKPWLogFileSizeLimit = 104857600;

class ADMLoggerImp;

class ADMLogger : public ADMBaseObject {
public:
    ~ADMLogger() override;

    // The factories hand out the file logger (ADMLoggerImp); empty on failure.
    // level: a level name, or nullopt to follow the level file.
    [[nodiscard]] static std::shared_ptr<ADMLogger> create();
    [[nodiscard]] static std::shared_ptr<ADMLogger> createWithLogLevel(std::optional<std::string> level);
    // logFile: an explicit path, or nullopt for "KPW_<process>.log" in the log folder.
    [[nodiscard]] static std::shared_ptr<ADMLogger> createWithLogLevel(std::optional<std::string> level,
                                                                      std::optional<std::string> logFile);
    // fd: an open descriptor the logger takes over (closes on destruction); -1 gives none.
    [[nodiscard]] static std::shared_ptr<ADMLogger> createWithLogLevelFileHandle(std::optional<std::string> level,
                                                                                int fd);

    // The front does nothing; ADMLoggerImp pushes/pops itself on the calling thread's stack.
    virtual void startLogging();
    virtual void endLogging();
    // Filters and writes one record; the front writes nothing.
    virtual void printWithLevel(std::string_view level, std::string_view format,
                                const std::vector<platform::Value>& args);

protected:
    ADMLogger() = default;
};

class ADMLoggerImp : public ADMLogger {
public:
    ~ADMLoggerImp() override;

    // Same as ADMLogger's factories, typed.
    [[nodiscard]] static std::shared_ptr<ADMLoggerImp> create();
    [[nodiscard]] static std::shared_ptr<ADMLoggerImp> createWithLogLevel(std::optional<std::string> level);
    [[nodiscard]] static std::shared_ptr<ADMLoggerImp> createWithLogLevel(std::optional<std::string> level,
                                                                         std::optional<std::string> logFile);
    [[nodiscard]] static std::shared_ptr<ADMLoggerImp> createWithLogLevelFileHandle(std::optional<std::string> level,
                                                                                   int fd);

    void startLogging() override;
    void endLogging() override;
    void printWithLevel(std::string_view level, std::string_view format,
                        const std::vector<platform::Value>& args) override;
    // Cuts the file when it has grown past kKPWLogFileSizeLimit; failures are dropped.
    void truncateIfNeeded();

    const std::optional<std::string>& levelName() const { return level_; }
    // Empty for a logger made over a file handle.
    const std::string& logFilePath() const { return path_; }

    // The process's default logger (no level, default path), made on first call;
    // empty while it cannot be made (the next call tries again).
    static std::shared_ptr<ADMLoggerImp> defaultLogger();
    // The first readable and writable of "/var/log/orvaneio" and "~/Library/Logs"
    // (through platform::paths), fixed at first call; nullopt when neither qualifies.
    static std::optional<std::string> loggingDirectory();
    // The trimmed content of the level file, fixed at first call; nullopt when absent.
    static std::optional<std::string> environmentLogLevel();
    // Opens (creating empty, mode 0644) the regular file at path for reading and
    // appending. -1 for a folder, a symbolic link, another kind of file or a failure.
    static int createLogFileIfNeeded(const std::string& path);
    // The level's value; INT64_MAX for nullopt or a name outside the table.
    static std::int64_t levelValueFromString(std::optional<std::string_view> level);
    // The record prefix with its trailing blank ("E " for "errors"); nullopt for
    // "nolog" and names outside the table.
    static std::optional<std::string_view> infoPrefixFromString(std::optional<std::string_view> level);

private:
    friend class ADMLogger;
    ADMLoggerImp(std::optional<std::string> level, int fd, std::string path);
    static std::shared_ptr<ADMLoggerImp> makeShared(std::optional<std::string> level,
                                                    std::optional<std::string> logFile);
    void truncateLocked();

    const std::optional<std::string> level_;
    const int fd_;               // owned; opened O_APPEND
    const std::string path_;     // the registry key; empty for handle loggers
    std::mutex writeLock_;       // serialises truncation and writing of records
};

DM_EXPORT_END
