/*
 * Appends timestamped records to a log file that must already exist. initLogFileAtPath opens it
 * once, and the write methods do nothing while there is no descriptor. writeFormat and writeObject
 * make text, drop it if it is not valid UTF-8, and hand it to write.
 */
#include "monitoring-common/QzActivityLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"

namespace {

// Without O_CREAT a missing file stays missing and the result is -1, and O_NOFOLLOW refuses a
// symbolic link as the last part of the path.
int openExisting(const std::string& path) {
    // O_NONBLOCK: a FIFO put in the log's place must not hang the program.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file tested is the file written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // The flag was needed for the open alone; later writes block as usual.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::gmtime_r(&now, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace

int QzActivityLog::initLogFileAtPath(std::string_view path) {
    std::lock_guard hold(lock_);
    if (fixed_ || path.empty()) return fd_;
    fd_ = openExisting(platform::paths::map(path));
    // Set even when the open failed, so the first non-empty path decides for good and later calls
    // return the same descriptor or -1.
    fixed_ = true;
    return fd_;
}

int QzActivityLog::descriptor() {
    std::lock_guard hold(lock_);
    return fd_;
}

void QzActivityLog::write(std::string_view utf8Text) {
    int fd = descriptor();
    if (fd < 0) return;
    std::string record;
    // The 32 spare bytes cover the 29 added here: two newlines, a 25-character time and a
    // two-character separator.
    record.reserve(utf8Text.size() + 32);
    record += '\n';
    record += timestamp();
    record += ": ";
    record += utf8Text;
    record += '\n';
    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted write is tried again, a partial one goes on from where it stopped, and
        // other failures drop the rest silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void QzActivityLog::writeFormat(const char* format, const std::vector<platform::Value>& args) {
    if (descriptor() < 0) return;  // formats nothing while logging is off
    if (!format) {
        write("<Empty>");
        return;
    }
    // A URL-escaped blank in a format is text, not a conversion of width 20.
    std::string escaped;
    std::string_view f(format);
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Near the end compare looks at the characters that are left, so this does not read past
        // the format. "a%20b" becomes "a%%20b", which formats back to "a%20b".
        if (f.compare(i, 3, "%20") == 0) {
            escaped += "%%20";
            i += 2;
        } else {
            escaped += f[i];
        }
    }
    std::string text = platform::formatText(escaped, args);
    if (!platform::isValidUtf8(text)) return;
    write(text);
}

void QzActivityLog::writeObject(const platform::Value& object) {
    if (descriptor() < 0) return;
    std::string text = platform::plainText(object);
    if (!platform::isValidUtf8(text)) return;
    write(text);
}
