// QzObjectContext: fetches with uniquing and in-memory pending changes; the one-transaction save.
#include "QzObjectContext.h"

#include <algorithm>
#include <set>
#include <utility>

#include "event-store/QzPredicateSQL.h"
#include "event-store/QzStoreErrors.h"

namespace {

constexpr int kMaxBlobBytes = 16 << 20;  // larger blobs read as empty

std::string quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The column order is a contract with rowObject and refresh, which read by position: the key at 0,
// then attributes, then relationships. With two attributes and one relationship, the attributes
// are columns 1 and 2 and the link key is column 3.
std::string selectColumns(const QzEntity& entity) {
    std::string sql = "SELECT t0.Z_PK";
    for (const auto& a : entity.attributes) sql += ", t0." + quote(a.name);
    for (const auto& r : entity.relationships) sql += ", t0." + quote(r.name);
    return sql + " FROM " + quote(entity.name) + " t0";
}

// The stored type is checked before reading, so SQLite's own conversions do not turn, say, text
// into a number. A column of another type reads as null.
platform::Value columnValue(sqlite3_stmt* st, int i, QzAttributeType type) {
    int t = sqlite3_column_type(st, i);
    switch (type) {
    case QzAttributeType::String:
        if (t == SQLITE_TEXT) {
            // The text is fetched before its byte count, so the count is that of the UTF-8 form.
            // Using the count rather than a terminator keeps embedded zero bytes.
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return platform::Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
        break;
    case QzAttributeType::Integer:
        if (t == SQLITE_INTEGER) return platform::Value(static_cast<long long>(sqlite3_column_int64(st, i)));
        break;
    case QzAttributeType::Boolean:
        if (t == SQLITE_INTEGER) return platform::Value(sqlite3_column_int64(st, i) != 0);
        break;
    case QzAttributeType::Date:
        if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return platform::Value(platform::Date{sqlite3_column_double(st, i)});
        break;
    case QzAttributeType::Binary:
        // The limit is inclusive. A larger blob reads as null in memory but stays in the file,
        // because updateRow writes only changed keys.
        if (t == SQLITE_BLOB && sqlite3_column_bytes(st, i) <= kMaxBlobBytes) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
            return platform::Value(platform::Data(bytes, bytes + sqlite3_column_bytes(st, i)));
        }
        break;
    }
    return platform::Value();
}

// The query that finds the row an ignored insert collided with, or nullptr for entities
// without a unique key. Parameters are bound by name from the object's values.
const char* uniqueKeyQuery(std::string_view entity) {
    // IS matches NULL with NULL where = would not, so a row without that value can still be found.
    // Each parameter is named after an attribute, as existingKey looks values up by that name.
    if (entity == "QzEventClass")
        return "SELECT Z_PK FROM \"QzEventClass\" WHERE \"eventClassID\" = :eventClassID AND "
               "\"sourceID\" IS :sourceID";
    if (entity == "QzEventSource") return "SELECT Z_PK FROM \"QzEventSource\" WHERE \"sourceID\" = :sourceID";
    if (entity == "QzBlockedEvent")
        return "SELECT Z_PK FROM \"QzBlockedEvent\" WHERE \"blockedEventClassID\" IS :blockedEventClassID AND "
               "\"blockedEventSourceID\" IS :blockedEventSourceID";
    return nullptr;
}

// The result is false on every call, so a caller can report an error and return in one statement.
bool fail(sqlite3* db, platform::Error* error, std::string_view what, int rc) {
    platform::setError(error, QzErrorFromSQLite(rc, sqlite3_system_errno(db), true, what));
    return false;
}

}  // namespace

int QzStepWaitingOutBusy(sqlite3_stmt* st) {
    int rc;
    // Extended codes keep the primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is
    // 5, SQLITE_BUSY. The loop has no limit and ends only on another result. A reset keeps the
    // bindings but restarts the statement, so rows already read would come again.
    while ((rc = sqlite3_step(st)) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED || (rc & 0xFF) == SQLITE_BUSY) {
        sqlite3_reset(st);  // each round already waited the connection's busy time-out
    }
    return rc;
}

