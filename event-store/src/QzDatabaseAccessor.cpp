// QzDatabaseAccessor: folders, seeding, migration, checks, saves, reopening and repairs of
// the shared store file.
#include "event-store/QzDatabaseAccessor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "QzObjectContext.h"
#include "QzUnmappedFileSystem.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzEventStore_ActivityLogger.h"
#include "event-store/QzStoreErrors.h"
#include "event-store/QzStringExtensions.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

constexpr mode_t kFolderMode = 01777;  // every user writes; only owners remove their entries
constexpr mode_t kFileMode = 0666;
// SQLite's own wait for a lock held by another connection, set on the store's connection when it
// is opened.
constexpr int kBusyMilliseconds = 5000;
constexpr long long kCorruptedStoreReloaded = 100;  // "Error code" of a notice after a corrupted store

// The rollback journal is the store's only companion now; "-wal" and "-shm" are left from
// stores that were kept in WAL mode and are never mapped (see QzUnmappedFileSystem.h).
const char* const kCompanions[] = {"", "-journal", "-wal", "-shm"};

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Both split at the last slash: "/a/b/store" gives "/a/b" and "store". Without a slash both answer
// the whole text, since npos + 1 wraps to 0.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A permission problem has two levels, code 256 outside and 513 as its underlying error, both with
// the same text.
platform::Error permissionError(const std::string& what) {
    platform::Error e = QzStoreError(QzStoreErrorPermission, what);
    e.setUnderlying(QzStoreError(QzStoreErrorWriteNoPermission, what));
    return e;
}

// The error for a failed system call on a store file.
platform::Error fileError(int err, const std::string& what) {
    std::string text = what + ": " + std::strerror(err);
    if (err == ENOENT) return QzStoreError(QzStoreErrorFileMissing, text);
    // ELOOP and ENOTDIR are what an open with O_NOFOLLOW or O_DIRECTORY gives for an entry of the
    // wrong kind, so they count as a bad file (259) and not as a permission problem.
    if (err == ELOOP || err == ENOTDIR || err == ENXIO) return QzStoreError(QzStoreErrorFileCorrupt, text);
    if (err == EACCES || err == EPERM || err == EROFS) return permissionError(text);
    // A full disk or quota is reported in the SQLite domain with 778, the code a failed write
    // inside SQLite gets as well.
    if (err == ENOSPC || err == EDQUOT)
        return platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), QzStoreErrorDiskFull, text);
    return QzStoreError(QzStoreErrorPermission, text);
}

// Uses lstat, so a symlink whose target is gone still counts as existing. Any failure of the call,
// such as a folder that cannot be searched, counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A store name must be a plain file when present: no symlink, folder, socket or device.
bool checkPlainFiles(const std::string& path, platform::Error* error) {
    // The first suffix is empty, so the store file itself is checked along with its companions.
    // Names that are absent pass.
    for (const char* suffix : kCompanions) {
        std::string name = path + suffix;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt, name + " is not a plain file"));
            return false;
        }
    }
    return true;
}

// Percent-encodes whatever could end or change the path part of an SQLite URI, so that the caller
// can append its own "?" query. "/a b?" becomes "file:/a%20b%3F": the space is 0x20 and the
// question mark 0x3F, each split into its two hex digits.
std::string uriPath(const std::string& path) {
    std::string out = "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Reads the error from the connection, so it has to be called before another call on db replaces
// that error and before db is closed. rc counts just when there is no connection.
platform::Error sqliteError(sqlite3* db, int rc, bool atSave, const std::string& what) {
    return QzErrorFromSQLite(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_system_errno(db) : 0, atSave, what);
}

// Answers the first column of the first row as an int, or null when the statement fails or gives
// no row. rcOut then holds the connection's extended code, from which callers build their error.
std::optional<int> pragmaInt(sqlite3* db, const char* sql, int* rcOut = nullptr) {
    sqlite3_stmt* st = nullptr;
    std::optional<int> value;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = QzStepWaitingOutBusy(st);
        if (rc == SQLITE_ROW) value = sqlite3_column_int(st, 0);
    }
    if (rcOut) *rcOut = rc == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(db);
    sqlite3_finalize(st);
    return value;
}

// The journal mode a pragma answers ("truncate", "wal"), empty on error.
std::string journalMode(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && QzStepWaitingOutBusy(st) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(st, 0)) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(st);
    return mode;
}

// Null means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One lock guards the shared configuration, the shared accessor and its build error. They are
// function-local statics, so each exists from its first use, whatever the order in which other
// statics are initialised.
std::mutex& sharedLock() {
    static std::mutex m;
    return m;
}

QzDatabaseAccessorConfiguration& sharedConfiguration() {
    static QzDatabaseAccessorConfiguration c;
    return c;
}

}  // namespace

// --- Creation ---

void QzDatabaseAccessor::setSharedConfiguration(QzDatabaseAccessorConfiguration configuration) {
    // Has to run before the first sharedDBAccessor(), which copies the configuration once. A later
    // change is stored but no longer reaches the shared accessor.
    std::lock_guard hold(sharedLock());
    sharedConfiguration() = std::move(configuration);
}

namespace {
std::optional<platform::Error>& sharedBuildErrorValue() {
    static std::optional<platform::Error> error;
    return error;
}
}  // namespace

std::shared_ptr<QzDatabaseAccessor> QzDatabaseAccessor::sharedDBAccessor() {
    std::lock_guard hold(sharedLock());
    static bool tried = false;
    static std::shared_ptr<QzDatabaseAccessor> shared;
    // One attempt per process, marked before the build runs: after a failure every later call
    // answers null and the reason stays in sharedBuildError(). The lock is held throughout, so
    // threads that ask during the build wait and get its result.
    if (!tried) {
        tried = true;
        platform::Error why;
        shared = initPrivately(sharedConfiguration(), &why);
        if (!shared) {
            sharedBuildErrorValue() = why;
            QzEventStore_ActivityLogger::WriteNSStringToLog("The event store cannot be opened: %@",
                                                            {why.localizedDescription()});
        }
    }
    return shared;
}

