/*
 * Repairs or removes the event store's files below a shared folder, working from open descriptors
 * rather than whole paths. Both entry points run a worker that steps from the shared folder
 * through two nested folders to the store file and its companions, then log the outcome and return
 * it. Results are errno values, with 0 for success. A missing folder or file counts as success,
 * and trouble with one file does not stop work on the others; the first error is the one returned.
 */
#include "event-store/QzStoreRepair.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzEventStore_ActivityLogger.h"

namespace {

// An owned descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // Copying is ruled out because two owners would close the same number twice, and the second
    // close could hit a descriptor opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Resolving the name against an open parent keeps the walk in that folder even if its path is
// renamed meanwhile. O_NOFOLLOW makes a symlink in place of the folder an error.
int openFolder(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The immutable flag blocks every change, even root's; a file system without flags has none.
int clearImmutable(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return (errno == ENOTTY || errno == EOPNOTSUPP) ? 0 : errno;
    if (!(flags & FS_IMMUTABLE_FL)) return 0;
    flags &= ~FS_IMMUTABLE_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

int repairOpened(int fd, mode_t mode) {
    // The flag has to go first, since fchmod on an immutable file fails with EPERM.
    if (int err = clearImmutable(fd)) return err;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

std::string storeFile() { return std::string(kQzEventStoreFile); }

int repairPermissions(const std::string& usersShared) {
    Fd shared(::open(usersShared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shared) return errno;
    Fd maker(openFolder(shared.get(), std::string(kVelstrandFolder)));
    if (!maker) return errno == ENOENT ? 0 : errno;
    // Parents are repaired before children. Mode 01777 lets every user create files here, while
    // the sticky bit keeps users from deleting or renaming those of others.
    if (int err = repairOpened(maker.get(), 01777)) return err;
    Fd folder(openFolder(maker.get(), std::string(kEventStoreFolder)));
    if (!folder) return errno == ENOENT ? 0 : errno;
    if (int err = repairOpened(folder.get(), 01777)) return err;
    int result = 0;
    // The store and its journal are for every user; companions left from WAL mode only for
    // their owner, as nothing maps them any more (QzDatabaseAccessor.h).
    const std::pair<std::string, mode_t> files[] = {{storeFile(), 0666},
                                                    {storeFile() + "-journal", 0666},
                                                    {storeFile() + "-shm", 0644},
                                                    {storeFile() + "-wal", 0644}};
    for (const auto& [name, mode] : files) {
        // O_NONBLOCK: a FIFO planted under the name must not hang the repair.
        Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) {
            // A symlink under the name ends up here with ELOOP, because of O_NOFOLLOW.
            if (errno != ENOENT && !result) result = errno;
            continue;
        }
        struct stat st {};
        // A folder or a FIFO also opens with these flags, so the type is checked on the descriptor
        // before its mode is changed.
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (!result) result = EINVAL;
            continue;
        }
        if (int err = repairOpened(file.get(), mode); err && !result) result = err;
    }
    return result;
}

int removeStore(const std::string& usersShared) {
    Fd shared(::open(usersShared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shared) return errno;
    Fd maker(openFolder(shared.get(), std::string(kVelstrandFolder)));
    if (!maker) return errno == ENOENT ? 0 : errno;
    Fd folder(openFolder(maker.get(), std::string(kEventStoreFolder)));
    if (!folder) return errno == ENOENT ? 0 : errno;
    int result = 0;
    for (const std::string& name :
         {storeFile(), storeFile() + "-journal", storeFile() + "-shm", storeFile() + "-wal"}) {
        // unlinkat without AT_REMOVEDIR removes a symlink itself and refuses a folder.
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT && !result) result = errno;
    }
    return result;
}

}  // namespace

int QzRepairEventStorePermissions(const std::string& usersShared) {
    int err = repairPermissions(usersShared);
    QzEventStore_ActivityLogger::WriteNSStringToLog("Event store access under %@ repaired: %@",
                                                    {usersShared, err ? std::strerror(err) : "done"});
    return err;
}

int QzRemoveEventStore(const std::string& usersShared) {
    int err = removeStore(usersShared);
    QzEventStore_ActivityLogger::WriteNSStringToLog("Event store files under %@ removed: %@",
                                                    {usersShared, err ? std::strerror(err) : "done"});
    return err;
}