int QzExecWaitingOutBusy(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    // Only the first statement in the text is compiled and run; a row it returns counts as success
    // and is dropped.
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = QzStepWaitingOutBusy(st);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
        else rc = sqlite3_extended_errcode(db);
    }
    sqlite3_finalize(st);
    return rc;
}

// Indexes start at 1. Text and blobs are bound as SQLITE_TRANSIENT, so SQLite takes its own copy
// and v need not outlive the call.
void QzBindValue(sqlite3_stmt* st, int index, const platform::Value& v) {
    switch (v.type()) {
    case platform::Value::Type::String:
        sqlite3_bind_text64(st, index, v.string()->data(), v.string()->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case platform::Value::Type::Bool: sqlite3_bind_int64(st, index, v.toBool() ? 1 : 0); break;
    case platform::Value::Type::Integer: sqlite3_bind_int64(st, index, v.toInt()); break;
    case platform::Value::Type::Real: sqlite3_bind_double(st, index, v.toDouble()); break;
    case platform::Value::Type::Date: sqlite3_bind_double(st, index, v.date()->seconds); break;
    case platform::Value::Type::Data:
        sqlite3_bind_blob64(st, index, v.data()->data(), v.data()->size(), SQLITE_TRANSIENT);
        break;
    default: sqlite3_bind_null(st, index); break;
    }
}

QzStatementCache::Lease& QzStatementCache::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back before the other one is taken over; the exchanges
        // leave the source empty, so releasing it later does nothing.
        release();
        cache_ = std::exchange(other.cache_, nullptr);
        sql_ = std::move(other.sql_);
        st_ = std::exchange(other.st_, nullptr);
    }
    return *this;
}

void QzStatementCache::Lease::release() {
    if (!st_) return;
    // The reset ends any read still open on the statement, and clearing the bindings keeps old
    // values from reaching the next user of the same text. Calling release again is harmless, as
    // st_ is then null.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (cache_) cache_->giveBack(std::move(sql_), st_);
    else sqlite3_finalize(st_);
    st_ = nullptr;
    cache_ = nullptr;
}

QzStatementCache::Lease QzStatementCache::prepare(const std::string& sql, int* rc) {
    if (auto it = idle_.find(sql); it != idle_.end()) {
        sqlite3_stmt* st = it->second;
        // A leased statement leaves the idle map, so two leases never share one. A nested call
        // with the same text, such as insertRow saving a target of the same shape, compiles a
        // second statement.
        idle_.erase(it);
        *rc = SQLITE_OK;
        return Lease(this, sql, st);
    }
    sqlite3_stmt* st = nullptr;
    *rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (*rc != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        // SQLite reports success with no statement for an empty text; changing the code makes an
        // empty lease come with an error every time.
        if (*rc == SQLITE_OK) *rc = SQLITE_MISUSE;  // an empty text
        return {};
    }
    return Lease(this, sql, st);
}

void QzStatementCache::giveBack(std::string sql, sqlite3_stmt* st) {
    // The statement is finalized rather than kept when the cache is closing or full, or when an
    // equal text is already idle, as after two nested leases of one text.
    if (closing_ || idle_.size() >= kMaxStatements || !idle_.emplace(std::move(sql), st).second) sqlite3_finalize(st);
}

void QzStatementCache::clear() {
    // Set first, so that leases still out are finalized when they come back instead of refilling
    // the map.
    closing_ = true;
    for (auto& [sql, st] : idle_) sqlite3_finalize(st);
    idle_.clear();
}

int QzObjectContext::exec(const char* sql) {
    int rc = SQLITE_OK;
    auto st = statements_->prepare(sql, &rc);
    if (!st) return rc;
    rc = QzStepWaitingOutBusy(st.get());
    // The error code is read while the lease still holds the statement, before its release makes
    // further calls on the connection.
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(db_);
}