std::optional<platform::Error> QzDatabaseAccessor::sharedBuildError() {
    std::lock_guard hold(sharedLock());
    return sharedBuildErrorValue();
}

std::shared_ptr<QzDatabaseAccessor> QzDatabaseAccessor::initPrivately(QzDatabaseAccessorConfiguration configuration,
                                                                      platform::Error* error) {
    // The object is owned by a shared_ptr before build() runs, because build() calls
    // weak_from_this(), which would give an empty pointer inside the constructor. When the build
    // fails, the destructor cleans up what was opened up to then, which is why it checks its
    // members for null.
    std::shared_ptr<QzDatabaseAccessor> accessor(new QzDatabaseAccessor(std::move(configuration)));
    if (!accessor->build(error)) return nullptr;
    return accessor;
}

QzDatabaseAccessor::QzDatabaseAccessor(QzDatabaseAccessorConfiguration configuration) : config_(std::move(configuration)) {
    if (config_.resources.empty()) config_.resources = platform::paths::data() + "/event-store/Resources";
    if (config_.usersShared.empty()) config_.usersShared = platform::paths::usersShared();
    // Filled before the user name, which is looked up by this id. isOwnNotice() relies on it too
    // and dereferences it without a check.
    if (!config_.userID) config_.userID = ::getuid();
    if (config_.userName.empty()) {
        if (const passwd* pw = ::getpwuid(*config_.userID)) config_.userName = pw->pw_name;
    }
    // Has to be the path that createDirectory() puts together from the same folder names: build()
    // opens the path answered there, while adoptStore(), reopen() and the checks use this member.
    storePath_ = config_.usersShared + "/" + std::string(kVelstrandFolder) + "/" + std::string(kEventStoreFolder) + "/" +
                 std::string(kQzEventStoreFile);
}

QzDatabaseAccessor::~QzDatabaseAccessor() {
    // Comes before the lock is taken: stopping may wait for a running delivery, and that delivery
    // takes storeLock_ itself, so holding the lock here could deadlock.
    if (config_.channel) config_.channel->stopReceiving();
    std::lock_guard hold(storeLock_);
    if (noticeTimer_) noticeTimer_->invalidate();
    // The context goes before the statements it uses, and these before the connection.
    // sqlite3_close_v2() puts off the real close while a statement is still unfinalized.
    context_.reset();
    if (statements_) statements_->clear();
    if (store_) sqlite3_close_v2(store_);
    classContext_.reset();
    if (classStatements_) classStatements_->clear();
    if (classStore_) sqlite3_close_v2(classStore_);
}

// The order matters: the model comes first because the class store is checked against it, and the
// class store comes before the store file because a missing store file is seeded from it. The
// notices start last, when there is a state they can act on.
bool QzDatabaseAccessor::build(platform::Error* error) {
    // What fails here is the program's own resources, never the store file: the errors say so
    // and are not the store's damage, which would lead to a repair that removes the events.
    platform::Error modelError;
    model_ = QzStoreModel::load(config_.resources, kQzCurrentModelName, &modelError);
    if (!model_) {
        platform::Error e = platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), SQLITE_CANTOPEN,
                                                             "the store's data model cannot be read: " +
                                                                 modelError.localizedDescription());
        e.setUnderlying(modelError);
        platform::setError(error, e);
        return false;
    }
    // The default class store ships read-only with the program: immutable, no companions.
    std::string classPath = config_.resources + "/" + std::string(kQzEventClassStoreFile);
    int rc = sqlite3_open_v2((uriPath(classPath) + "?immutable=1").c_str(), &classStore_,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    // The fit is checked just when the open succeeded. A class store of another model would be
    // copied into each new store, which openStoreFile() would then refuse.
    if (rc != SQLITE_OK || !model_->fits(classStore_)) {
        std::string why;
        if (rc == SQLITE_OK) why = "not the classes of " + std::string(kQzCurrentModelName);
        else if (sqlite3_extended_errcode(classStore_) == SQLITE_CANTOPEN_SYMLINK) why = "its path goes through a symbolic link";
        else why = std::string(sqlite3_errmsg(classStore_)) + " (" + std::strerror(sqlite3_system_errno(classStore_)) + ")";
        platform::setError(error, platform::Error::withDescription(
                                      std::string(kQzSQLiteErrorDomain), SQLITE_CANTOPEN,
                                      "the default event classes at " + classPath + " cannot be used: " + why));
        return false;
    }
    classStatements_ = std::make_shared<QzStatementCache>(classStore_);
    classContext_ = std::make_shared<QzObjectContext>(classStatements_, classStoreLock_);

    std::lock_guard hold(storeLock_);
    platform::Error openError;
    std::string path = createDirectory(&openError);
    // An empty path means that the folders could not be made or opened. store_ then stays null and
    // the build still succeeds.
    if (!path.empty()) {
        if (sqlite3* db = createPersistentStoreAtPath(path, &openError)) adoptStore(db);
    }
    resetContext();  // without a store the accessor lives on; saves fail until a reopen works
    if (config_.channel) {
        // The receiver holds a weak pointer, so the channel does not keep the accessor alive and a
        // notice that comes after its end does nothing.
        std::weak_ptr<QzDatabaseAccessor> weak = weak_from_this();
        config_.channel->startReceiving([weak](const QzFileUpdatedNotice& notice) {
            if (auto self = weak.lock()) self->recievedNotification(notice);
        });
    }
    return true;
}

// --- Folders and files ---

