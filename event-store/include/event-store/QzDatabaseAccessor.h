// QzDatabaseAccessor: the process's one connection to the shared store file of device events.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event-store/QzFileUpdatedChannel.h"
#include "event-store/QzManagedObject.h"
#include "event-store/QzStoreModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

struct sqlite3;
namespace platform {
class Timer;
}
class QzObjectContext;
class QzStatementCache;

// Where the accessor finds its resources and files, and who it is on the bus.
struct QzDatabaseAccessorConfiguration {
    std::string resources;          // holds QzStoreModel.momd, QzStoreMappingModel.cdm, EventClassStore.vystore;
                                    // empty: paths::data() + "/event-store/Resources"
    std::string usersShared;        // empty: paths::usersShared()
    std::string programIdentifier;  // object of posted notices; compared with received ones
    std::optional<uid_t> userID;    // compared with the bus uid of received notices; empty: getuid()
    std::string userName;           // "User Name" of posted notices
    std::shared_ptr<QzFileUpdatedChannel> channel;  // null: no notices are posted or received
};

// Contract:
// - One object per process (sharedDBAccessor), created on first use and kept. Every access
//   to the connection and to rows holds the store lock, a recursive mutex that callers take
//   around sequences of operations with lock()/unlock().
// - The store file is SQLite with a rollback journal kept in place (journal_mode=TRUNCATE,
//   synchronous=FULL), shared by all processes of all users; SQLite's file locks order the
//   commits, with a 5 s busy wait per round and BUSY/LOCKED waited out, never reported.
//   Every file of the store is writable by every user, so none is memory-mapped: the file
//   layer offers SQLite no shared memory (QzUnmappedFileSystem), and a store left in WAL
//   mode is converted in place when opened.
// - The file and its "-journal" (and old "-wal"/"-shm") companions are never followed
//   through symlinks and must be regular files; a new store is seeded in a temporary file
//   and published without replacing anything, so racing first opens share one store.
// - Rows are copies held by the context until the next reset; pending changes go out in one
//   transaction at save. A reopen resets the context: earlier rows are detached.
// - "File Updated" notices reopen the store at most once per kNoticeReopenInterval: the
//   first at once, the last of those that follow within the interval when it has passed
//   (a timer on the main run loop). While rows have unsaved changes the reopen waits for
//   their save, so a notice never drops them.
// - Received notices arrive on the main run loop; the accessor takes the store lock there.
class QzDatabaseAccessor : public std::enable_shared_from_this<QzDatabaseAccessor> {
public:
    // Settles the configuration of the shared accessor; call before its first use (main).
    static void setSharedConfiguration(QzDatabaseAccessorConfiguration configuration);
    // The process's accessor, or nullptr when the model or the default class store cannot be loaded.
    static std::shared_ptr<QzDatabaseAccessor> sharedDBAccessor();
    // Why the shared accessor could not be made (its model or default classes), once it was tried.
    static std::optional<platform::Error> sharedBuildError();
    // A private accessor on the configuration's paths, for tools and tests.
    [[nodiscard]] static std::shared_ptr<QzDatabaseAccessor> initPrivately(QzDatabaseAccessorConfiguration configuration,
                                                                           platform::Error* error = nullptr);

    QzDatabaseAccessor(const QzDatabaseAccessor&) = delete;
    QzDatabaseAccessor& operator=(const QzDatabaseAccessor&) = delete;
    ~QzDatabaseAccessor();

    void lock() { storeLock_.lock(); }
    void unlock() { storeLock_.unlock(); }
    std::recursive_mutex& storeLock() { return storeLock_; }

    // Rows of entity matching predicate (all rows without one), pending changes included;
    // nullopt on error (a predicate that cannot run on the entity, no store, SQLite).
    std::optional<std::vector<std::shared_ptr<QzManagedObject>>> getManagedObjectsFromEntity(
        std::string_view entity, const platform::Predicate* predicate, platform::Error* error = nullptr);
    std::int64_t countOfManagedObjectsForEntity(std::string_view entity, const platform::Predicate* predicate,
                                                platform::Error* error = nullptr);
    // A new row, inserted in the context; nullptr for an unknown entity or without a store.
    std::shared_ptr<QzManagedObject> createManagedObjectForEntity(std::string_view entity);
    void removeObject(const std::shared_ptr<QzManagedObject>& object);
    // Re-reads the row from the file, keeping its unsaved changes.
    void refreshObject(const std::shared_ptr<QzManagedObject>& object);
    // Drops the row's unsaved changes and re-reads it from the file.
    void revertObject(const std::shared_ptr<QzManagedObject>& object);

    // Writes the pending changes when the file still is the one opened and fits the model.
    // inTransaction runs under the store lock inside the write transaction, before its
    // commit, so its reads see the file as the commit leaves it (with nothing to write, it
    // runs on its own); not run when the save fails before writing.
    bool saveEventToStore(platform::Error* error = nullptr, const std::function<void()>& inTransaction = {});
    // Drops the store, opens the file anew and resets the context.
    bool updateStoreWithPath(const std::string& path);
    // Recovers after a platform error code: YES, or NO when a corrupted store was reloaded.
    bool handleError(long long code);
    bool createNewStore(platform::Error* error = nullptr);
    bool removeCorruptedStore();
    bool correctPermission();
    void initializeContext();