// Keeps one live object per row: if a caller still holds the object for this key, it is returned
// as it is and the row's columns are not copied in. Held objects therefore take newer file values
// only through refresh.
std::shared_ptr<QzManagedObject> QzObjectContext::rowObject(const QzEntity& entity, sqlite3_stmt* st) {
    std::int64_t id = sqlite3_column_int64(st, 0);
    auto key = std::make_pair(&entity, id);
    auto it = registry_.find(key);
    if (it != registry_.end()) {
        if (auto existing = it->second.lock()) return existing;
    }
    auto object = std::make_shared<QzManagedObject>(entity, weak_from_this());
    object->objectID_ = id;
    int column = 1;
    for (const auto& a : entity.attributes) {
        platform::Value v = columnValue(st, column++, a.type);
        // A NULL column is left out of values_, which valueForKey reads as null, the same form
        // setValue gives a cleared attribute.
        if (!v.isNull()) object->values_.set(std::string(a.name), std::move(v));
    }
    for (const auto& r : entity.relationships) {
        // Only the target's key is stored; relationship() loads the object when asked. The column
        // number advances for NULL too, or the links after it would read the wrong column.
        if (sqlite3_column_type(st, column) == SQLITE_INTEGER)
            object->links_.push_back({std::string(r.name), nullptr, sqlite3_column_int64(st, column)});
        ++column;
    }
    // The registry holds weak references, so it does not keep rows alive; this also replaces an
    // expired entry for the same key.
    registry_[key] = object;
    // Rows nobody holds any more leave the registry now and then, so it follows what callers keep.
    if (++registrations_ % 4096 == 0) std::erase_if(registry_, [](const auto& entry) { return entry.second.expired(); });
    return object;
}

bool QzObjectContext::pendingFor(const QzEntity& entity) const {
    auto of = [&](const auto& list) {
        // Entities are compared by address, so each must be described by a single QzEntity
        // instance.
        return std::any_of(list.begin(), list.end(), [&](const auto& o) { return &o->entity() == &entity; });
    };
    return of(inserted_) || of(changed_) || of(deleted_);
}

// Merges the file with unsaved state: matching rows from the query come first, then pending
// changed and inserted objects that match in memory. Nullopt means an error, while an empty vector
// means no match.
std::optional<std::vector<std::shared_ptr<QzManagedObject>>> QzObjectContext::fetch(
    const QzEntity& entity, const platform::Predicate* predicate, platform::Error* error) {
    auto compiled = QzCompilePredicate(entity, predicate, error);
    if (!compiled) return std::nullopt;
    std::string sql = selectColumns(entity) + compiled->joins + " WHERE " + compiled->where;
    int rc = SQLITE_OK;
    auto lease = statements_->prepare(sql, &rc);
    if (!lease) {
        fail(db_, error, "fetching " + std::string(entity.name), sqlite3_extended_errcode(db_));
        return std::nullopt;
    }
    sqlite3_stmt* st = lease.get();
    for (std::size_t i = 0; i < compiled->parameters.size(); ++i)
        QzBindValue(st, static_cast<int>(i + 1), compiled->parameters[i]);
    std::vector<std::shared_ptr<QzManagedObject>> out;
    bool first = true;
    while (true) {
        // Only the first step can meet a busy lock with nothing read yet; waiting it out there is safe.
        rc = first ? QzStepWaitingOutBusy(st) : sqlite3_step(st);
        first = false;
        if (rc != SQLITE_ROW) break;
        auto object = rowObject(entity, st);
        // A row whose delete is still pending is in the file until save, so it is dropped here.
        if (object->deleted_ || object->inserted_) continue;
        // The query judged this row by its old values. If a field went from 3 to 5 unsaved, a
        // search for 3 finds the row here and must skip it, while a search for 5 gets it from the
        // loop over changed_.
        if (std::find(changed_.begin(), changed_.end(), object) != changed_.end()) continue;  // judged below
        out.push_back(std::move(object));
    }
    if (rc != SQLITE_DONE) {
        fail(db_, error, "fetching " + std::string(entity.name), sqlite3_extended_errcode(db_));
        return std::nullopt;
    }
    // Evaluating the predicate builds dictionaries that may follow links and run queries of their
    // own, so this read is ended first.
    lease.release();
    // Pending rows are judged by their values in memory, as the file does not hold them yet.
    for (const auto* list : {&changed_, &inserted_}) {
        for (const auto& object : *list) {
            if (&object->entity() != &entity || object->deleted_) continue;
            if (!predicate || predicate->evaluate(object->dictionaryRepresentation())) out.push_back(object);
        }
    }
    return out;
}

