// Cross-process lock on a named shared-memory segment, serialised by a per-name flock.
#include "core/foundation/ADMDistributedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CoreWorkLog.h"
#include "core/foundation/ADMEnvironment.h"
#include "core/foundation/ADMLockingData.h"
#include "core/foundation/ADMSharedMemory.h"
#include "platform/foundation/Format.h"

namespace {

// A folder only this user can write: guard files in a shared folder could be
// pre-created or replaced by someone else.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test even when it
    // points to a proper folder.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

// Prefers the runtime folder when XDG_RUNTIME_DIR is an absolute path, then falls back to a
// per-user folder under /tmp. The mkdir results are ignored because the folder may exist already;
// isPrivateFolder decides either way. An empty result means neither folder passed, and GuardLock
// then stays unheld.
std::string guardFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string path = std::string(runtime) + "/orvane-locks";
        ::mkdir(path.c_str(), 0700);
        if (isPrivateFolder(path)) return path;
    }
    std::string path = "/tmp/orvane-locks-" + std::to_string(::geteuid());
    ::mkdir(path.c_str(), 0700);
    if (isPrivateFolder(path)) return path;
    return {};
}

// Holds an exclusive flock on the guard file of one segment for its lifetime.
class GuardLock {
public:
    explicit GuardLock(const std::string& systemName) {
        const std::string folder = guardFolder();
        // The first character of the system name is dropped to form the guard file name, so at
        // least one more must follow it.
        if (folder.empty() || systemName.size() < 2) return;
        const std::string path = folder + "/" + systemName.substr(1) + ".guard";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~GuardLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the flock
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Decides whether a holder record may be broken: it is incomplete, its pid is unusable, the
// process is gone, or it is older than the timeout. With a timeout of 30, an age of exactly 30
// seconds still counts as live and 31 does not.
bool isStale(const std::shared_ptr<ADMLockingData>& record, double lockTimeout) {
    if (!record || !record->context() || !record->date()) return true;
    long long pid = 0;
    // The upper bound keeps the cast to pid_t below from turning a large number into some other
    // process's pid.
    if (!platform::parseInt64(*record->context(), pid) || pid <= 0 || pid > INT32_MAX) return true;
    if (!ADMEnvironment::isRunningProcess(nullptr, static_cast<pid_t>(pid))) return true;
    return platform::Date::now().seconds - record->date()->seconds > lockTimeout;
}

}  // namespace

// Hyphens are removed, so names that differ only in them share one segment: "a-b" and "ab" both
// map to the group prefix plus "/ab".
std::string ADMDistributedLock::segmentNameFor(std::string_view lockName) {
    std::string name(lockName);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return std::string(kDMQzGroupID) + "/" + name;
}

std::shared_ptr<ADMDistributedLock> ADMDistributedLock::lockWithName(std::string_view name) {
    if (name.empty()) return nullptr;
    if (ADMSharedMemory::systemNameFor(segmentNameFor(name)).empty()) return nullptr;
    return std::make_shared<ADMDistributedLock>(std::string(name));
}

ADMDistributedLock::ADMDistributedLock(std::string name) : name_(std::move(name)) {}

double ADMDistributedLock::lockTimeout() const {
    std::lock_guard guard(mutex_);
    return lockTimeout_;
}
void ADMDistributedLock::setLockTimeout(double seconds) {
    std::lock_guard guard(mutex_);
    lockTimeout_ = seconds;
}
double ADMDistributedLock::lockPollingTimeInterval() const {
    std::lock_guard guard(mutex_);
    return lockPollingTimeInterval_;
}
void ADMDistributedLock::setLockPollingTimeInterval(double seconds) {
    std::lock_guard guard(mutex_);
    lockPollingTimeInterval_ = seconds;
}
unsigned ADMDistributedLock::breakRetries() const {
    std::lock_guard guard(mutex_);
    return breakRetries_;
}
void ADMDistributedLock::setBreakRetries(unsigned retries) {
    std::lock_guard guard(mutex_);
    breakRetries_ = retries;
}

// Repeats attempt() until the lock is taken, a stale lock may no longer be broken, or twice the
// timeout has passed: with a timeout of 30 it gives up at the first check at or past 60 seconds.
// At least one attempt is made, even with a timeout of zero.
bool ADMDistributedLock::lock() {
    const auto start = std::chrono::steady_clock::now();
    const double timeout = lockTimeout();
    const double polling = lockPollingTimeInterval();
    const unsigned retries = breakRetries();
    unsigned budget = retries;

    for (;;) {
        // Zero retries means unlimited breaking. With breakRetries at 2 the budget goes 2, 1, 0,
        // so a third stale lock returns StaleRefused and ends the loop.
        const bool mayBreak = retries == 0 || budget > 0;
        const Attempt result = attempt(mayBreak);
        if (result == Attempt::Taken) return true;
        if (result == Attempt::StaleRefused) break;
        if (result == Attempt::Broken) {
            if (retries != 0) --budget;
            CORE_WORK_LOG(kCoreWorkLogDebug, "-[ADMDistributedLock lock]: distributed lock is broken");
        } else {
            // Only a busy or failed attempt waits; after a break the next attempt follows at once.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(polling, 0.0)));
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() >= 2 * timeout) break;
    }
    CORE_WORK_LOG(kCoreWorkLogDebug, "-[ADMDistributedLock lock]: timeout. Lock hasn't been acquired");
    return false;
}

// One look at the segment under the guard: take a free lock, report a busy one, or break a
// stale one (only when mayBreak). Breaking inside the guard removes only the segment checked.
ADMDistributedLock::Attempt ADMDistributedLock::attempt(bool mayBreak) {
    const std::string segmentName = segmentNameFor(name_);
    const std::string systemName = ADMSharedMemory::systemNameFor(segmentName);
    // Declared before the segment handles, so it is destroyed after them and the flock covers the
    // whole look, write or removal.
    GuardLock guard(systemName);
    if (!guard.held()) return Attempt::Failed;

    auto existing = ADMSharedMemory::createWithName(segmentName, ADMSharedMemory::kDMSharedMemoryOpenExisting);
    if (!existing) {
        auto created = ADMSharedMemory::createWithName(segmentName, ADMSharedMemory::kDMSharedMemoryCreate);
        if (!created) {
            // Another user's segment or no resources; retried after the polling interval.
            return Attempt::Failed;
        }
        // mutex_ is taken after the guard, here and in unlock(). Keep that order: reversing it in
        // one place could deadlock two threads that share this object.
        std::lock_guard own(mutex_);
        const auto record = ADMLockingData::dataWithDate(platform::Date::now(),
                                                         platform::formatC("%d", static_cast<int>(::getpid())));
        const platform::Data bytes = record->dataRepresenation();
        created->writeData(bytes);
        // unlock() compares dates after an archive round trip; keep the date as archived.
        const auto archived = ADMLockingData::lockingDataWithData(bytes);
        lockDate_ = archived && archived->date() ? archived->date() : record->date();
        return Attempt::Taken;
    }

    // A segment without a readable record yields null, which isStale treats as stale.
    const auto payload = existing->data();
    const auto record = payload ? ADMLockingData::lockingDataWithData(*payload) : nullptr;
    if (!isStale(record, lockTimeout())) return Attempt::Busy;
    if (!mayBreak) return Attempt::StaleRefused;
    existing->invalidate();
    return Attempt::Broken;
}

bool ADMDistributedLock::unlock() {
    const std::string segmentName = segmentNameFor(name_);
    GuardLock guard(ADMSharedMemory::systemNameFor(segmentName));
    auto existing = ADMSharedMemory::createWithName(segmentName, ADMSharedMemory::kDMSharedMemoryOpenExisting);
    std::lock_guard own(mutex_);
    // No date means this object holds nothing, so there is nothing to release and the call
    // succeeds.
    if (!lockDate_) return true;
    const auto payload = existing ? existing->data() : std::nullopt;
    const auto record = payload ? ADMLockingData::lockingDataWithData(*payload) : nullptr;
    // If someone broke the lock and took it again, the segment carries another date. It is then
    // left alone, because removing it would release the new holder's lock.
    if (record && record->date() && *record->date() == *lockDate_) {
        existing->invalidate();
        lockDate_.reset();
    } else {
        CORE_WORK_LOG(kCoreWorkLogErrors,
                    "-[ADMDistributedLock unlock] : the lock has already been broken by somebody else. "
                    "Using of a shared resource could be unsafe");
    }
    return true;
}
