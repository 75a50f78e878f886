// The uninstall verb: a descriptor walk per entry, so no symlink planted in an installed folder
// can send a removal elsewhere.
#include "Uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ProgressLog.h"
#include "platform/foundation/Paths.h"

namespace admin {

namespace {

// Removes the files and then the folders named by two lists in the data folder, logging each step.
// Both lists are read and checked, and the root is opened, before the first removal, so a refusal
// up to that point leaves everything in place. Each entry is then checked as text, walked from the
// root descriptor folder by folder without following links, and unlinked relative to its parent.
// The Removal value that comes back decides what is logged and whether the exit status becomes 1.
constexpr off_t kMaximumListSize = 16 * 1024 * 1024;

// Expects a leading slash and starts after it: "/opt/a" gives "opt" and "a". Doubled or trailing
// slashes give empty parts, which isNormalisedAbsolute relies on to reject them. The parts are
// views into path, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Owns one descriptor and closes it when it goes out of scope; copying is off because two owners
// would close the same number twice. -1 means none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Words the reason after a failed step by looking at the entry itself without following it. It
// does not take part in the decision to refuse.
std::string inTheWay(int dir, std::string_view name) {
    struct stat st {};
    const std::string n(name);
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return "a symbolic link stands at " + n;
    return "no folder at " + n;
}

// Opens the folder that holds the last component. Absent when a component is missing.
Removal openParent(int rootFd, const std::vector<std::string_view>& parts, Descriptor& parent, std::string* why) {
    // Works on a duplicate, since the walk closes each folder as it moves on and the caller needs
    // rootFd for the next entry.
    parent.reset(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (parent.get() < 0) return *why = std::strerror(errno), Removal::Refused;
    // Stops before the last component: for "/opt/a/b" it opens opt and a. For "/a" it opens
    // nothing, and the root itself is the parent.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        const int fd = ::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return Removal::Absent;
            *why = errno == ENOTDIR || errno == ELOOP ? inTheWay(parent.get(), name) : std::strerror(errno);
            return Removal::Refused;
        }
        // The child is opened relative to the old parent first; only then does reset close that
        // parent.
        parent.reset(fd);
    }
    // Here Removed just means the parent was reached; nothing has been unlinked yet.
    return Removal::Removed;
}

Removal removeEntry(int rootFd, std::string_view path, bool folder, std::string* why) {
    // Must come first: components() and parts.back() count on a leading slash and at least one
    // part.
    if (!isNormalisedAbsolute(path)) return *why = "not a normalised absolute path", Removal::Refused;
    const auto parts = components(path);
    Descriptor parent;
    if (const Removal r = openParent(rootFd, parts, parent, why); r != Removal::Removed) return r;
    const std::string last(parts.back());
    // unlinkat takes a link itself, never what it points at; AT_REMOVEDIR only an empty folder.
    if (::unlinkat(parent.get(), last.c_str(), folder ? AT_REMOVEDIR : 0) == 0) return Removal::Removed;
    // Saved at once, because the fstatat in inTheWay can overwrite errno.
    const int err = errno;
    if (err == ENOENT) return Removal::Absent;
    // POSIX lets a system report a folder that is not empty with either code.
    if (folder && (err == ENOTEMPTY || err == EEXIST)) return Removal::Kept;
    if (folder && err == ENOTDIR) *why = inTheWay(parent.get(), last);
    else if (!folder && err == EISDIR) *why = "a folder stands where a file was installed";
    else *why = std::strerror(err);
    return Removal::Refused;
}

}  // namespace

bool isNormalisedAbsolute(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    // Names reach the system calls through c_str(), so a zero byte would cut one short and make it
    // mean another entry.
    if (path.find('\0') != std::string_view::npos) return false;
    for (const std::string_view part : components(path))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

std::optional<std::vector<std::string>> readList(const std::string& path, uid_t owner, std::string* why) {
    // The checks below use this descriptor and not the path, so the file checked is the file read.
    // O_NONBLOCK keeps a fifo put in its place from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return std::nullopt;
    }
    Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        *why = "not a plain file of its own";
        return std::nullopt;
    }
    if (st.st_uid != owner) {
        *why = "owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
        return std::nullopt;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "writable by others than its owner";
        return std::nullopt;
    }
    if (st.st_size > kMaximumListSize) {
        *why = "too large";
        return std::nullopt;
    }
    // Reads at most the size seen by fstat. If the file has shrunk or a read fails, the string is
    // cut to what arrived.
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // Blank lines are skipped and a last line without a line feed still counts: "/a\n\n/b"
        // gives "/a" and "/b".
        if (end > start) lines.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return lines;
}

Removal removeFile(int rootFd, std::string_view path, std::string* why) { return removeEntry(rootFd, path, false, why); }

Removal removeFolder(int rootFd, std::string_view path, std::string* why) { return removeEntry(rootFd, path, true, why); }

int uninstall(const std::string& root, uid_t listOwner, std::optional<std::uint16_t> port) {
    ProgressLog log(port);
    const std::string data = platform::paths::data();
    std::string why;
    const auto files = readList(data + "/" + kReceiptsList, listOwner, &why);
    if (!files) {
        log.error("REFUSED: " + data + "/" + kReceiptsList + ": " + why + "; nothing removed");
        log.done();
        return 1;
    }
    const auto folders = readList(data + "/" + kFoldersList, listOwner, &why);
    if (!folders) {
        log.error("REFUSED: " + data + "/" + kFoldersList + ": " + why + "; nothing removed");
        log.done();
        return 1;
    }
    Descriptor rootFd(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) {
        log.error("REFUSED: the root " + root + ": " + std::strerror(errno) + "; nothing removed");
        log.done();
        return 1;
    }

    log.info("PREFLIGHT: FILES: " + std::to_string(files->size()));
    log.info("PREFLIGHT: FOLDERS: " + std::to_string(folders->size()));
    bool ok = true;
    // Handles one list in order and goes on after a refusal. Only Refused clears ok; a folder kept
    // because it is not empty is logged and leaves the exit status alone.
    const auto stage = [&](const char* name, const std::vector<std::string>& entries, bool folder) {
        log.info(std::string("EXECUTE: ") + name + ": START");
        std::size_t count = 0;
        for (const std::string& entry : entries) {
            std::string reason;
            switch (folder ? removeFolder(rootFd.get(), entry, &reason) : removeFile(rootFd.get(), entry, &reason)) {
            case Removal::Removed:
            case Removal::Absent: break;
            case Removal::Kept: log.info("KEPT: " + entry + ": not empty"); break;
            case Removal::Refused:
                log.error("REFUSED: " + entry + ": " + reason);
                ok = false;
                break;
            }
            // Counts entries handled, whatever the outcome, so the last number equals the
            // PREFLIGHT figure.
            log.info(std::string("EXECUTE: ") + name + ": " + std::to_string(++count));
        }
        log.info(std::string("EXECUTE: ") + name + ": END");
    };
    // Files go first because a folder can be removed only once it is empty. For the same reason
    // the folder list has to name children before parents: "/opt/a" listed ahead of "/opt/a/b"
    // would be kept.
    stage("FILES", *files, false);
    stage("FOLDERS", *folders, true);
    log.done();
    return ok ? 0 : 1;
}

}  // namespace admin