std::optional<std::int64_t> QzObjectContext::count(const QzEntity& entity, const platform::Predicate* predicate,
                                                   platform::Error* error) {
    // SQL cannot see unsaved rows, so pending work on this entity sends the count through fetch
    // and its merge. Otherwise count(*) answers without building objects.
    if (pendingFor(entity)) {
        auto rows = fetch(entity, predicate, error);
        if (!rows) return std::nullopt;
        return static_cast<std::int64_t>(rows->size());
    }
    auto compiled = QzCompilePredicate(entity, predicate, error);
    if (!compiled) return std::nullopt;
    std::string sql = "SELECT count(*) FROM " + quote(entity.name) + " t0" + compiled->joins + " WHERE " + compiled->where;
    int prepared = SQLITE_OK;
    auto lease = statements_->prepare(sql, &prepared);
    if (!lease) {
        fail(db_, error, "counting " + std::string(entity.name), sqlite3_extended_errcode(db_));
        return std::nullopt;
    }
    sqlite3_stmt* st = lease.get();
    for (std::size_t i = 0; i < compiled->parameters.size(); ++i)
        QzBindValue(st, static_cast<int>(i + 1), compiled->parameters[i]);
    int rc = QzStepWaitingOutBusy(st);
    std::optional<std::int64_t> result;
    if (rc == SQLITE_ROW) result = sqlite3_column_int64(st, 0);
    else fail(db_, error, "counting " + std::string(entity.name), sqlite3_extended_errcode(db_));
    return result;
}

// The new object has no key yet, so it is not in the registry; inserted_ owns a reference until
// save or remove. Its row is written only by save.
std::shared_ptr<QzManagedObject> QzObjectContext::insert(const QzEntity& entity) {
    auto object = std::make_shared<QzManagedObject>(entity, weak_from_this());
    object->inserted_ = true;
    inserted_.push_back(object);
    return object;
}

void QzObjectContext::remove(const std::shared_ptr<QzManagedObject>& object) {
    // Objects of another context, or already removed, are ignored.
    if (!object || object->context_.lock().get() != this || object->deleted_) return;
    object->deleted_ = true;
    // An object never saved has no row to delete, so it only leaves inserted_. Its deleted_ flag
    // stays set, which makes noteChange ignore later edits.
    if (object->inserted_) {
        std::erase(inserted_, object);
        object->inserted_ = false;
        return;
    }
    // Keeps each object in at most one of the three pending lists, so save writes no update for a
    // row it is about to delete.
    std::erase(changed_, object);
    deleted_.push_back(object);
}

// Rereads the row into the same object, so every holder sees the new values. If the row is gone or
// the query fails, the object stays as it was.
void QzObjectContext::refresh(const std::shared_ptr<QzManagedObject>& object) {
    if (!object || object->objectID_ == 0 || object->context_.lock().get() != this) return;
    const QzEntity& entity = object->entity();
    std::string sql = selectColumns(entity) + " WHERE t0.Z_PK = ?";
    int prepared = SQLITE_OK;
    auto lease = statements_->prepare(sql, &prepared);
    if (!lease) return;
    sqlite3_stmt* st = lease.get();
    sqlite3_bind_int64(st, 1, object->objectID_);
    if (QzStepWaitingOutBusy(st) == SQLITE_ROW) {
        int column = 1;
        for (const auto& a : entity.attributes) {
            // The column is read and counted before the changed-key check; skipping first would
            // shift every later column.
            platform::Value v = columnValue(st, column++, a.type);
            if (object->changedKeys_.count(a.name)) continue;  // unsaved changes win
            if (v.isNull()) object->values_.erase(a.name);
            else object->values_.set(std::string(a.name), std::move(v));
        }
        for (const auto& r : entity.relationships) {
            bool present = sqlite3_column_type(st, column) == SQLITE_INTEGER;
            std::int64_t id = sqlite3_column_int64(st, column++);
            if (object->changedKeys_.count(r.name)) continue;
            // Dropping the old link also drops its loaded object, so the next relationship() call
            // resolves the key just read.
            std::erase_if(object->links_, [&](const auto& l) { return l.name == r.name; });
            if (present) object->links_.push_back({std::string(r.name), nullptr, id});
        }
    }
}

