/*
 * Keeps what is known about one print queue's device as a dictionary in memory, backed by one
 * property-list file per queue. The factories turn the queue name into a file name and load that
 * file; after that, the getters and setters work on the in-memory values under one mutex. Nothing
 * reaches the disk until save() is called, so a change followed by no save is lost with the
 * object.
 */
#include "outside/driver-core/ATLCSDeviceInfoStorage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace {

// 4 MiB (4 * 1048576 bytes); a larger file is not loaded and the storage starts empty.
constexpr std::size_t kMaxStorageFile = 4u << 20;
constexpr std::size_t kMaxPlainName = 100;

// Bytes are read as unsigned char so that values above 127 are not sign-extended into the upper
// bits of h. The multiplication is meant to wrap modulo 2^64. The basis is a parameter so that one
// name can give two different hashes.
std::uint64_t fnv1a(std::string_view s, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Creates missing parents first by recursion: for "/a/b/c" with only "/a" present, it makes "/a/b"
// and then "/a/b/c". The slash > 0 test ends the recursion at the root. EEXIST counts as success
// because another process may create the folder between stat and mkdir.
bool makeFolders(const std::string& dir) {
    if (dir.empty()) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

std::string ATLCSDeviceInfoStorage::defaultDirectory() {
    return platform::paths::systemApplicationSupport() + "/DeviceInfo";
}

// Short names of plain characters stay readable: "Office_1" gives "Office_1.plist". Names that are
// empty, long, start with '.' or '-', or hold another character such as '/' or a space are hashed
// instead, so a queue name cannot lead out of the folder. Changing this mapping would orphan the
// files already saved.
std::string ATLCSDeviceInfoStorage::fileNameForQueue(std::string_view queueName) {
    bool plain = !queueName.empty() && queueName.size() <= kMaxPlainName && queueName[0] != '.' && queueName[0] != '-';
    for (char c : queueName) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.';
        plain = plain && ok;
    }
    if (plain) return std::string(queueName) + ".plist";
    // Two 16-digit hashes need 32 characters plus the terminating null, which fits in 40.
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx",
                  static_cast<unsigned long long>(fnv1a(queueName, 14695981039346656037ull)),
                  static_cast<unsigned long long>(fnv1a(queueName, 0x84222325cbf29ce4ull)));
    return std::string("queue-") + hex + ".plist";
}

std::shared_ptr<ATLCSDeviceInfoStorage> ATLCSDeviceInfoStorage::storageWithCUPSEnvironment(
    const std::shared_ptr<ComOrvaneATLCUPSEnvironment>& environment, platform::Error* error) {
    if (!environment) {
        platform::setError(error, platform::Error::withDescription(std::string(platform::kPlatformErrorDomain), 22,
                                                                   "no job environment"));
        return nullptr;
    }
    return storageWithQueueName(environment->queueName(), defaultDirectory(), error);
}

std::shared_ptr<ATLCSDeviceInfoStorage> ATLCSDeviceInfoStorage::storageWithQueueName(std::string_view queueName,
                                                                                    std::string directory,
                                                                                    platform::Error* error) {
    if (queueName.empty() || directory.empty()) {
        platform::setError(error, platform::Error::withDescription(std::string(platform::kPlatformErrorDomain), 22,
                                                                   "no queue name or state folder"));
        return nullptr;
    }
    // The path is built before directory is moved into the constructor; the other order would read
    // a moved-from string.
    std::string path = directory + "/" + fileNameForQueue(queueName);
    auto storage = std::shared_ptr<ATLCSDeviceInfoStorage>(new ATLCSDeviceInfoStorage(std::move(directory), path));
    // A corrupt or foreign file is not an error: the device is simply not known yet.
    if (auto plist = platform::PropertyList::readFile(path, nullptr, kMaxStorageFile))
        if (const platform::Dictionary* d = plist->dictionary()) storage->values_ = *d;
    return storage;
}

// Returns a copy, because a pointer into values_ could dangle once the lock is released and
// another thread changes the dictionary.
std::optional<platform::Value> ATLCSDeviceInfoStorage::objectForDeviceStatusKey(std::string_view key) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (const platform::Value* v = values_.find(key)) return *v;
    return std::nullopt;
}

// A null value removes the key, so null is not stored and a later read gives nullopt.
void ATLCSDeviceInfoStorage::setObjectForDeviceStatusKey(platform::Value value, std::string_view key) {
    std::lock_guard<std::mutex> guard(lock_);
    if (value.isNull()) values_.erase(key);
    else values_.set(std::string(key), std::move(value));
}

// A value of another type gives nullopt, just as a missing key does.
std::optional<platform::Data> ATLCSDeviceInfoStorage::dataForKey(std::string_view key) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (const platform::Value* v = values_.find(key))
        if (v->data()) return *v->data();
    return std::nullopt;
}

// Takes no lock itself: setObjectForDeviceStatusKey locks the non-recursive mutex, and locking it
// here too would deadlock.
void ATLCSDeviceInfoStorage::setData(platform::Data data, std::string_view key) {
    setObjectForDeviceStatusKey(platform::Value(std::move(data)), key);
}

std::optional<std::string> ATLCSDeviceInfoStorage::stringForKey(std::string_view key) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (const platform::Value* v = values_.find(key))
        if (v->string()) return *v->string();
    return std::nullopt;
}

void ATLCSDeviceInfoStorage::setString(std::string value, std::string_view key) {
    setObjectForDeviceStatusKey(platform::Value(std::move(value)), key);
}

void ATLCSDeviceInfoStorage::removeObjectForKey(std::string_view key) {
    std::lock_guard<std::mutex> guard(lock_);
    values_.erase(key);
}

platform::Dictionary ATLCSDeviceInfoStorage::allValues() const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
}

// Works on a snapshot, so other threads are not blocked during the disk write; values set after
// the snapshot wait for the next save.
bool ATLCSDeviceInfoStorage::save(platform::Error* error) const {
    platform::Dictionary values = allValues();
    if (!makeFolders(directory_)) {
        platform::setError(error, platform::Error::posix(errno, "cannot make " + directory_));
        return false;
    }
    return platform::PropertyList::writeFile(path_, platform::Value(std::move(values)),
                                             platform::PropertyList::Format::Binary, error);
}
