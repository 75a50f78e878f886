// ProgressLog: orvane-admin's log lines in the Logger form the uninstaller reads, to a loopback
// port or to stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace admin {

// Lines look like "I, [2026-12-27T07:35:47.123456 #4242]  INFO -- : EXECUTE: FILES: START".
// One thread. A reader that goes away never stops the caller: writes then fail quietly
// (no SIGPIPE), since the work must go on to its end either way.
class ProgressLog {
public:
    // Connects to 127.0.0.1:port when a port is given; otherwise, or when nobody listens
    // there (said on stderr), lines go to stderr.
    explicit ProgressLog(std::optional<std::uint16_t> port);
    ~ProgressLog();
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;

    void info(std::string_view report);
    // An error line; also on stderr when the log goes elsewhere.
    void error(std::string_view report);
    // The bare last line.
    void done();

    // The Logger form of one line, without its line feed.
    static std::string format(char severity, std::string_view label, std::string_view report);

private:
    void write(const std::string& line);
    int fd_ = 2;
};

}  // namespace admin
