/*
 * Keeps a property list file, shared by the agents of all users, that records for each device
 * serial which genuine supply colours have been installed and which are listed as currently
 * installed. Lookups go through read, which takes a shared lock and accepts only bytes of the
 * expected shape. Updates pass a callback to change, which holds an exclusive lock from reading
 * the old record until the new one is written. The file is opened anew for each call and nothing
 * is cached, so changes by other processes are seen. Only trackSupplyInfo creates the file; the
 * other updates need it to exist.
 */
#include "agent/monitor/QzSupplyInfoProvider.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using Log = QzDeviceMonitor_ActivityLogger;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Owns the descriptor and closes it on each way out, which also ends the flock taken on it. It
// must not be copied, or the same descriptor would be closed twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Makes the folders down to path; the last one sticky and writable by every user.
bool makeSharedFolder(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link in place of a folder is refused even if it leads to
    // one.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            Log::WriteNSStringToLog("Genuine supply record folder [%@] is not a folder: refused", {path});
            return false;
        }
        return true;
    }
    const auto slash = path.rfind('/');
    // Parents come first: for "/a/b/c" with nothing there, the calls go down to "/a", whose slash
    // at position 0 ends the recursion, and the folders are then made from the top.
    if (slash != std::string::npos && slash > 0 && !makeSharedFolder(path.substr(0, slash))) return false;
    // EEXIST is accepted because another process may make the folder between the lstat above and
    // this call.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
}

bool makeStickyLeaf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeSharedFolder(path.substr(0, slash))) return false;
    // mkdir applies the umask: with 022 the mode would come out as 01755 and other users could not
    // create files here, hence the chmod after it. A folder that already exists keeps its mode.
    if (::mkdir(path.c_str(), 01777) == 0) {
        Log::WriteNSStringToLog("For the first time creating file at path : %@", {path});
        return ::chmod(path.c_str(), 01777) == 0;  // past the umask
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nullopt means the device or its list is not recorded, while an empty vector means the list is
// there with no colours. Callers and tests rely on this difference.
std::optional<std::vector<std::string>> listOf(const Dictionary& record, const std::string& serial, std::string_view key) {
    const Value* device = record.find(serial);
    if (!device || !device->dictionary()) return std::nullopt;
    const Value* list = device->dictionary()->find(key);
    if (!list || !list->array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *list->array())
        if (v.string()) out.push_back(*v.string());
    return out;
}

// Creates the device entry and the list when they are missing, and replaces a value of the wrong
// kind with an empty one. The reference points into record, so it must be used before record is
// changed elsewhere or destroyed.
Array& mutableList(Dictionary& record, const std::string& serial, std::string_view key) {
    Value& device = record[serial];
    if (!device.isDictionary()) device = Value(Dictionary{});
    Value& list = (*device.mutableDictionary())[key];
    if (!list.isArray()) list = Value(Array{});
    return *list.mutableArray();
}

// Another user's process may hold the lock for ever: waited for a bounded time only.
bool lockWithin(int fd, int operation, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        // The lock is tried before the clock is looked at, so a free lock is taken even when the
        // limit is zero.
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(pause);
        // The pauses run 2, 4, 8, 16, 32 and then 50 ms: short waits end quickly and long ones do
        // not keep the processor busy. The last pause can overrun the limit by its own length.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Reads the whole regular file, at most kQzSupplyInfoMaxSize bytes; nullopt beyond or on error.
std::optional<std::string> readBounded(int fd) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file that grows while it is read is still cut off, with
        // at most one buffer of 8192 bytes held beyond the limit. A file of exactly the limit
        // passes.
        if (bytes.size() > kQzSupplyInfoMaxSize) return std::nullopt;
    }
}

}  // namespace

std::string getQzPreferenceFolderPath() {
    return platform::paths::map("/Library/Application Support/Velstrand/Device Monitor");
}

Dictionary QzSupplyInfoRecordFromBytes(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kQzSupplyInfoMaxSize) return {};
    auto value = platform::PropertyList::read(bytes, nullptr, kQzSupplyInfoMaxSize);
    if (!value || !value->dictionary()) return {};
    // Only the shape the record has: serial -> {key -> [colour names]}.
    Dictionary out;
    // One entry of the wrong kind discards the whole record rather than that entry, so callers get
    // either a complete record or an empty one.
    for (const auto& [serial, device] : *value->dictionary()) {
        if (!device.dictionary()) return {};
        Dictionary entry;
        for (const auto& [key, list] : *device.dictionary()) {
            if (!list.array()) return {};
            Array colors;
            for (const auto& c : *list.array()) {
                if (!c.string()) return {};
                colors.push_back(c);
            }
            entry.set(key, Value(std::move(colors)));
        }
        out.set(serial, Value(std::move(entry)));
    }
    return out;
}