std::shared_ptr<QzManagedObject> QzObjectContext::objectWithID(const QzEntity& entity, std::int64_t id) {
    auto it = registry_.find({&entity, id});
    if (it != registry_.end()) {
        // An object whose delete is pending answers null although its row is still in the file.
        if (auto existing = it->second.lock()) return existing->deleted_ ? nullptr : existing;
    }
    std::string sql = selectColumns(entity) + " WHERE t0.Z_PK = ?";
    std::shared_ptr<QzManagedObject> object;
    int prepared = SQLITE_OK;
    if (auto lease = statements_->prepare(sql, &prepared)) {
        sqlite3_bind_int64(lease.get(), 1, id);
        if (QzStepWaitingOutBusy(lease.get()) == SQLITE_ROW) object = rowObject(entity, lease.get());
    }
    return object;
}

void QzObjectContext::revert(const std::shared_ptr<QzManagedObject>& object) {
    if (!object || object->inserted_ || object->context_.lock().get() != this) return;
    // Cleared before refresh, which leaves changed keys alone and would otherwise keep the very
    // edits being undone.
    object->changedKeys_.clear();
    std::erase(changed_, object);
    refresh(object);
}

void QzObjectContext::noteChange(const std::shared_ptr<QzManagedObject>& object) {
    // An inserted object is written whole by save and a deleted one is not updated, so neither
    // belongs in changed_.
    if (object->inserted_ || object->deleted_) return;
    if (std::find(changed_.begin(), changed_.end(), object) == changed_.end()) changed_.push_back(object);
}

