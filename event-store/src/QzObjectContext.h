// QzObjectContext: the rows handed out since the last reset and their pending changes.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event-store/QzManagedObject.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

// The prepared statements of one connection, kept across contexts (SQLite re-prepares them
// itself after a schema change). Used under the connection's lock; clear() before closing it.
class QzStatementCache {
public:
    explicit QzStatementCache(sqlite3* db) : db_(db) {}
    ~QzStatementCache() { clear(); }
    QzStatementCache(const QzStatementCache&) = delete;
    QzStatementCache& operator=(const QzStatementCache&) = delete;

    // A statement taken out of the cache while in use, so a nested use of the same text gets
    // a statement of its own; on release it is reset, unbound and put back.
    class Lease {
    public:
        Lease() = default;
        Lease(QzStatementCache* cache, std::string sql, sqlite3_stmt* st) : cache_(cache), sql_(std::move(sql)), st_(st) {}
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }
        sqlite3_stmt* get() const { return st_; }
        explicit operator bool() const { return st_ != nullptr; }
        void release();

    private:
        QzStatementCache* cache_ = nullptr;
        std::string sql_;
        sqlite3_stmt* st_ = nullptr;
    };

    // The statement of sql; an empty lease and *rc set when it does not prepare.
    Lease prepare(const std::string& sql, int* rc);
    // Finalizes every idle statement; leases still out finalize theirs on release.
    void clear();
    sqlite3* db() const { return db_; }

private:
    void giveBack(std::string sql, sqlite3_stmt* st);

    static constexpr std::size_t kMaxStatements = 128;  // statement texts vary with predicate shapes
    sqlite3* db_;
    bool closing_ = false;
    std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

// Every member is used under the store lock. A context lives from one reset to the next;
// the accessor makes a new one at every reset, which detaches the rows of the old one.
class QzObjectContext : public std::enable_shared_from_this<QzObjectContext> {
public:
    QzObjectContext(std::shared_ptr<QzStatementCache> statements, std::recursive_mutex& lock)
        : db_(statements->db()), statements_(std::move(statements)), lock_(lock) {}

    std::recursive_mutex& lock() { return lock_; }

    std::optional<std::vector<std::shared_ptr<QzManagedObject>>> fetch(const QzEntity& entity,
                                                                       const platform::Predicate* predicate,
                                                                       platform::Error* error);
    std::optional<std::int64_t> count(const QzEntity& entity, const platform::Predicate* predicate,
                                      platform::Error* error);
    std::shared_ptr<QzManagedObject> insert(const QzEntity& entity);
    void remove(const std::shared_ptr<QzManagedObject>& object);
    void refresh(const std::shared_ptr<QzManagedObject>& object);
    std::shared_ptr<QzManagedObject> objectWithID(const QzEntity& entity, std::int64_t id);
    void noteChange(const std::shared_ptr<QzManagedObject>& object);
    // Drops the unsaved changes of a stored row and re-reads it.
    void revert(const std::shared_ptr<QzManagedObject>& object);

    bool hasChanges() const { return !inserted_.empty() || !changed_.empty() || !deleted_.empty(); }
    // Writes every pending change in one BEGIN IMMEDIATE transaction; on failure nothing
    // is written and the changes stay pending.
    // inTransaction runs after the writes, before the commit, inside the transaction.
    bool save(platform::Error* error, const std::function<void()>& inTransaction = {});
    // Saves of this context that wrote rows of entity (inserted, changed or deleted ones).
    std::uint64_t savedWritesOf(const QzEntity& entity) const {
        auto it = savedWrites_.find(&entity);
        return it == savedWrites_.end() ? 0 : it->second;
    }

private:
    std::shared_ptr<QzManagedObject> rowObject(const QzEntity& entity, sqlite3_stmt* st);
    bool insertRow(const std::shared_ptr<QzManagedObject>& object, std::vector<std::shared_ptr<QzManagedObject>>& done,
                   platform::Error* error);
    bool updateRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error);
    std::int64_t existingKey(const std::shared_ptr<QzManagedObject>& object, const char* query);
    bool deleteRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error);
    bool pendingFor(const QzEntity& entity) const;

    int exec(const char* sql);

    sqlite3* db_;
    std::shared_ptr<QzStatementCache> statements_;
    std::recursive_mutex& lock_;
    std::map<std::pair<const QzEntity*, std::int64_t>, std::weak_ptr<QzManagedObject>> registry_;
    std::vector<std::shared_ptr<QzManagedObject>> inserted_;  // in insertion order
    std::vector<std::shared_ptr<QzManagedObject>> changed_;   // stored rows with changed attributes
    std::vector<std::shared_ptr<QzManagedObject>> deleted_;   // stored rows to delete
    std::uint64_t registrations_ = 0;                          // paces the registry sweep
    std::map<const QzEntity*, std::uint64_t> savedWrites_;     // see savedWritesOf
};

// Runs one statement to completion, waiting out BUSY and LOCKED.
int QzStepWaitingOutBusy(sqlite3_stmt* st);
int QzExecWaitingOutBusy(sqlite3* db, const char* sql);
// Binds value as parameter index (1-based).
void QzBindValue(sqlite3_stmt* st, int index, const platform::Value& value);
