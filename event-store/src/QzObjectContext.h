// QzObjectContext: the rows handed out since the last reset and their pending changes.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "event-store/QzManagedObject.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

// Every member is used under the store lock. A context lives from one reset to the next;
// the accessor makes a new one at every reset, which detaches the rows of the old one.
class QzObjectContext : public std::enable_shared_from_this<QzObjectContext> {
public:
    QzObjectContext(sqlite3* db, std::recursive_mutex& lock) : db_(db), lock_(lock) {}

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
    bool save(platform::Error* error);

private:
    std::shared_ptr<QzManagedObject> rowObject(const QzEntity& entity, sqlite3_stmt* st);
    bool insertRow(const std::shared_ptr<QzManagedObject>& object, std::vector<std::shared_ptr<QzManagedObject>>& done,
                   platform::Error* error);
    bool updateRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error);
    std::int64_t existingKey(const std::shared_ptr<QzManagedObject>& object, const char* query);
    bool deleteRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error);
    bool pendingFor(const QzEntity& entity) const;

    sqlite3* db_;
    std::recursive_mutex& lock_;
    std::map<std::pair<const QzEntity*, std::int64_t>, std::weak_ptr<QzManagedObject>> registry_;
    std::vector<std::shared_ptr<QzManagedObject>> inserted_;  // in insertion order
    std::vector<std::shared_ptr<QzManagedObject>> changed_;   // stored rows with changed attributes
    std::vector<std::shared_ptr<QzManagedObject>> deleted_;   // stored rows to delete
    std::uint64_t registrations_ = 0;                          // paces the registry sweep
};

// Runs one statement to completion, waiting out BUSY and LOCKED.
int QzStepWaitingOutBusy(sqlite3_stmt* st);
int QzExecWaitingOutBusy(sqlite3* db, const char* sql);
// Binds value as parameter index (1-based).
void QzBindValue(sqlite3_stmt* st, int index, const platform::Value& value);