QzSupplyInfoProvider& QzSupplyInfoProvider::sharedSupplyInfoProvider() {
    // Made on first use, which the language guards against concurrent calls, and never deleted, so
    // it stays usable while other static objects are destroyed at exit.
    static QzSupplyInfoProvider* provider =
        new QzSupplyInfoProvider(getQzPreferenceFolderPath() + "/" + std::string(kQzGenuineSupplyInfoFile));
    return *provider;
}

QzSupplyInfoProvider::QzSupplyInfoProvider(std::string path) : path_(std::move(path)) {}

Dictionary QzSupplyInfoProvider::read() {
    Fd f;
    // O_NONBLOCK: a FIFO planted under the name would block open for ever.
    f.fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.fd < 0) {
        if (errno == ELOOP) Log::WriteNSStringToLog("Genuine supply record [%@] is a link: refused", {path_});
        return {};
    }
    struct stat st {};
    // The check is made on the open descriptor and not on the path, so the file tested is the one
    // that is read even if the name is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Log::WriteNSStringToLog("Genuine supply record [%@] is not a plain file: refused", {path_});
        return {};
    }
    // Spares the wait for the lock when the size already rules the file out; readBounded still
    // applies the limit, as the file may grow before the lock is held.
    if (st.st_size > static_cast<off_t>(kQzSupplyInfoMaxSize)) return {};
    // A shared lock lets several readers in together but keeps them out while change rewrites the
    // file in place.
    if (!lockWithin(f.fd, LOCK_SH, kQzSupplyInfoLockWait)) {
        Log::WriteNSStringToLog("Genuine supply record [%@] stays locked by another process: read as no record", {path_});
        return {};
    }
    auto bytes = readBounded(f.fd);
    return bytes ? QzSupplyInfoRecordFromBytes(*bytes) : Dictionary{};
}

