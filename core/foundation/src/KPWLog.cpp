/*
 * Sends a message to the pool's last logger, or to the default logger if the pool has none, and
 * copies errors and warnings to stderr when the console variable is set. It also answers whether
 * logging is enabled at all.
 */
#include "core/foundation/KPWLog.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "DMText.h"
#include "core/foundation/ADMLogger.h"
#include "core/foundation/ADMLoggerPool.h"
#include "platform/foundation/Format.h"

namespace {

// The console copy: one line on stderr with time and process prefix, written with a
// single write so lines of concurrent threads stay whole.
void consoleLog(const std::string& message) {
    std::string line = dmtext::localTimeWithMillis("%Y-%m-%d %H:%M:%S");
    line += platform::formatC(" %s[%d:%ld] ", program_invocation_short_name, static_cast<int>(getpid()),
                              static_cast<long>(syscall(SYS_gettid)));
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::size_t off = 0;
    while (off < line.size()) {
        // Normally takes the whole line at once. The loop continues after a partial write, and on
        // an error the rest of the line is dropped.
        const ssize_t w = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
    }
}

}  // namespace

// Decided once per process, so a level file created or removed after the first call has no effect.
// Without a logging directory the answer stays false.
bool DMIsLoggingEnabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] {
        const auto folder = ADMLoggerImp::loggingDirectory();
        if (!folder) return;
        struct stat st{};
        const std::string levelFile = *folder + "/" + std::string(kKPWLogLevelFileName);
        enabled = stat(levelFile.c_str(), &st) == 0 && ADMLoggerImp::environmentLogLevel().has_value();
    });
    return enabled;
}

void KPWLogValues(std::string_view level, std::string_view format, const std::vector<platform::Value>& args) {
    try {
        std::shared_ptr<ADMLogger> logger = ADMLoggerPool::lastLogger();
        if (!logger) logger = ADMLoggerImp::defaultLogger();
        if (logger) logger->printWithLevel(level, format, args);

        // The mere presence of the variable counts, not its value, and it is looked up anew for
        // each message.
        if (std::getenv(std::string(kKPWConsoleLogVariable).c_str()) &&
            (level == kKPWLogErrors || level == kKPWLogWarnings)) {
            consoleLog(platform::formatText(format, args));
        }
    } catch (...) {
        // Logging never raises.
    }
}
