// orvane-admin: the suite's only program run as root (through pkexec). It knows three verbs
// and takes no paths from its caller:
//   orvane-admin [--root DIR] repair-event-store   shared folders 1777, store and journal 0666
//   orvane-admin [--root DIR] remove-event-store   removes the store file and its companions
//   orvane-admin [--root DIR] uninstall [--port=N] removes what the installation's lists name
// --root (a private root for tests) is refused when pkexec started us (PKEXEC_UID set); only
// with it does ORVANE_PREFIX choose the installation whose lists are read.
// Exit status: 0 done, 1 something was refused or failed (said on stderr), 64 bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Paths.h"
#include "Uninstall.h"
#include "platform/security/AdminCommand.h"

namespace {

constexpr const char* kMakerFolder = "Orvane";
constexpr const char* kStoreFolder = "Orvane Event Store";
// The store and its journal are written by every user; companions left from WAL mode are
// never memory-mapped any more and stay writable by their owner only.
struct StoreFile {
    const char* name;
    mode_t mode;
};
constexpr StoreFile kStoreFiles[] = {{"VyEventStore.vystore", 0666},
                                     {"VyEventStore.vystore-journal", 0666},
                                     {"VyEventStore.vystore-shm", 0644},
                                     {"VyEventStore.vystore-wal", 0644}};

int usage() {
    std::fprintf(stderr, "usage: orvane-admin [--root DIR] repair-event-store|remove-event-store|uninstall [--port=N]\n");
    return 64;
}

// Opens (making it when missing) the folder name inside parent, never through a symlink.
int openFolder(int parent, const char* name, bool create) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name, 01777) == 0 || errno == EEXIST) {
            fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    return fd;
}

bool setMode(int fd, mode_t mode, const char* what) {
    if (::fchmod(fd, mode) == 0) return true;
    std::fprintf(stderr, "orvane-admin: cannot set the mode of %s: %s\n", what, std::strerror(errno));
    return false;
}

// The store's folder descriptors: the maker folder and the store folder below the shared root.
struct Folders {
    int maker = -1;
    int store = -1;
    ~Folders() {
        if (store >= 0) ::close(store);
        if (maker >= 0) ::close(maker);
    }
};

// 0, or the errno of the first folder that could not be opened (ELOOP for a symlink).
int openFolders(Folders& f, bool create) {
    const std::string shared = platform::paths::usersShared();
    // The shared root belongs to the installation; a symlink there is refused like any other.
    const int root = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = root < 0 ? errno : 0;
    if (root >= 0) {
        f.maker = openFolder(root, kMakerFolder, create);
        if (f.maker < 0) err = errno;
        ::close(root);
    }
    if (f.maker >= 0) {
        f.store = openFolder(f.maker, kStoreFolder, create);
        if (f.store < 0) err = errno;
    }
    if (err != 0 && !(err == ENOENT && !create)) {
        std::fprintf(stderr, "orvane-admin: cannot open the store folders: %s\n",
                     err == ELOOP || err == ENOTDIR ? "a symbolic link or a file stands in the way" : std::strerror(err));
    }
    return err;
}

int repair() {
    Folders f;
    if (openFolders(f, true) != 0) return 1;
    bool ok = setMode(f.maker, 01777, kMakerFolder) && setMode(f.store, 01777, kStoreFolder);
    for (const auto& [name, mode] : kStoreFiles) {
        const int fd = ::openat(f.store, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // companions come and go
            std::fprintf(stderr, "orvane-admin: %s left alone: %s\n", name,
                         errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
            ok = false;
            continue;
        }
        struct stat st {};
        // Only the store's own regular file: no device, fifo or hard link to another file.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            std::fprintf(stderr, "orvane-admin: %s left alone: not a plain file of its own\n", name);
            ok = false;
        } else {
            ok = setMode(fd, mode, name) && ok;
        }
        ::close(fd);
    }
    return ok ? 0 : 1;
}

int remove() {
    Folders f;
    if (const int err = openFolders(f, false); err != 0) return err == ENOENT ? 0 : 1;
    bool ok = true;
    for (const auto& [name, mode] : kStoreFiles) {
        // unlinkat removes a symlink itself, never what it points at.
        if (::unlinkat(f.store, name, 0) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "orvane-admin: cannot remove %s: %s\n", name, std::strerror(errno));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    std::string root;
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        // Under pkexec the caller is another user: it picks no folder of ours.
        if (std::getenv("PKEXEC_UID") || argv[i + 1][0] != '/') return usage();
        root = argv[i + 1];
        ::setenv("ORVANE_ROOT", argv[i + 1], 1);
        i += 2;
    } else {
        // The lists and folders are those of the installation this program belongs to.
        ::unsetenv("ORVANE_ROOT");
        ::unsetenv("ORVANE_PREFIX");
    }
    std::vector<std::string_view> words(argv + i, argv + argc);
    std::string why;
    const auto command = platform::security::parseAdminCommand(words, &why);
    if (!command) {
        std::fprintf(stderr, "orvane-admin: %s\n", why.c_str());
        return usage();
    }
    ::umask(0);
    switch (command->verb) {
    case platform::security::AdminVerb::RepairEventStore: return repair();
    case platform::security::AdminVerb::RemoveEventStore: return remove();
    case platform::security::AdminVerb::Uninstall:
        ::umask(022);
        // Under a private root the caller owns the lists; the installation's own are root's.
        return admin::uninstall(root, root.empty() ? 0 : ::getuid(), command->port);
    }
    return usage();
}