// Runs apply on the current record and writes the result back. The callback returns false when
// there is nothing to save; its edits to the in-memory record are then dropped and change still
// returns true. A false result from change means the update was not carried through.
bool QzSupplyInfoProvider::change(const std::function<bool(Dictionary&)>& apply, bool create) {
    const auto slash = path_.rfind('/');
    if (create && slash != std::string::npos && !makeStickyLeaf(path_.substr(0, slash))) {
        Log::WriteNSStringToLog("Cannot make the genuine supply record folder for [%@]", {path_});
        return false;
    }
    Fd f;
    f.fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (f.fd < 0) {
        if (errno == ELOOP) Log::WriteNSStringToLog("Genuine supply record [%@] is a link: refused", {path_});
        else if (errno != ENOENT || create)
            Log::WriteNSStringToLog("Cannot open the genuine supply record [%@]: %@", {path_, std::string(std::strerror(errno))});
        return false;
    }
    struct stat st {};
    // O_NOFOLLOW and O_NONBLOCK leave devices and FIFOs to be refused here, before anything is
    // read or written.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Log::WriteNSStringToLog("Genuine supply record [%@] is not a plain file: refused", {path_});
        return false;
    }
    // Every user's agent rewrites it in place, so it stays writable for all.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0666) ::fchmod(f.fd, 0666);
    // Held across reading, apply and writing. If the lock were taken only for the write, two
    // processes could start from the same record and the second would erase the first one's
    // change.
    if (!lockWithin(f.fd, LOCK_EX, kQzSupplyInfoLockWait)) {
        Log::WriteNSStringToLog("Genuine supply record [%@] stays locked by another process: change not kept", {path_});
        return false;
    }
    // An oversized record is replaced as an empty one, as a malformed one is.
    auto bytes = readBounded(f.fd);
    Dictionary record = bytes ? QzSupplyInfoRecordFromBytes(*bytes) : Dictionary{};
    Log::WriteNSStringToLog("Device Info [%@]", {Value(record)});
    if (!apply(record)) return true;
    auto data = platform::PropertyList::write(Value(record), platform::PropertyList::Format::XML);
    if (!data) return false;
    // Tested before the first byte is written, so a record that is too large leaves the old one
    // intact; written out, it would be refused by the next read.
    if (data->size() > kQzSupplyInfoMaxSize) {
        Log::WriteNSStringToLog("Genuine supply record [%@] would grow past its limit: change not kept", {path_});
        return false;
    }
    Log::WriteNSStringToLog("The contents to be written to the file are : %@", {Value(record)});
    // Reading has left the offset at the end of the file, so without this the new record would be
    // appended to the old one.
    if (::lseek(f.fd, 0, SEEK_SET) != 0) return false;
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    while (done < data->size()) {
        const ssize_t n = ::write(f.fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Log::WriteNSStringToLog("Cannot write the genuine supply record [%@]: %@", {path_, std::string(std::strerror(errno))});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the rest of a longer old record: when 700 bytes replace 900, the last 200 would
    // otherwise follow the new list and spoil it. fsync comes before the lock is released.
    if (::ftruncate(f.fd, static_cast<off_t>(data->size())) != 0 || ::fsync(f.fd) != 0) return false;
    return true;  // closing the descriptor releases the lock
}

std::optional<std::vector<std::string>> QzSupplyInfoProvider::installedSuppliesForDevice(const std::string& serial) {
    auto list = listOf(read(), serial, kQzInstalledGenuineSuppliesKey);
    // Logs the number of colours, or null when the device has no list.
    Log::WriteNSStringToLog("Installed genuine supplies for %@ device are: %@",
                            {serial, list ? Value(static_cast<std::int64_t>(list->size())) : Value()});
    return list;
}

bool QzSupplyInfoProvider::isSupplyInstalled(const std::string& color, const std::string& serial) {
    auto list = installedSuppliesForDevice(serial);
    // The colour must match exactly; a device without a list counts as not having it installed.
    return list && std::find(list->begin(), list->end(), color) != list->end();
}

std::optional<std::vector<std::string>> QzSupplyInfoProvider::currntlyInstalledSuppliesForDevice(const std::string& serial) {
    return listOf(read(), serial, kQzCurrentlyInstalledGenuineSuppliesKey);
}

void QzSupplyInfoProvider::trackSupplyInfo(const std::string& color, const std::string& serial) {
    Log::WriteNSStringToLog("trackSupplyInfo [%@] forDevice [%@]", {color, serial});
    change(
        [&](Dictionary& record) {
            // Looked up before mutableList runs, since that call creates the entry and would hide
            // that the device is new.
            if (!record.find(serial)) Log::WriteToLog("Device specific info stored for thefirst time");
            Array& list = mutableList(record, serial, kQzInstalledGenuineSuppliesKey);
            // A colour is kept once per device, so tracking it again leaves the file unwritten.
            if (std::find(list.begin(), list.end(), Value(color)) != list.end()) {
                Log::WriteNSStringToLog("Plist already contains the color %@", {color});
                return false;
            }
            Log::WriteToLog("Add the color to the plist");
            list.emplace_back(color);
            return true;
        },
        true);
}

void QzSupplyInfoProvider::currentlyInstalledSupply(const std::string& color, const std::string& serial) {
    Log::WriteNSStringToLog("Currently installed supply [%@] for device [%@]", {color, serial});
    // Without a record nothing has been tracked yet: the change is not kept.
    change(
        [&](Dictionary& record) {
            // Appended without looking for an earlier entry, so the same colour added twice stands
            // in the list twice.
            mutableList(record, serial, kQzCurrentlyInstalledGenuineSuppliesKey).emplace_back(color);
            return true;
        },
        false);
}

void QzSupplyInfoProvider::removeCurrentyInstalledSupply(const std::string& color, const std::string& serial) {
    Log::WriteNSStringToLog("Remove currently installed supply [%@] for device [%@]", {color, serial});
    change(
        [&](Dictionary& record) {
            // An unknown device is left alone; mutableList would otherwise create an entry for it.
            if (!record.find(serial)) return false;
            Array& list = mutableList(record, serial, kQzCurrentlyInstalledGenuineSuppliesKey);
            auto it = std::find(list.begin(), list.end(), Value(color));
            if (it == list.end()) return false;
            // Removes the first matching entry only. When it was the last one, the empty list
            // stays in the record, so a later lookup gives an empty vector and not nullopt.
            list.erase(it);
            Log::WriteNSStringToLog("After removing installed color the device info %@", {Value(record)});
            return true;
        },
        false);
}