bool QzObjectContext::insertRow(const std::shared_ptr<QzManagedObject>& object,
                                std::vector<std::shared_ptr<QzManagedObject>>& done, platform::Error* error) {
    // An object can be reached both from inserted_ and as a link target. If A links to B and both
    // are new, saving A writes B first; when save's loop reaches B, it is already in done and is
    // not written twice.
    if (std::find(done.begin(), done.end(), object) != done.end()) return true;
    // Targets first, so the row can name their keys.
    for (auto& link : object->links_) {
        if (link.object && link.object->inserted_ && !link.object->deleted_) {
            if (!insertRow(link.object, done, error)) return false;
        }
    }
    const QzEntity& entity = object->entity();
    std::string columns, marks;
    std::vector<platform::Value> values;
    // Columns, marks and values grow together, so the nth question mark belongs to the nth value.
    for (const auto& [key, value] : object->values_) {
        columns += (columns.empty() ? "" : ", ") + quote(key);
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    for (auto& link : object->links_) {
        // A link to a removed object, or one with key 0, is left out, so its column takes the
        // table's default.
        if (link.object && link.object->deleted_) continue;
        std::int64_t id = link.object ? link.object->objectID_ : link.targetID;
        if (id == 0) continue;
        columns += (columns.empty() ? "" : ", ") + quote(link.name);
        marks += marks.empty() ? "?" : ", ?";
        values.emplace_back(static_cast<long long>(id));
    }
    // Class, source and rule rows are unique by key: a racing process that inserted the same
    // row first wins, and this object takes its key.
    const char* uniqueKey = uniqueKeyQuery(entity.name);
    // With sourceID as the only value, a QzEventSource row gives INSERT OR IGNORE INTO
    // "QzEventSource" ("sourceID") VALUES (?). With no columns at all, DEFAULT VALUES is needed,
    // since SQLite does not accept an empty column list.
    std::string sql = std::string(uniqueKey ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + quote(entity.name) +
                      (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + marks + ")");
    int rc = SQLITE_OK;
    auto lease = statements_->prepare(sql, &rc);
    if (lease) {
        for (std::size_t i = 0; i < values.size(); ++i) QzBindValue(lease.get(), static_cast<int>(i + 1), values[i]);
        rc = QzStepWaitingOutBusy(lease.get());
    }
    if (rc != SQLITE_DONE) return fail(db_, error, "saving " + std::string(entity.name), sqlite3_extended_errcode(db_));
    lease.release();
    // An ignored insert still ends in SQLITE_DONE and shows only as zero changes. The last insert
    // rowid would then belong to an earlier insert, so the key is looked up instead.
    if (uniqueKey && sqlite3_changes(db_) == 0) {
        std::int64_t existing = existingKey(object, uniqueKey);
        // OR IGNORE also skips rows that break other constraints, such as NOT NULL; with no
        // matching row to adopt, the save fails.
        if (existing == 0) return fail(db_, error, "saving " + std::string(entity.name), SQLITE_CONSTRAINT);
        object->objectID_ = existing;
    } else {
        // Relies on Z_PK being the table's rowid.
        object->objectID_ = sqlite3_last_insert_rowid(db_);
    }
    done.push_back(object);
    return true;
}

// Writes only the changed keys, so columns another process changed in the meantime keep their
// values.
bool QzObjectContext::updateRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error) {
    const QzEntity& entity = object->entity();
    std::string sets;
    std::vector<platform::Value> values;
    for (const auto& key : object->changedKeys_) {
        sets += (sets.empty() ? "" : ", ") + quote(key) + " = ?";
        if (entity.attribute(key)) {
            values.push_back(object->valueForKey(key));
        } else {
            // A key that is not an attribute is a relationship. Its link was removed if none is
            // found, and the empty value then writes NULL.
            auto it = std::find_if(object->links_.begin(), object->links_.end(), [&](const auto& l) { return l.name == key; });
            std::int64_t id = 0;
            if (it != object->links_.end()) id = it->object ? it->object->objectID_ : it->targetID;
            if (id) values.emplace_back(static_cast<long long>(id));
            else values.emplace_back();
        }
    }
    if (sets.empty()) return true;
    // A new event version is written only over the version it was made from, so two
    // processes saving one event cannot both succeed.
    std::optional<long long> fromVersion;
    // The caller must have raised the version by exactly one: with 5 in memory the update asks for
    // a row at 4. If another process already wrote 5, no row matches.
    if (entity.name == "QzEvent" && object->changedKeys_.count("eventVersionNumber"))
        fromVersion = object->valueForKey("eventVersionNumber").toInt() - 1;
    std::string sql = "UPDATE " + quote(entity.name) + " SET " + sets + " WHERE Z_PK = ?" +
                      (fromVersion ? " AND \"eventVersionNumber\" = ?" : "");
    int rc = SQLITE_OK;
    auto lease = statements_->prepare(sql, &rc);
    if (sqlite3_stmt* st = lease.get()) {
        for (std::size_t i = 0; i < values.size(); ++i) QzBindValue(st, static_cast<int>(i + 1), values[i]);
        // The key and the old version follow the values: with three values they are parameters 4
        // and 5.
        sqlite3_bind_int64(st, static_cast<int>(values.size() + 1), object->objectID_);
        if (fromVersion) sqlite3_bind_int64(st, static_cast<int>(values.size() + 2), *fromVersion);
        rc = QzStepWaitingOutBusy(st);
    }
    // Read before the release, whose calls on the same connection could replace the code.
    int code = sqlite3_extended_errcode(db_);
    lease.release();
    if (rc != SQLITE_DONE) return fail(db_, error, "saving " + std::string(entity.name), code);
    // SQLite counts an update that matches no row as success, so the conflict shows only in the
    // change count.
    if (fromVersion && sqlite3_changes(db_) == 0) {
        platform::setError(error, QzStoreError(QzStoreErrorVersionConflict, "the event was changed by another process"));
        return false;
    }
    return true;
}

bool QzObjectContext::deleteRow(const std::shared_ptr<QzManagedObject>& object, platform::Error* error) {
    std::string sql = "DELETE FROM " + quote(object->entity().name) + " WHERE Z_PK = ?";
    int rc = SQLITE_OK;
    auto lease = statements_->prepare(sql, &rc);
    if (lease) {
        sqlite3_bind_int64(lease.get(), 1, object->objectID_);
        rc = QzStepWaitingOutBusy(lease.get());
    }
    int code = sqlite3_extended_errcode(db_);
    lease.release();
    // Deleting a row that is already gone also ends in SQLITE_DONE and counts as success.
    return rc == SQLITE_DONE || fail(db_, error, "deleting from " + std::string(object->entity().name), code);
}

std::int64_t QzObjectContext::existingKey(const std::shared_ptr<QzManagedObject>& object, const char* query) {
    int prepared = SQLITE_OK;
    auto lease = statements_->prepare(query, &prepared);
    if (!lease) return 0;
    sqlite3_stmt* st = lease.get();
    for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
        // SQLite returns the name with its prefix, so the + 1 turns ":sourceID" into "sourceID".
        // An unset attribute binds NULL, which the IS comparisons can match.
        std::string_view name = sqlite3_bind_parameter_name(st, i) + 1;
        QzBindValue(st, i, object->valueForKey(name));
    }
    return QzStepWaitingOutBusy(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
}

// Writes the three pending lists in one transaction and updates the in-memory state only after the
// commit succeeds.
bool QzObjectContext::save(platform::Error* error, const std::function<void()>& inTransaction) {
    if (!hasChanges()) {
        // With nothing pending, the callback runs without save opening a transaction.
        if (inTransaction) inTransaction();
        return true;
    }
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the rows.
    int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(db_, error, "starting a save", rc);
    std::vector<std::shared_ptr<QzManagedObject>> done;
    bool ok = true;
    for (const auto& object : inserted_) {
        if (!(ok = insertRow(object, done, error))) break;
    }
    // Updates run after the inserts because a changed link may point to a new object, whose key is
    // 0 until its row is written.
    for (std::size_t i = 0; ok && i < changed_.size(); ++i) ok = updateRow(changed_[i], error);
    for (std::size_t i = 0; ok && i < deleted_.size(); ++i) ok = deleteRow(deleted_[i], error);
    // Runs before the commit, so what the callback writes on this connection is kept or rolled
    // back with the rows. It returns nothing and cannot stop the save by a result.
    if (ok && inTransaction) inTransaction();
    if (ok) {
        rc = exec("COMMIT");
        if (rc != SQLITE_OK) ok = fail(db_, error, "committing a save", rc);
    }
    if (!ok) {
        // Also covers a failed commit that left the transaction open. The result is ignored, as
        // SQLite may already have ended the transaction itself.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // Key 0 marks the objects as unsaved again. The pending lists and changed keys are
        // untouched, so save can be called again.
        for (const auto& object : done) object->objectID_ = 0;  // nothing reached the file
        return false;
    }
    std::set<const QzEntity*> written;
    for (const auto* list : {&inserted_, &changed_, &deleted_})
        for (const auto& object : *list) written.insert(&object->entity());
    // The set counts an entity once per save: three events and one source raise both counters by
    // one.
    for (const QzEntity* entity : written) ++savedWrites_[entity];
    for (const auto& object : inserted_) {
        object->inserted_ = false;
        object->changedKeys_.clear();
        for (auto& link : object->links_) {
            // A link made while its target was unsaved still holds key 0, so it takes the real key
            // now.
            if (link.object) link.targetID = link.object->objectID_;
        }
        // Registering the object makes later fetches return this same instance for the new row.
        registry_[{&object->entity(), object->objectID_}] = object;
    }
    for (const auto& object : changed_) object->changedKeys_.clear();
    // SQLite can give a freed rowid to a later row, which must not be matched with the deleted
    // object.
    for (const auto& object : deleted_) registry_.erase({&object->entity(), object->objectID_});
    inserted_.clear();
    changed_.clear();
    deleted_.clear();
    return true;
}