std::string QzDatabaseAccessor::createDirectory(platform::Error* error) {
    // Makes the folders that are absent and answers the store file's path, or an empty string with
    // the error set. Each of the two lower folders is created and opened relative to the
    // descriptor of the one above, so a folder renamed meanwhile cannot divert the walk.
    const std::string& shared = config_.usersShared;
    struct stat st {};
    if (::lstat(shared.c_str(), &st) != 0) {
        // Missing parents are made traversable for every user, whatever the umask.
        std::string partial;
        std::string parents = folderOf(shared);
        // Stops at each slash and at the end, starting at 1 to pass over the root. For parents
        // "/a/b" it handles "/a" at 2 and "/a/b" at 4. mkdir fails on a folder that exists, so the
        // chmod reaches just those made here.
        for (std::size_t at = 1; at <= parents.size(); ++at) {
            if (at < parents.size() && parents[at] != '/') continue;
            partial = parents.substr(0, at);
            if (::mkdir(partial.c_str(), 0755) == 0) ::chmod(partial.c_str(), 0755);
        }
        // Only a shared folder made here gets a mode; an existing one is the system's.
        if (::mkdir(shared.c_str(), kFolderMode) == 0) {
            Fd dir(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // mkdir's mode is cut by the umask: with 022, 01777 would end up as 01755 and other
            // users could not write. Setting it through the descriptor restores the full mode.
            if (dir.fd >= 0) ::fchmod(dir.fd, kFolderMode);
        }
    }
    Fd parent(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) {
        platform::setError(error, fileError(errno, "opening " + shared));
        return {};
    }
    int current = parent.fd;
    // Keeps every opened folder until the end: current is a bare number, and closing its
    // descriptor early would make the next mkdirat and openat fail.
    std::vector<std::unique_ptr<Fd>> held;
    std::string path = shared;
    for (std::string_view name : {kVelstrandFolder, kEventStoreFolder}) {
        std::string n(name);
        path += "/" + n;
        // EEXIST is the usual case. Whether the existing entry is a folder shows in the open that
        // follows.
        if (::mkdirat(current, n.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            platform::setError(error, fileError(errno, "creating " + path));
            return {};
        }
        // Never through a symlink: in a folder every user writes, a link could point anywhere.
        auto dir = std::make_unique<Fd>(::openat(current, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir->fd < 0) {
            platform::setError(error, fileError(errno, "opening " + path));
            return {};
        }
        ::fchmod(dir->fd, kFolderMode);  // fails quietly on another user's folder
        current = dir->fd;
        held.push_back(std::move(dir));
    }
    return path + "/" + std::string(kQzEventStoreFile);
}

void QzDatabaseAccessor::updatedPersistantStoreFileAttributes(const std::string& path) {
    // Immutable flags have no counterpart here; the mode is all there is to set. No
    // descriptor is opened: closing one would drop the POSIX locks SQLite holds on the
    // file in this process, and another process would then reset the shared index.
    for (const char* suffix : kCompanions) {
        std::string name = path + suffix;
        struct stat st {};
        if (::fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & 07777) != kFileMode)
            ::fchmodat(AT_FDCWD, name.c_str(), kFileMode, AT_SYMLINK_NOFOLLOW);  // fails quietly on others' files
    }
}

// Copies the default class store into a temporary file beside the store and renames it into place,
// so other processes see either no store or a complete one. The temporary file is in the same
// folder because a rename works within one file system. True also when another process published
// its store first.
bool QzDatabaseAccessor::seedStore(const std::string& path, platform::Error* error) {
    std::string folder = folderOf(path);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        platform::setError(error, fileError(errno, "opening " + folder));
        return false;
    }
    std::string tmpName = "~" + std::string(kQzEventStoreFile) + "." + stringWithUUID();
    std::string tmpPath = folder + "/" + tmpName;
    {
        // Created here with O_EXCL under a random name, so SQLite, which is opened below without
        // its create flag, finds a new plain file. The fchmod gives mode 0666 whatever the umask.
        // The block closes the descriptor before SQLite opens the file, since closing it later
        // would drop SQLite's locks.
        Fd tmp(::openat(dir.fd, tmpName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (tmp.fd < 0) {
            platform::setError(error, fileError(errno, "creating " + tmpPath));
            return false;
        }
        ::fchmod(tmp.fd, kFileMode);
    }
    // Removes the journal as well, which a failed copy may have left beside the temporary file.
    auto discard = [&] {
        ::unlinkat(dir.fd, tmpName.c_str(), 0);
        ::unlinkat(dir.fd, (tmpName + "-journal").c_str(), 0);
    };
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(tmpPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             QzUnmappedFileSystemName());
    bool ok = rc == SQLITE_OK;
    if (ok) {
        // The class connection also serves the class lookups under this lock. Callers hold
        // storeLock_ already, so the order is storeLock_ first and classStoreLock_ second; taking
        // them the other way round could deadlock.
        std::lock_guard hold(classStoreLock_);
        sqlite3_backup* backup = sqlite3_backup_init(db, "main", classStore_, "main");
        // -1 copies all pages in one step, so anything but SQLITE_DONE means an incomplete copy.
        // The copy includes the version and application id in the file header, which is what makes
        // the new store fit the model.
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (sqlite3_backup_finish(backup) != SQLITE_OK) ok = false;
    }
    if (!ok) {
        // Built before the close below, because the error and its message are read from the
        // connection.
        platform::setError(error, sqliteError(db, rc, false, "seeding " + tmpPath));
        QzEventStore_ActivityLogger::WriteNSStringToLog("New event store at %@ not seeded: %@", {path, sqlite3_errmsg(db)});
    }
    sqlite3_close(db);
    if (!ok) {
        discard();
        return false;
    }
    // Publish without replacing: when another process got there first, its store is the one.
    if (::renameat2(dir.fd, tmpName.c_str(), dir.fd, nameOf(path).c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, as the unlinks in discard() may change errno. EEXIST counts as success with
        // this copy thrown away; the caller goes on with the file that is there and checks it like
        // any other.
        int err = errno;
        discard();
        if (err != EEXIST) {
            platform::setError(error, fileError(err, "publishing " + path));
            QzEventStore_ActivityLogger::WriteNSStringToLog("New event store at %@ not published: %@",
                                                            {path, std::string(std::strerror(err))});
            return false;
        }
        return true;
    }
    QzEventStore_ActivityLogger::WriteNSStringToLog("New event store created at %@ from the default classes", {path});
    return true;
}

// Answers a new connection that the caller owns, or nullptr with the error set; store_ is left
// alone. The file is seeded when absent, then its header, journal and modes are dealt with before
// SQLite sees it, and the journal mode, migration and fit check follow on the open connection.
sqlite3* QzDatabaseAccessor::openStoreFile(const std::string& path, platform::Error* error) {
    if (!checkPlainFiles(path, error)) return nullptr;
    if (!exists(path) && !seedStore(path, error)) return nullptr;
    bool walHeader = false;
    {
        // Look before SQLite touches anything: garbage is reported, never rewritten. No
        // connection of this process has the file open here (see above on locks).
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // O_NONBLOCK keeps this open from hanging when the name is a FIFO; the fstat below then
        // refuses it as no plain file.
        if (fd.fd < 0) {
            platform::setError(error, fileError(errno, "opening " + path));
            return nullptr;
        }
        char header[20] = {};
        struct stat st {};
        // Twenty bytes reach just as far as byte 19, used below; a shorter file, an empty one
        // included, is refused. The comparison covers 16 bytes, the 15 characters of the text and
        // its terminating zero.
        if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || ::read(fd.fd, header, sizeof header) != sizeof header ||
            std::memcmp(header, "SQLite format 3", 16) != 0) {
            platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt, path + " is not an event store"));
            return nullptr;
        }
        // Bytes 18 and 19 are the write and read format versions of an SQLite file: 2 stands for
        // WAL, 1 for a rollback journal.
        walHeader = header[18] == 2 || header[19] == 2;
    }
    // The journal made here is a plain file of mode 0666, so SQLite never follows a link
    // planted under its name and every user can use it.
    {
        // Fails when a journal is there already, which is fine: it may be needed for a rollback,
        // so it is neither emptied nor replaced, and the next check looks at its type.
        Fd fd(::open((path + "-journal").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd >= 0) ::fchmod(fd.fd, kFileMode);
    }
    // Looks at the names again, since another process may have made or changed entries after the
    // first check.
    if (!checkPlainFiles(path, error)) return nullptr;
    updatedPersistantStoreFileAttributes(path);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, QzUnmappedFileSystemName());
    // The error comes in as an argument, so sqliteError() has read it from the connection before
    // that is closed here.
    auto failWith = [&](platform::Error e) -> sqlite3* {
        platform::setError(error, std::move(e));
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (rc != SQLITE_OK) return failWith(sqliteError(db, rc, false, "opening " + path));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    if (walHeader) {
        // A store kept in WAL mode: converted in place by a connection that holds the file
        // alone and keeps the WAL index on its heap, so no shared file is mapped meanwhile.
        rc = QzExecWaitingOutBusy(db, "PRAGMA locking_mode = EXCLUSIVE");
        if (rc == SQLITE_OK && journalMode(db, "PRAGMA journal_mode = TRUNCATE") != "truncate")
            rc = sqlite3_extended_errcode(db) != SQLITE_OK ? sqlite3_extended_errcode(db) : SQLITE_BUSY;
        // Normal locking is asked for even after a failed conversion, and its own result counts
        // just when nothing failed before, so the first error is the one reported.
        const int back = QzExecWaitingOutBusy(db, "PRAGMA locking_mode = NORMAL");
        if (rc == SQLITE_OK) rc = back;
        // The next read gives the exclusive lock back.
        if (rc == SQLITE_OK) rc = QzExecWaitingOutBusy(db, "SELECT count(*) FROM sqlite_master");
        QzEventStore_ActivityLogger::WriteNSStringToLog(
            rc == SQLITE_OK ? "Event store at %@ moved from WAL to a rollback journal%@"
                            : "Event store at %@ not moved from WAL to a rollback journal: %@",
            {path, rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(db))});
        if (rc != SQLITE_OK) return failWith(sqliteError(db, rc, false, "converting " + path));
    } else {
        // Set before the first read: a hot journal is then rolled back and kept (truncated),
        // never deleted, which a user other than its owner could not do in the sticky folder.
        rc = QzExecWaitingOutBusy(db, "PRAGMA journal_mode = TRUNCATE");
    }
    // Neither this setting nor the truncate mode is kept in the file, so each open sets both
    // again.
    if (rc == SQLITE_OK) rc = QzExecWaitingOutBusy(db, "PRAGMA synchronous = FULL");
    if (rc != SQLITE_OK) return failWith(sqliteError(db, rc, false, "setting up " + path));
    auto version = pragmaInt(db, "PRAGMA user_version", &rc);
    if (!version) return failWith(sqliteError(db, rc, false, "reading " + path));
    if (*version == kQzPreviousModelVersion) {
        platform::Error why;
        bool migrated = migrateEventStoreDatabase(db, &why);  // a failure shows below as well
        QzEventStore_ActivityLogger::WriteNSStringToLog(
            migrated ? "Event store at %@ migrated to %@" : "Event store at %@ not migrated to %@: %@",
            {path, std::string(kQzCurrentModelName), why.localizedDescription()});
    }
    // Catches a failed migration and every version that has none: with user_version 0 or 3, for
    // example, the block above is passed over and the file is refused here, unchanged by any
    // mapping.
    if (!model_->fits(db))
        return failWith(QzStoreError(QzStoreErrorFileCorrupt, path + " does not fit " + std::string(kQzCurrentModelName)));
    QzEventStore_ActivityLogger::WriteNSStringToLog("Event store opened at %@%@",
                                                    {path, sqlite3_db_readonly(db, "main") == 1 ? " (read only)" : ""});
    return db;
}

sqlite3* QzDatabaseAccessor::createPersistentStoreAtPath(const std::string& path, platform::Error* error) {
    platform::Error why;
    sqlite3* db = openStoreFile(path, &why);
    if (!db) {
        // Every call tries again while the store is closed; the same reason is logged once.
        std::string failure = path + "\n" + why.localizedDescription() + "\n" + std::to_string(why.code());
        if (failure != lastOpenFailure_)
            QzEventStore_ActivityLogger::WriteNSStringToLog("Event store at %@ not opened: %@ (%d)",
                                                            {path, why.localizedDescription(), why.code()});
        lastOpenFailure_ = std::move(failure);
        platform::setError(error, std::move(why));
    } else {
        // Forgetting the reason makes the same failure count as new when it comes back after a
        // successful open.
        lastOpenFailure_.clear();
    }
    return db;
}

// Runs the mapping SQL on the open store. The model and the mapping are read before the
// transaction starts, so other processes are not locked out when either cannot be loaded. On false
// the store keeps its former content.
bool QzDatabaseAccessor::migrateEventStoreDatabase(sqlite3* db, platform::Error* error) {
    auto previous = QzStoreModel::load(config_.resources, kQzPreviousModelName, error);
    auto mapping = readText(config_.resources + "/" + std::string(kQzMappingModelFile));
    if (!previous || !mapping) {
        if (!mapping) platform::setError(error, QzStoreError(QzStoreErrorFileMissing, "no mapping model"));
        return false;
    }
    // In place, in one exclusive transaction: processes that have the file open keep a
    // valid file throughout and see the new model at their next read.
    int rc = QzExecWaitingOutBusy(db, "BEGIN EXCLUSIVE");
    if (rc != SQLITE_OK) {
        platform::setError(error, sqliteError(db, rc, false, "migrating"));
        return false;
    }
    // The version was read before the lock was held, so it may be out of date by now and the fit
    // is asked again.
    if (model_->fits(db)) {  // another process migrated it meanwhile
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return true;
    }
    std::string stamp = "PRAGMA user_version = " + std::to_string(model_->version) +
                        "; PRAGMA application_id = " + std::to_string(model_->applicationID()) + ";";
    // Each step runs just when the one before succeeded. The second fit check comes before the
    // commit, so a mapping that yields any other schema is rolled back and not published.
    bool ok = previous->fits(db) && sqlite3_exec(db, mapping->c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, stamp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && model_->fits(db) &&
              QzExecWaitingOutBusy(db, "COMMIT") == SQLITE_OK;
    if (!ok) {
        // The message is read before the ROLLBACK, which would replace it.
        platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt, "migration failed: " + std::string(sqlite3_errmsg(db))));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return ok;
}

// --- The open store ---

void QzDatabaseAccessor::adoptStore(sqlite3* db) {
    // Takes over the connection. store_ must be null at this point, as an earlier connection is
    // not closed here, and the caller has to call resetContext() afterwards to get a context on
    // the new one.
    store_ = db;
    struct stat st {};
    // Device and inode identify the file behind the connection; storeFileReplaced() compares them
    // with what the path names later.
    if (::stat(storePath_.c_str(), &st) == 0) {
        storeDevice_ = st.st_dev;
        storeInode_ = st.st_ino;
    }
    updatedPersistantStoreFileAttributes(storePath_);
}

void QzDatabaseAccessor::dropStore() {
    // A new generation outdates every stamp taken so far. That is needed because data_version
    // values can be compared within one connection but not between two.
    ++generation_;
    context_.reset();
    if (statements_) statements_->clear();
    statements_.reset();
    if (store_) sqlite3_close_v2(store_);
    store_ = nullptr;
    // A later connection may be given the address of the closed one, so comparing fittedStore_
    // alone could take another file's schema for one already checked.
    fittedCookie_.reset();
}

// Starts an empty context; unsaved rows of the one before are not carried over. The statement
// cache is kept when it belongs to the current connection. Without a store the context is null,
// which the row methods take as no store being open.
void QzDatabaseAccessor::resetContext() {
    ++generation_;
    if (store_ && (!statements_ || statements_->db() != store_)) statements_ = std::make_shared<QzStatementCache>(store_);
    context_ = store_ ? std::make_shared<QzObjectContext>(statements_, storeLock_) : nullptr;
}

// A path that can no longer be examined counts as replaced, so a removed file is noticed the same
// way as one created anew under the same name.
bool QzDatabaseAccessor::storeFileReplaced() const {
    struct stat st {};
    return ::stat(storePath_.c_str(), &st) != 0 || st.st_dev != storeDevice_ || st.st_ino != storeInode_;
}

bool QzDatabaseAccessor::reopen(platform::Error* error) {
    std::lock_guard hold(storeLock_);
    // The old connection has to go first: openStoreFile() opens and closes a descriptor of its own
    // on the file, which would drop the locks of a connection still open in this process. Unsaved
    // rows are lost with the old context.
    dropStore();
    if (sqlite3* db = createPersistentStoreAtPath(storePath_, error)) adoptStore(db);
    resetContext();
    return store_ != nullptr;
}

// The path is set before the reopen, which reads it from the member. An unchanged path still leads
// to a reopen. The lock is taken again inside reopen(), so it has to be recursive.
bool QzDatabaseAccessor::updateStoreWithPath(const std::string& path) {
    std::lock_guard hold(storeLock_);
    if (path != storePath_) storePath_ = path;
    return reopen(nullptr);
}

bool QzDatabaseAccessor::isPersistentStoreCreated() const { return store_ != nullptr; }

// True means that the store is open, readable and of the current model; false comes with the error
// set. It runs before every save, so the full fingerprint is taken just when the quick comparisons
// below do not settle the matter.
bool QzDatabaseAccessor::isStoreMetaDataCompatibleError(platform::Error* error) {
    std::lock_guard hold(storeLock_);
    updatedPersistantStoreFileAttributes(storePath_);
    if (!store_) {
        // Without a connection the file's presence picks the code: absent gives 260, present but
        // not opened gives 259.
        if (!exists(storePath_)) {
            platform::setError(error, QzStoreError(QzStoreErrorFileMissing, storePath_ + " is missing"));
            return false;
        }
        platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt, storePath_ + " could not be opened"));
        return false;
    }
    int rc = SQLITE_OK;
    if (!pragmaInt(store_, "PRAGMA user_version", &rc)) {
        platform::setError(error, sqliteError(store_, rc, false, "reading " + storePath_));
        return false;
    }
    // The schema cookie changes with every schema change of any connection: while it stays,
    // the schema fingerprinted last still is the file's.
    const auto cookie = pragmaInt(store_, "PRAGMA schema_version");
    // The cookie covers the tables and indexes but not the version and application id, which can
    // change without it and are therefore compared on their own. Any mismatch leads to the full
    // check, not straight to an error.
    const bool schemaKnown = cookie && fittedCookie_ == cookie && fittedStore_ == store_ &&
                             pragmaInt(store_, "PRAGMA user_version") == model_->version &&
                             pragmaInt(store_, "PRAGMA application_id") == model_->applicationID();
    if (!schemaKnown && !model_->fits(store_)) {
        fittedCookie_.reset();
        platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt,
                                               storePath_ + " does not fit " + std::string(kQzCurrentModelName)));
        return false;
    }
    // A cookie that could not be read is kept as null, which makes the next call take the
    // fingerprint again.
    fittedCookie_ = cookie;
    fittedStore_ = store_;
    return true;
}

