#include "outside/driver-core/ComOrvaneTLCUPSLog.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {
constexpr std::size_t kMaxLine = 2047;  // bytes, with the newline
}

void ComOrvaneTLCUPSLogv(const char* prefix, const char* format, va_list args) {
    std::string line = prefix ? prefix : "";
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
        // No text may end the line early and start a "STATE:" or "ATTR:" line of its own.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        line += text;
    }
    // The printing system reads lines of at most kMaxLine bytes; a longer one would be
    // split and its rest read as a line of its own. Cut before a UTF-8 continuation byte.
    if (line.size() > kMaxLine - 1) {
        std::size_t cut = kMaxLine - 1;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Standard error may share a non-blocking description with the device
            // output; a full pipe then means wait, not drop the line.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd out {STDERR_FILENO, POLLOUT, 0};
                if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void ComOrvaneTLCUPSLog(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ComOrvaneTLCUPSLogv(prefix, format, args);
    va_end(args);
}
