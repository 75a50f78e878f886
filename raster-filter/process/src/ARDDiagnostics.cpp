// Diagnostics lines and dump files of the filter.
#include "raster-filter/process/ARDDiagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "outside/driver-core/ComOrvaneTLCUPSLog.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

void LogFormat(const char* prefix, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    LogFormatV(prefix, format, ap);
    va_end(ap);
}

void LogFormatV(const char* prefix, const char* format, va_list arguments) {
    if (!format) return;
    char buf[2048];
    va_list copy;
    // Formatting uses up an argument list, so it works on a copy and the caller's list stays
    // usable.
    va_copy(copy, arguments);
    const int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return;
    // vsnprintf returns the full length even when it cuts the text: for 3000 characters the
    // message keeps the first 2047.
    std::string message(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    // Control characters become spaces, so a line break in an argument cannot split the message
    // into two log lines.
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    ComOrvaneTLCUPSLog(prefix ? prefix : "", "%s", message.c_str());
}

// The preference is read once per process, so a later change needs a restart. A missing or
// unreadable file means no dumps.
bool RDDumpsEnabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] {
        const std::string path = platform::paths::systemPreferences() + "/" + kRDSettingsDomain + ".plist";
        if (auto v = platform::PropertyList::readFile(path, nullptr, 1 << 20)) enabled = (*v)[kRDDumpsEnabledKey].toBool();
    });
    return enabled;
}

// Returns a new write-only descriptor that the caller must close, or -1 when dumps are off or a
// step fails.
int OpenDumpFile(const char* folderName, const char* fileName) {
    if (!RDDumpsEnabled() || !folderName || !fileName) return -1;
    if (!platform::paths::isPlainName(folderName) || !platform::paths::isPlainName(fileName)) return -1;
    const std::string caches = platform::paths::localCaches();
    if (caches.empty()) return -1;
    // Parents of the caches folder may be missing in a private root.
    std::string partial;
    // Creates each level in turn: for /a/b, first /a and then /a/b. Starting at 1 skips the
    // leading slash.
    for (size_t i = 1; i <= caches.size(); ++i)
        if (i == caches.size() || caches[i] == '/') {
            partial = caches.substr(0, i);
            if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        }
    const std::string folder = caches + "/" + folderName;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
    // leads to a directory.
    if (lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return -1;
        if (chmod(folder.c_str(), 0755) != 0) return -1;
    } else if (mkdir(folder.c_str(), 0755) != 0) {
        return -1;
    }
    const std::string file = folder + "/" + fileName;
    // An earlier dump is deleted, since O_EXCL below accepts only a name that does not exist.
    if (lstat(file.c_str(), &st) == 0 && unlink(file.c_str()) != 0) return -1;
    return open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int OpenPCLDumpFile() { return OpenDumpFile(kRDPCLDumpFolder, kRDPCLDumpFile); }

int OpenRawDumpFile(const char* fileName) { return OpenDumpFile(kRDRawDumpFolder, fileName); }