// Writes the context's unsaved rows, with inTransaction handed on to the context's save. The
// checks come first, so that rows go into the file that the path names now and that fits the
// model.
bool QzDatabaseAccessor::saveEventToStore(platform::Error* error, const std::function<void()>& inTransaction) {
    std::lock_guard hold(storeLock_);
    // Starts the caller's error empty, so a code found in it afterwards comes from this save.
    platform::setError(error, platform::Error());
    if (store_ && storeFileReplaced()) {
        // The file was removed or re-created and the notice has not arrived (or was lost):
        // writing now would go into a file nobody reads.
        bool missing = !exists(storePath_);
        // The file's absence is noted before this reopen, which seeds a new file and would hide
        // it. The reopen also drops the unsaved rows, so the save fails even when a good store is
        // open again, and the caller has to make its change anew.
        reopen(nullptr);
        platform::setError(error, QzStoreError(QzStoreErrorSaveFileMissing,
                                               missing ? "the store file is missing" : "the store file was replaced"));
        return false;
    }
    if (!isStoreMetaDataCompatibleError(error)) {
        // The check reports an absent file with the code for opening, 260; a save reports it as
        // 134030.
        if (error && error->code() == QzStoreErrorFileMissing) *error = QzStoreError(QzStoreErrorSaveFileMissing, "the store file is missing");
        return false;
    }
    // The context is not null here: the check passed, so a store is open, and each path that
    // adopts a store resets the context after it.
    const bool saved = context_->save(error, inTransaction);
    applyPendingNotice();  // a reopen a notice asked for while rows were unsaved
    return saved;
}

