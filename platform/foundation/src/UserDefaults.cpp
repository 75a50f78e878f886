// platform::UserDefaults: locked read-merge-replace of one XML plist per domain.
#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace platform {
namespace {

// Creates each folder along the path in turn: for /a/b it tries /a and then /a/b. Searching from
// pos + 1 skips the leading slash. Folders that already exist are fine, and any other failure
// leaves errno for the caller's message.
bool makeFolders(const std::string& dir) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Moves an unreadable file aside to "<path>.corrupt-<UTC time>", with "-2", "-3"...
// when that name is taken, so each damaged copy is kept.
bool moveAside(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string base = path + ".corrupt-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE makes the check for a taken name and the rename one atomic step, so two
        // processes can't overwrite each other's copy. Only a taken name leads to another try.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Holds an flock on the domain's side lock file for its lifetime.
class FileLock {
public:
    // The lock is on a side file because the plist is replaced on writing: a lock on the old file
    // would not hold off a process that opens the new one. A signal during the wait only restarts
    // it.
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor twice and release the lock too early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// The domain becomes a file name, so it must be a plain name. Otherwise path_ stays empty, reads
// use only what is in memory, and writes fail with EINVAL.
UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {
    valid_ = paths::isPlainName(domain_);
    if (valid_) path_ = paths::userPreferencesFile(domain_);
}

UserDefaults::~UserDefaults() {
    // A last try for changes whose earlier write failed. Its result can't be reported from here.
    if (!pending_.empty()) synchronize();
}

// Registered values stay in memory and are never written to the file. They apply only where
// stored_ has no value for the key.
void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) registered_.set(k, v);
}

// Reloads only when the file's device, inode, size or modification time differs from the last
// stamp. A file that was missing and still is compares equal, so nothing is read. The caller must
// hold mutex_, as for the other methods ending in Locked.
void UserDefaults::refreshLocked() {
    if (!valid_) return;
    struct stat st {};
    std::optional<FileStamp> now;
    if (::stat(path_.c_str(), &st) == 0)
        now = FileStamp{st.st_dev, st.st_ino, st.st_size,
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    if (now == stamp_) return;
    // A plain read leaves a damaged file where it is; only a write moves it aside.
    loadLocked(false, nullptr);
}

// Reads the file into stored_ and applies pending_ on top.
bool UserDefaults::loadLocked(bool moveCorruptAside, Error* error) {
    stored_.clear();
    stamp_.reset();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st {};
        // The stamp is taken before the contents are read. If the file is replaced in between, the
        // stamp is the older one and the next refresh reads again, instead of missing the change.
        if (::fstat(fd, &st) == 0)
            stamp_ = FileStamp{st.st_dev, st.st_ino, st.st_size,
                               static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        ::close(fd);
        Error readError;
        auto value = PropertyList::readFile(path_, &readError);
        if (value && value->dictionary()) {
            // A file whose root isn't a dictionary is treated like an unreadable one.
            stored_ = *value->dictionary();
        } else if (moveCorruptAside && readError.code() != ENOENT) {
            if (!moveAside(path_)) {
                setError(error, Error::posix(errno, "cannot move the unreadable " + path_ + " aside"));
                return false;
            }
        }
    }
    // An entry without a value records a removal, so it must also delete the key just read from
    // the file.
    for (const auto& [k, v] : pending_) {
        if (v) stored_.set(k, *v);
        else stored_.erase(k);
    }
    return true;
}

// Merges this object's pending changes into the current file under the file lock. If another
// process has saved B and this one has A pending, the new file holds both. Writing stored_ without
// the reload would lose B.
bool UserDefaults::writeLocked(Error* error) {
    if (!valid_) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), EINVAL,
                                               "defaults domain \"" + domain_ + "\" is not a plain name"));
        return false;
    }
    const std::string dir = path_.substr(0, path_.rfind('/'));
    if (!makeFolders(dir)) {
        setError(error, Error::posix(errno, "cannot create " + dir));
        return false;
    }
    FileLock fileLock(path_ + ".lock");
    if (!fileLock.locked()) {
        setError(error, Error::posix(errno, "cannot lock " + path_));
        return false;
    }
    // Must come after the lock is taken, or another process could write between this read and the
    // write below. It also moves a damaged file aside before it would be overwritten.
    if (!loadLocked(true, error)) return false;
    if (!PropertyList::writeFile(path_, Value(stored_), PropertyList::Format::XML, error, 0600)) return false;
    // Cleared only after a successful write. Until then the changes remain for the next write,
    // synchronize or the destructor to retry.
    pending_.clear();
    // Records the stamp of our own write, so the next read doesn't load the same data again. The
    // file lock is still held here.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0)
        stamp_ = FileStamp{st.st_dev, st.st_ino, st.st_size,
                           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    return true;
}

