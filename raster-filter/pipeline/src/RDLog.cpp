// LogFormat: printf-style diagnostics through a replaceable sink.
#include "raster-filter/pipeline/RDLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Formats a message into one string and hands it to a replaceable sink, at first one that writes
// to standard error. One mutex covers both replacing and calling the sink, so a sink must not call
// LogFormat or RDSetLogSink itself.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by sinkMutex().
RDLogSink& sink() {
    static RDLogSink s = [](const std::string& line) {
        std::string out = "DEBUG: " + line + "\n";
        ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
        (void)ignored;
    };
    return s;
}

}  // namespace

void RDSetLogSink(RDLogSink newSink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(newSink);
}

void LogFormat(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string line;
    // n leaves out the terminator: 255 characters fit, 256 need the larger buffer.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        line.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        line.assign(big.data(), static_cast<std::size_t>(n));
    }
    va_end(copy);
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) sink()(line);
}