// Callers can keep what they read as long as the stamp stays equal. It takes three parts:
// data_version moves when another connection commits but not for this connection's own writes,
// which are counted separately, and the generation tells connections apart.
std::optional<QzDatabaseAccessor::StoreStamp> QzDatabaseAccessor::storeStamp(std::string_view entity) {
    std::lock_guard hold(storeLock_);
    const QzEntity* e = QzStoreEntity(entity);
    // With unsaved rows there is no stamp, because the context then differs from the file that the
    // stamp would describe.
    if (!e || !store_ || !context_ || !statements_ || context_->hasChanges()) return std::nullopt;
    int rc = SQLITE_OK;
    auto st = statements_->prepare("PRAGMA data_version", &rc);
    if (!st || QzStepWaitingOutBusy(st.get()) != SQLITE_ROW) return std::nullopt;
    StoreStamp stamp;
    stamp.generation = generation_;
    stamp.ownWrites = context_->savedWritesOf(*e);
    stamp.dataVersion = sqlite3_column_int64(st.get(), 0);
    return stamp;
}

// --- Rows ---

std::optional<std::vector<std::shared_ptr<QzManagedObject>>> QzDatabaseAccessor::getManagedObjectsFromEntity(
    std::string_view entity, const platform::Predicate* predicate, platform::Error* error) {
    std::lock_guard hold(storeLock_);
    const QzEntity* e = QzStoreEntity(entity);
    if (!e) {
        platform::setError(error, QzStoreError(QzStoreErrorFileCorrupt, "no entity " + std::string(entity)));
        return std::nullopt;
    }
    if (!context_) {
        // A null answer is a failure, unlike an empty list. The code tells a file that exists but
        // is not open (259) from one that is absent (260).
        platform::setError(error, QzStoreError(exists(storePath_) ? QzStoreErrorFileCorrupt : QzStoreErrorFileMissing,
                                               "no store is open"));
        return std::nullopt;
    }
    return context_->fetch(*e, predicate, error);
}

