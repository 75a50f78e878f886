// The CUPS print system, the fake one, and which is in use.
#include "platform/printing/PrintSystem.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::printing {
namespace {

// Supplies print queues and their PPD files from CUPS or from an in-memory fake, and holds the one
// system in use. Callers take it from currentPrintSystem, which creates the CUPS one when none is
// set. In both kinds fetchPPD weighs the caller's modification time, copies the PPD to the
// caller's path through copyFile, and updates the time only after a full copy. gSystemMutex guards
// the choice of system, and the fake guards its queue list with a mutex of its own.
bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_NOFOLLOW makes the open fail if the target is a symbolic link; the mode 0600 applies only
    // when the file is created.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out >= 0;
    char chunk[65536];
    ssize_t got = 0;
    while (ok && (got = ::read(in, chunk, sizeof chunk)) > 0) ok = ::write(out, chunk, got) == got;
    ::close(in);
    if (out >= 0) ::close(out);
    // A read error leaves got at -1 and a short write clears ok, so either one makes the copy
    // fail.
    return ok && got == 0;
}

QueueInfo queueOf(const cups_dest_t& d) {
    QueueInfo q;
    q.name = d.name;
    q.isDefault = d.is_default != 0;
    if (const char* info = cupsGetOption("printer-info", d.num_options, d.options)) q.info = info;
    if (q.info.empty()) q.info = q.name;
    if (const char* type = cupsGetOption("printer-type", d.num_options, d.options))
        q.type = static_cast<std::uint32_t>(std::strtoul(type, nullptr, 10));
    return q;
}

class CUPSPrintSystem : public PrintSystem {
public:
    std::vector<QueueInfo> queues() override {
        cups_dest_t* dests = nullptr;
        const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        std::vector<QueueInfo> out;
        // An instance is a saved set of options under the same queue name, so keeping it would
        // list the queue twice.
        for (int i = 0; i < n; ++i)
            if (!dests[i].instance) out.push_back(queueOf(dests[i]));
        cupsFreeDests(n, dests);
        return out;
    }

    std::optional<QueueInfo> queue(const std::string& name) override {
        for (QueueInfo& q : queues())
            if (q.name == name) return q;
        return std::nullopt;
    }

    bool fetchPPD(const std::string& name, const std::string& path, long long* modifiedTime) override {
        // CUPS writes a temporary file of its own (or, for a local server, names the
        // queue's file); its content is copied to path.
        char buffer[4096] = "";
        // A time of 0 asks for the file unconditionally. With *modifiedTime at 1000 but no
        // readable file at path, 0 is sent, so CUPS does not answer "not modified" for a copy that
        // is gone.
        time_t modified = modifiedTime && ::access(path.c_str(), R_OK) == 0 ? static_cast<time_t>(*modifiedTime) : 0;
        const http_status_t status = cupsGetPPD3(CUPS_HTTP_DEFAULT, name.c_str(), &modified, buffer, sizeof buffer);
        if (status == HTTP_STATUS_NOT_MODIFIED) return ::access(path.c_str(), R_OK) == 0;
        if (status != HTTP_STATUS_OK || !buffer[0]) return false;
        const bool copied = copyFile(buffer, path);
        if (isOurTemporaryFile(buffer)) ::unlink(buffer);
        if (copied && modifiedTime) *modifiedTime = static_cast<long long>(modified);
        return copied;
    }

private:
    static bool isOurTemporaryFile(const std::string& file) {
        const char* tmp = std::getenv("TMPDIR");
        // The closing slash ends the folder name: with TMPDIR set to /var/tmp, /var/tmp/a matches
        // and /var/tmpx/a does not.
        const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link does not count as a regular file and
        // is left in place.
        return file.compare(0, folder.size(), folder) == 0 && ::lstat(file.c_str(), &st) == 0 &&
               S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    }
};

std::mutex gSystemMutex;  // guards gSystem
std::shared_ptr<PrintSystem> gSystem;

}  // namespace

// The returned pointer shares ownership, so a caller can finish with its system even if another
// one is set meanwhile.
std::shared_ptr<PrintSystem> currentPrintSystem() {
    std::lock_guard lock(gSystemMutex);
    if (!gSystem) gSystem = std::make_shared<CUPSPrintSystem>();
    return gSystem;
}

// Setting null makes the next currentPrintSystem call create a CUPS system. The old system may be
// destroyed here with the lock held, so its destructor must not call currentPrintSystem.
void setCurrentPrintSystem(std::shared_ptr<PrintSystem> system) {
    std::lock_guard lock(gSystemMutex);
    gSystem = std::move(system);
}

void FakePrintSystem::addQueue(QueueInfo queue, std::string ppdPath) {
    std::lock_guard lock(mutex_);
    if (queue.info.empty()) queue.info = queue.name;
    // A queue of the same name is replaced where it stands, so names stay unique and the order is
    // kept.
    for (auto& entry : queues_)
        if (entry.first.name == queue.name) {
            entry = {std::move(queue), std::move(ppdPath)};
            return;
        }
    queues_.emplace_back(std::move(queue), std::move(ppdPath));
}

void FakePrintSystem::removeQueue(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(queues_, [&](const auto& e) { return e.first.name == name; });
}

std::vector<QueueInfo> FakePrintSystem::queues() {
    std::lock_guard lock(mutex_);
    std::vector<QueueInfo> out;
    for (const auto& e : queues_) out.push_back(e.first);
    return out;
}

std::optional<QueueInfo> FakePrintSystem::queue(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& e : queues_)
        if (e.first.name == name) return e.first;
    return std::nullopt;
}

bool FakePrintSystem::fetchPPD(const std::string& name, const std::string& path, long long* modifiedTime) {
    std::string source;
    {
        // Only the look-up needs the lock; the file work below uses the copied path and runs
        // without it.
        std::lock_guard lock(mutex_);
        for (const auto& e : queues_)
            if (e.first.name == name) source = e.second;
    }
    struct stat st {};
    if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Only an equal time counts as current, so a source replaced by an older file is copied again
    // too.
    if (modifiedTime && *modifiedTime == static_cast<long long>(st.st_mtime) && ::access(path.c_str(), R_OK) == 0)
        return true;
    const bool ok = copyFile(source, path);
    if (ok && modifiedTime) *modifiedTime = static_cast<long long>(st.st_mtime);
    return ok;
}

}  // namespace platform::printing