    // Where the rows of one entity stand: a commit of another connection (another program's
    // included), a save of this connection that wrote rows of that entity, a reopen or a reset
    // moves it. Rows of the entity read while two stamps are equal are still what the file
    // holds (this connection writes only through its context, and no table's rows change with
    // another table's: no triggers, no cascades). nullopt while rows have unsaved changes
    // (reads include them), without a store or entity, or when SQLite cannot tell.
    struct StoreStamp {
        std::uint64_t generation = 0;   // bumped by every reset of the context and every drop
        std::uint64_t ownWrites = 0;    // this connection's saves that wrote rows of the entity
        std::int64_t dataVersion = 0;   // PRAGMA data_version: moves with other connections' commits
        bool operator==(const StoreStamp&) const = default;
    };
    std::optional<StoreStamp> storeStamp(std::string_view entity);

    bool isStoreWritable() const;
    bool isPersistentStoreCreated() const;
    bool isStoreMetaDataCompatibleError(platform::Error* error = nullptr);

    // Lookups in the read-only default class store.
    std::shared_ptr<QzManagedObject> eventClassFromInternalDatabase(std::string_view classID);
    std::int64_t eventSeverityFromInternalDatabaseForEventClassID(std::string_view classID);
    std::optional<platform::Dictionary> searchInInternalDatabase(std::string_view classID);

    // Makes sure of the folders; answers the store file's path, empty on failure.
    std::string createDirectory(platform::Error* error = nullptr);
    // Receives "File Updated" (called by the channel; public so the decision can be driven directly).
    void recievedNotification(const QzFileUpdatedNotice& notice);
    // Whether a notice comes from this program and this user (and is ignored).
    bool isOwnNotice(const QzFileUpdatedNotice& notice) const;
    // Reopens that notices caused so far (tests).
    std::uint64_t noticeReopenCount() const;
    static constexpr std::chrono::milliseconds kNoticeReopenInterval{1000};

    const std::string& storePath() const { return storePath_; }
    const QzDatabaseAccessorConfiguration& configuration() const { return config_; }

private:
    explicit QzDatabaseAccessor(QzDatabaseAccessorConfiguration configuration);
    bool build(platform::Error* error);
    sqlite3* createPersistentStoreAtPath(const std::string& path, platform::Error* error);
    sqlite3* openStoreFile(const std::string& path, platform::Error* error);
    bool migrateEventStoreDatabase(sqlite3* db, platform::Error* error);
    void updatedPersistantStoreFileAttributes(const std::string& path);
    bool seedStore(const std::string& path, platform::Error* error);
    bool reopen(platform::Error* error);
    void adoptStore(sqlite3* db);
    void dropStore();
    void resetContext();
    void post(std::optional<long long> code);
    bool storeFileReplaced() const;
    void applyPendingNotice();
    void armNoticeTimer(std::chrono::steady_clock::time_point when);

    QzDatabaseAccessorConfiguration config_;
    std::string storePath_;
    std::string lastOpenFailure_;  // logged already; a store closed for long logs its reason once
    std::optional<QzStoreModel> model_;          // "QzStoreModel 2"
    mutable std::recursive_mutex storeLock_;      // guards everything below and every row
    sqlite3* store_ = nullptr;                    // the open store file (m_Store), or none
    dev_t storeDevice_ = 0;                       // identity of the opened file
    ino_t storeInode_ = 0;
    std::optional<int> fittedCookie_;             // schema_version when store_ last fitted the model
    const sqlite3* fittedStore_ = nullptr;
    std::shared_ptr<QzStatementCache> statements_;  // prepared statements of store_
    std::shared_ptr<QzObjectContext> context_;    // rows since the last reset
    std::uint64_t generation_ = 0;                // see StoreStamp
    std::optional<QzFileUpdatedNotice> pendingNotice_;  // received, its reopen not yet done
    std::optional<std::chrono::steady_clock::time_point> lastNoticeReopen_;
    std::shared_ptr<platform::Timer> noticeTimer_;     // armed for the deferred reopen
    std::uint64_t noticeReopens_ = 0;
    std::recursive_mutex classStoreLock_;         // guards classStore_ and classContext_
    sqlite3* classStore_ = nullptr;               // the default class store, read-only
    std::shared_ptr<QzStatementCache> classStatements_;
    std::shared_ptr<QzObjectContext> classContext_;
    // The default values of the classes found so far: the class store is immutable while open,
    // and every stored status change asks for its class. The map holds at most the store's rows
    // whatever names callers ask for.
    std::map<std::string, platform::Dictionary, std::less<>> classDefaults_;
    // Names the class store does not hold (a query's rows of a class of its own ask once per
    // row); bounded: emptied when full.
    static constexpr std::size_t kMaxClassMisses = 256;
    std::set<std::string, std::less<>> classMisses_;
    const platform::Dictionary* classDefaults(std::string_view classID);
};