std::int64_t QzDatabaseAccessor::countOfManagedObjectsForEntity(std::string_view entity,
                                                                const platform::Predicate* predicate,
                                                                platform::Error* error) {
    std::lock_guard hold(storeLock_);
    const QzEntity* e = QzStoreEntity(entity);
    if (!e || !context_) {
        platform::setError(error, QzStoreError(QzStoreErrorFileMissing, "no store is open"));
        return 0;
    }
    // A failed count also gives 0, so a caller that has to tell it from an empty result must pass
    // error.
    return context_->count(*e, predicate, error).value_or(0);
}

// Null for an unknown entity or while no store is open. The new row belongs to the current
// context, so a reopen before saveEventToStore() loses it.
std::shared_ptr<QzManagedObject> QzDatabaseAccessor::createManagedObjectForEntity(std::string_view entity) {
    std::lock_guard hold(storeLock_);
    const QzEntity* e = QzStoreEntity(entity);
    if (!e || !context_) return nullptr;
    return context_->insert(*e);
}

// Like removeObject() and refreshObject(), this does nothing while no store is open.
void QzDatabaseAccessor::revertObject(const std::shared_ptr<QzManagedObject>& object) {
    std::lock_guard hold(storeLock_);
    if (context_) context_->revert(object);
}

void QzDatabaseAccessor::removeObject(const std::shared_ptr<QzManagedObject>& object) {
    std::lock_guard hold(storeLock_);
    if (context_) context_->remove(object);
}