// Stored values come before registered ones, so removing a key brings its registered default back.
// A key in neither gives a null value.
Value UserDefaults::lookupLocked(std::string_view key) {
    refreshLocked();
    if (const Value* v = stored_.find(key)) return *v;
    if (const Value* v = registered_.find(key)) return *v;
    return Value();
}

Value UserDefaults::objectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

bool UserDefaults::setObject(std::string_view key, Value value, Error* error) {
    // Handed over before locking, because removeObject takes mutex_ itself.
    if (value.isNull()) return removeObject(key, error);
    std::lock_guard lock(mutex_);
    // The change is noted in pending_ first, since writeLocked rebuilds stored_ from the file and
    // then applies pending_ again. A false return means it isn't on disk yet.
    pending_[std::string(key)] = value;
    stored_.set(std::string(key), std::move(value));
    return writeLocked(error);
}

bool UserDefaults::removeObject(std::string_view key, Error* error) {
    std::lock_guard lock(mutex_);
    // The empty optional marks a removal. Just erasing the key from stored_ would not last, as the
    // reload would bring it back from the file.
    pending_[std::string(key)] = std::nullopt;
    stored_.erase(key);
    return writeLocked(error);
}

std::string UserDefaults::stringForKey(std::string_view key, std::string_view fallback) {
    Value v = objectForKey(key);
    return v.isString() ? *v.string() : std::string(fallback);
}

long long UserDefaults::integerForKey(std::string_view key, long long fallback) {
    Value v = objectForKey(key);
    // The type is checked before converting, so stored text such as "5" gives the fallback
    // although toInt could parse it. The double and bool getters do the same.
    return v.isNumber() ? v.toInt(fallback) : fallback;
}

double UserDefaults::doubleForKey(std::string_view key, double fallback) {
    Value v = objectForKey(key);
    return v.isNumber() ? v.toDouble(fallback) : fallback;
}

bool UserDefaults::boolForKey(std::string_view key, bool fallback) {
    Value v = objectForKey(key);
    return v.isNumber() ? v.toBool(fallback) : fallback;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) {
    Value v = objectForKey(key);
    // The pointer refers into the local v, so the contents are copied out before it goes away.
    if (const Data* d = v.data()) return *d;
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) {
    Value v = objectForKey(key);
    if (const Array* a = v.array()) return *a;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) {
    Value v = objectForKey(key);
    if (const Dictionary* d = v.dictionary()) return *d;
    return std::nullopt;
}

Dictionary UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Starts from the registered values and lets stored ones replace them, the same precedence as
    // lookupLocked.
    Dictionary out = registered_;
    for (const auto& [k, v] : stored_) out.set(k, v);
    return out;
}

// With changes pending, the write already rereads the file, so one call does both. Without any,
// the file is read again even if its stamp is unchanged.
bool UserDefaults::synchronize(Error* error) {
    std::lock_guard lock(mutex_);
    // Nothing can be saved for an invalid domain, so this succeeds only if nothing is waiting.
    if (!valid_) return pending_.empty();
    if (!pending_.empty()) return writeLocked(error);
    stamp_.reset();
    return loadLocked(false, error);
}

}  // namespace platform
