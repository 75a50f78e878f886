// The file log in the user's logs folder.
#include "common-lib/WZTFileLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/foundation/Paths.h"

namespace {

std::string programName() {
    char buffer[256];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "unknown";
    buffer[n] = '\0';
    std::string path(buffer);
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string WZTFileLogPath() { return platform::paths::userLogs() + "/" + kWZTFileLogName; }

bool WZTFileLogEnabled() {
    struct stat st {};
    return ::lstat(WZTFileLogPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void WZTFileLog(const char* format, ...) {
    if (!format) return;
    // Never O_CREAT; O_NOFOLLOW refuses a link in place of the file, O_NONBLOCK a FIFO's wait.
    const int fd = ::open(WZTFileLogPath().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }

    char line[kWZTFileLogMaxLine + 1];  // the line, its newline and vsnprintf's NUL
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    static const std::string program = programName();
    int used = std::snprintf(line, sizeof line, "%s.%03ld %s[%d] ", stamp, static_cast<long>(now.tv_usec / 1000),
                             program.c_str(), static_cast<int>(::getpid()));
    if (used < 0) used = 0;
    std::size_t length = static_cast<std::size_t>(used);
    const std::size_t maxText = kWZTFileLogMaxLine - 1;  // room for the newline
    if (length < maxText) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line + length, maxText - length + 1, format, args);
        va_end(args);
        if (n > 0) length += std::min(static_cast<std::size_t>(n), maxText - length);
    } else {
        length = maxText;
    }
    line[length++] = '\n';

    // One write per line: O_APPEND places it whole at the end, whoever else writes.
    for (;;) {
        const ssize_t w = ::write(fd, line, length);
        if (w < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
}