void QzDatabaseAccessor::refreshObject(const std::shared_ptr<QzManagedObject>& object) {
    std::lock_guard hold(storeLock_);
    if (context_) context_->refresh(object);
}

// --- Errors, repairs and notices ---

void QzDatabaseAccessor::post(std::optional<long long> code) {
    if (!config_.channel) return;
    platform::Dictionary userInfo;
    // Without a code the entry is left out, which applyPendingNotice() in the receiving process
    // takes as a reason to reopen in any case.
    if (code) userInfo.set(std::string(kErrorCode), platform::Value(*code));
    userInfo.set(std::string(kUser), config_.userName);
    // The object sent here is what isOwnNotice() compares when the notice comes back to its
    // sender.
    config_.channel->post(config_.programIdentifier, userInfo);
}

// Picks a repair by code and tells other processes about it, except where a closed store opens at
// the first try. The answer shows which branch ran and not whether a store is open afterwards;
// isPersistentStoreCreated() tells that.
bool QzDatabaseAccessor::handleError(long long code) {
    std::lock_guard hold(storeLock_);
    QzEventStore_ActivityLogger::WriteNSStringToLog("Handling store error %d for %@", {code, storePath_});
    if (code == QzStoreErrorSaveFileMissing) {
        // The folders come first because the reopen seeds the new file inside them.
        if (!exists(storePath_)) createDirectory(nullptr);
        reopen(nullptr);
        post(QzStoreErrorSaveFileMissing);
        return true;
    }
    if (code == QzStoreErrorPermission) {
        reopen(nullptr);
        post(QzStoreErrorPermission);
        return true;
    }
    // Any other code with a store open: the file is loaded afresh, not removed, and false tells
    // this case from the others.
    if (store_) {
        reopen(nullptr);
        post(kCorruptedStoreReloaded);
        return false;
    }
    // No store is open here, so there is nothing to drop before this try. When it fails, one more
    // reopen follows and the notice goes out with the permission code.
    if (sqlite3* db = createPersistentStoreAtPath(storePath_, nullptr)) {
        adoptStore(db);
        resetContext();
        return true;
    }
    reopen(nullptr);
    post(QzStoreErrorPermission);
    return true;
}

// Creates a file just when none is there: an existing one is opened as it is, so a damaged store
// has to go through removeCorruptedStore() first. The notice is sent whether or not the open
// worked.
bool QzDatabaseAccessor::createNewStore(platform::Error* error) {
    std::lock_guard hold(storeLock_);
    if (!exists(storePath_)) createDirectory(nullptr);
    bool open = reopen(error);
    post(QzStoreErrorSaveFileMissing);
    return open;
}

bool QzDatabaseAccessor::removeCorruptedStore() {
    std::lock_guard hold(storeLock_);
    bool removed = ::unlink(storePath_.c_str()) == 0;
    // Copied at once, since the later calls may change errno before it is logged.
    const int unlinkErrno = errno;
    QzEventStore_ActivityLogger::WriteNSStringToLog(removed ? "Corrupted event store %@ removed"
                                                            : "Corrupted event store %@ not removed: %@",
                                                    {storePath_, std::string(std::strerror(unlinkErrno))});
    // The companions go too, so no stale journal is replayed into the next store.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((storePath_ + suffix).c_str());
    // The connection still refers to the unlinked file, and rows saved through it would go where
    // nobody reads them. It is closed without a reopen, so the store stays closed until a later
    // call opens or creates one.
    if (store_) {
        dropStore();
        resetContext();
    }
    post(kCorruptedStoreReloaded);
    return removed;
}

// Changes nothing on disk: it tells the other processes of a permission problem and answers false.
bool QzDatabaseAccessor::correctPermission() {
    post(QzStoreErrorPermission);
    return false;
}

// Leaves the context as it is, despite the name. It sets the modes of the store files and sends a
// notice without a code.
void QzDatabaseAccessor::initializeContext() {
    updatedPersistantStoreFileAttributes(storePath_);
    post(std::nullopt);
}

// Entries that do not exist are passed over, since a writable folder is enough to create them.
// access() judges by the real user id, not the effective one.
bool QzDatabaseAccessor::isStoreWritable() const {
    if (::access(config_.usersShared.c_str(), W_OK) != 0) return false;
    std::string maker = config_.usersShared + "/" + std::string(kVelstrandFolder);
    std::string folder = maker + "/" + std::string(kEventStoreFolder);
    for (const std::string& path : {maker, folder}) {
        if (exists(path) && ::access(path.c_str(), W_OK) != 0) return false;
    }
    for (const char* suffix : kCompanions) {
        std::string path = storePath_ + suffix;
        if (exists(path) && ::access(path.c_str(), W_OK) != 0) return false;
    }
    return true;
}

// Program and user must both match, so the same program run by another user counts as foreign. So
// does a notice without a sender's user id, which costs at most a needless reopen.
bool QzDatabaseAccessor::isOwnNotice(const QzFileUpdatedNotice& notice) const {
    return notice.object == config_.programIdentifier && notice.senderUID && *notice.senderUID == *config_.userID;
}

void QzDatabaseAccessor::recievedNotification(const QzFileUpdatedNotice& notice) {
    if (isOwnNotice(notice)) return;
    std::lock_guard hold(storeLock_);
    pendingNotice_ = notice;  // the last notice of a burst is the one acted on
    applyPendingNotice();
}

