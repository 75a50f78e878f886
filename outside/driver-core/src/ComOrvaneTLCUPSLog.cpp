#include "outside/driver-core/ComOrvaneTLCUPSLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        line += text;
    }
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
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