// storeLock_ held.
void QzDatabaseAccessor::applyPendingNotice() {
    // Runs after a notice, after a save and from the timer. A notice that cannot be acted on yet
    // stays in pendingNotice_ for the next of these calls.
    if (!pendingNotice_) return;
    // Unsaved rows stay: the reopen follows their save (which fails and says why when
    // the file has gone meanwhile).
    if (context_ && context_->hasChanges()) return;
    const auto now = std::chrono::steady_clock::now();
    // Limits how often notices reopen the store. Of three in quick succession, the first reopens
    // at once, the second arms the timer, and the third replaces the second and finds the timer
    // armed: two reopens in all, the later one acting on the third notice.
    if (lastNoticeReopen_ && now < *lastNoticeReopen_ + kNoticeReopenInterval) {
        armNoticeTimer(*lastNoticeReopen_ + kNoticeReopenInterval);
        return;
    }
    const QzFileUpdatedNotice notice = std::move(*pendingNotice_);
    // Moving the notice out leaves the optional engaged, so without this reset the next save would
    // act on an emptied notice.
    pendingNotice_.reset();
    lastNoticeReopen_ = now;
    ++noticeReopens_;
    const platform::Value* code = notice.userInfo.find(kErrorCode);
    // An absent code, 134030 and 256 reopen in any case. With another code, or one that is not a
    // number, an open store is reopened, while a closed one gets a single try that changes nothing
    // when it fails.
    bool reopenAlways = !code || (code->isNumber() && (code->toInt() == QzStoreErrorSaveFileMissing ||
                                                       code->toInt() == QzStoreErrorPermission));
    if (reopenAlways || store_) {
        reopen(nullptr);
        return;
    }
    if (sqlite3* db = createPersistentStoreAtPath(storePath_, nullptr)) {
        adoptStore(db);
        resetContext();
    }
}

// storeLock_ held.
void QzDatabaseAccessor::armNoticeTimer(std::chrono::steady_clock::time_point when) {
    // One timer is enough: a newer notice replaces the waiting one, and the time it is due depends
    // on the last reopen, not on the notice.
    if (noticeTimer_ && noticeTimer_->isValid()) return;
    std::weak_ptr<QzDatabaseAccessor> weak = weak_from_this();
    noticeTimer_ = platform::Timer::create(when, platform::Clock::duration::zero(), [weak](platform::Timer&) {
        if (auto self = weak.lock()) {
            // The timer fires from the main run loop and not from a caller that holds the lock, so
            // it takes the lock itself.
            std::lock_guard hold(self->storeLock_);
            // Invalidated before the notice is applied, because armNoticeTimer() adds no new timer
            // while this one still counts as valid.
            if (self->noticeTimer_) self->noticeTimer_->invalidate();
            self->applyPendingNotice();
        }
    });
    platform::RunLoop::main()->addTimer(noticeTimer_, platform::kCommonRunLoopModes);
}

std::uint64_t QzDatabaseAccessor::noticeReopenCount() const {
    std::lock_guard hold(storeLock_);
    return noticeReopens_;
}

// --- Default event classes ---

std::shared_ptr<QzManagedObject> QzDatabaseAccessor::eventClassFromInternalDatabase(std::string_view classID) {
    std::lock_guard hold(classStoreLock_);
    // The class identifier goes in as an argument and does not become predicate text. The format
    // itself is fixed, so the parse result is used without a check.
    auto predicate = platform::Predicate::parse("%K == %@", {platform::Value(kEventClassID), platform::Value(classID)});
    // The class context is not null: build() sets it, and initPrivately() hands out no accessor
    // whose build failed.
    auto rows = classContext_->fetch(*QzStoreEntity(kEventClassEntity), &*predicate, nullptr);
    if (!rows || rows->empty()) return nullptr;
    return rows->front();
}

// Looks in the found classes, then in the known misses, and then in the class store. What is found
// can be kept for good because that store is opened as immutable. The pointer leads into the
// cache, so callers use it while they hold classStoreLock_.
const platform::Dictionary* QzDatabaseAccessor::classDefaults(std::string_view classID) {
    std::lock_guard hold(classStoreLock_);
    if (auto it = classDefaults_.find(classID); it != classDefaults_.end()) return &it->second;
    if (classMisses_.find(classID) != classMisses_.end()) return nullptr;
    auto row = eventClassFromInternalDatabase(classID);
    if (!row) {
        // Class identifiers come from callers and have no natural limit, so the misses are capped.
        // A full set is emptied as a whole, which costs no more than another lookup for each.
        if (classMisses_.size() >= kMaxClassMisses) classMisses_.clear();
        classMisses_.emplace(classID);
        return nullptr;
    }
    platform::Dictionary d;
    for (std::string_view key : {kEventClassID, kEventSeverity, kEventHandler, kEventTotalStates}) {
        const platform::Value& v = row->valueForKey(key);
        // Null attributes are left out, so that find() answers null for them just as for an
        // unknown key.
        if (!v.isNull()) d.set(std::string(key), v);
    }
    return &classDefaults_.emplace(std::string(classID), std::move(d)).first->second;
}

std::int64_t QzDatabaseAccessor::eventSeverityFromInternalDatabaseForEventClassID(std::string_view classID) {
    std::lock_guard hold(classStoreLock_);
    const platform::Dictionary* d = classDefaults(classID);
    const platform::Value* severity = d ? d->find(kEventSeverity) : nullptr;
    // 0 stands for an unknown class and for a class without a severity, as well as for a stored 0;
    // searchInInternalDatabase() tells an unknown class by its null answer.
    return severity ? severity->toInt() : 0;
}

std::optional<platform::Dictionary> QzDatabaseAccessor::searchInInternalDatabase(std::string_view classID) {
    std::lock_guard hold(classStoreLock_);
    const platform::Dictionary* d = classDefaults(classID);
    if (!d) return std::nullopt;
    // Answers a copy, which stays valid after the lock is released.
    return *d;
}
