/*
 * Stores events with their class, source, blocking rules and destination applications as managed
 * rows, and turns those rows back into event objects. Each store operation first takes the lock
 * from holdOpenStore(), which also reopens a closed store, and then changes rows through the
 * accessor. Changes stay pending until commit() saves them in one transaction or undoes the rows
 * it was given. Queries pass through storePredicate(), which adds the blocking rules to the
 * caller's predicate. Sources and class values are cached under the same lock, and source changes
 * are announced after it is released.
 */
#include "event-store/QzStoreCoordinator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "event-store/QzDestinationLauncher.h"
#include "event-store/QzESNotifications.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzEventStore_ActivityLogger.h"
#include "event-store/QzStoreErrors.h"
#include "event-store/QzStoreQueries.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A null column reads as the fallback text, so code that has to tell a missing value apart tests
// isNull() before calling this.
std::string str(const platform::Value& v) { return v.stringOr(""); }

// Gives a null value when the dictionary cannot be written as a property list; decodeInfo() reads
// that back as an empty dictionary.
platform::Value encodeInfo(const platform::Dictionary& info) {
    auto data = platform::PropertyList::write(platform::Value(info), platform::PropertyList::Format::Binary);
    return data ? platform::Value(std::move(*data)) : platform::Value();
}

// Missing, empty or unreadable data and a property list that is not a dictionary all give an empty
// dictionary, so a damaged column does not keep the event from loading.
platform::Dictionary decodeInfo(const platform::Value& v) {
    if (!v.data() || v.data()->empty()) return {};
    auto value = platform::PropertyList::read(*v.data());
    if (value && value->dictionary()) return *value->dictionary();
    return {};
}

// Maps an absent string to a null value, so it can be compared directly with a column that may be
// null.
platform::Value optionalText(const std::optional<std::string>& s) { return s ? platform::Value(*s) : platform::Value(); }

}  // namespace

QzStoreCoordinator& QzStoreCoordinator::sharedInstance() {
    // Built once, on first use, also when threads race for it, and never deleted, so it stays
    // usable while static objects are being destroyed at exit.
    static QzStoreCoordinator* shared = [] {
        QzStoreCoordinatorConfiguration c;
        c.userID = ::getuid();
        c.accessor = QzDatabaseAccessor::sharedDBAccessor();
        // Other processes refresh their cached source when a change of its row is announced.
        if (c.accessor) c.postStoreUpdated = QzStoreUpdatedBusSender(c.accessor->configuration().programIdentifier);
        return new QzStoreCoordinator(std::move(c));
    }();
    return *shared;
}

// accessor_ is initialized from config_, so config_ has to be declared before it in the class. A
// null accessor is accepted: the object then exists, but its store operations report the store as
// unavailable.
QzStoreCoordinator::QzStoreCoordinator(QzStoreCoordinatorConfiguration configuration)
    : config_(std::move(configuration)),
      accessor_(config_.accessor ? config_.accessor : QzDatabaseAccessor::sharedDBAccessor()) {
    // Error mapping looks at the same store as the operations unless the configuration names
    // another accessor.
    if (!config_.errors.accessor) config_.errors.accessor = accessor_;
    if (config_.userName.empty()) config_.userName = accessor_ ? accessor_->configuration().userName : "";
}

// --- The store ---

std::unique_lock<std::recursive_mutex> QzStoreCoordinator::holdOpenStore() {
    // An empty lock means the store cannot be used, and every caller must test for it before
    // touching rows. The lock is recursive, so a method that holds it may call other public
    // methods, as eventSources() calls eventsWithPredicate().
    if (!accessor_) {
        // Model or default classes missing: nothing to retry until the program is installed again.
        if (!unavailableLogged_.exchange(true))
            QzEventStore_ActivityLogger::WriteNSStringToLog(
                "Event store unavailable: its model or default event classes could not be loaded");
        return {};
    }
    // Locked before the state is looked at, so the check, a reopen and the caller's work form one
    // step for other users of this lock.
    std::unique_lock hold(accessor_->storeLock());
    // A store closed by an earlier failure gets one fresh open per call: once its cause is
    // gone (folder back, space freed) the call goes through without anyone reopening it.
    // Without a store there are no rows, so the reopen drops nothing.
    if (accessor_->isPersistentStoreCreated() || accessor_->updateStoreWithPath(accessor_->storePath())) {
        unavailableLogged_ = false;  // a later outage is logged again
        return hold;
    }
    // The flag limits the log to one line per outage, however many calls fail meanwhile.
    if (!unavailableLogged_.exchange(true)) {
        platform::Error why;
        accessor_->isStoreMetaDataCompatibleError(&why);
        QzEventStore_ActivityLogger::WriteNSStringToLog("Event store unavailable: %@ (%d)",
                                                        {why.localizedDescription(), why.code()});
    }
    return {};
}

// Always returns false, so a caller can fail in one statement. It also runs without the lock,
// after holdOpenStore() has given none. When no store error is found the caller gets an empty
// error.
bool QzStoreCoordinator::failUnavailable(platform::Error* error) {
    platform::setError(error, storeError().value_or(platform::Error()));
    return false;
}

// --- Rows ---

std::shared_ptr<QzManagedObject> QzStoreCoordinator::rowWhere(std::string_view entity, std::string_view key,
                                                              std::string_view value) {
    // The value is passed as an argument and not put into the format, so quotes or operators in it
    // have no meaning. Only the first match is used, and a null answer covers both a failed query
    // and no match.
    auto predicate = platform::Predicate::parse("%K == %@", {std::string(key), std::string(value)});
    auto rows = accessor_->getManagedObjectsFromEntity(entity, &*predicate);
    if (!rows || rows->empty()) return nullptr;
    // A row object may have been handed out earlier, so it is refreshed before its values are
    // used, for instance for the version check in modifiedEventValueKeys().
    accessor_->refreshObject(rows->front());
    return rows->front();
}

std::shared_ptr<QzManagedObject> QzStoreCoordinator::managedObjectForEventClassWithID(std::string_view classID,
                                                                                      const std::string* sourceID) {
    // A null sourceID compares the source column with null and so finds the generic row of the
    // class; otherwise the variant of that source is looked up.
    auto predicate = platform::Predicate::parse(
        "(%K == %@) AND (%K == %@)",
        {std::string(kEventClassID), std::string(classID), std::string(kSourceID),
         sourceID ? platform::Value(*sourceID) : platform::Value()});
    auto rows = accessor_->getManagedObjectsFromEntity(kEventClassEntity, &*predicate);
    if (rows && !rows->empty()) return rows->front();
    // A variant is never made here; its absence is the answer that eventClassManagedObjForEvent()
    // acts on.
    if (sourceID) return nullptr;
    // The default store's lock never takes the store lock, so holding it here cannot deadlock.
    std::optional<platform::Dictionary> defaults = accessor_->searchInInternalDatabase(classID);
    if (!defaults) return nullptr;
    // A class known only from the defaults gets its generic row on first use. The row is a pending
    // insert, so it reaches the file only with a save.
    auto row = accessor_->createManagedObjectForEntity(kEventClassEntity);
    if (!row) return nullptr;
    for (std::string_view key : {kEventClassID, kEventSeverity, kEventHandler, kEventTotalStates}) {
        if (const platform::Value* v = defaults->find(key)) row->setValue(*v, key);
    }
    // Set last, over the value from the defaults, so that the next lookup with the requested ID
    // finds this row.
    row->setValue(std::string(classID), kEventClassID);
    return row;
}

// Picks the class row an event links to. A generic row with the same handler, severity and number
// of states is shared. Without a generic row a new one is made from the event, and its empty
// source column makes it the generic one. If the generic row differs, the event's source gets its
// own variant, so the event needs a source here.
std::shared_ptr<QzManagedObject> QzStoreCoordinator::eventClassManagedObjForEvent(const QzEvent& event) {
    auto generic = managedObjectForEventClassWithID(event.classID(), nullptr);
    auto matches = [&](const QzManagedObject& row) {
        // Severities are compared as signed 32-bit values, the form in which they are stored
        // below. So 4294967295 on one side equals -1 on the other and does not cause a needless
        // variant.
        return str(row.valueForKey(kEventHandler)) == event.handler() &&
               static_cast<std::int32_t>(row.valueForKey(kEventSeverity).toInt()) ==
                   static_cast<std::int32_t>(event.storedSeverity()) &&
               static_cast<std::uint64_t>(row.valueForKey(kEventTotalStates).toInt()) == event.status().length;
    };
    if (generic && matches(*generic)) return generic;
    std::shared_ptr<QzManagedObject> row;
    if (!generic) {
        row = accessor_->createManagedObjectForEntity(kEventClassEntity);
    } else {
        // The generic row keeps its values; this source gets a variant of its own.
        const std::string& sourceID = event.source()->identifier();
        row = managedObjectForEventClassWithID(event.classID(), &sourceID);
        if (!row) {
            row = accessor_->createManagedObjectForEntity(kEventClassEntity);
            if (row) row->setValue(sourceID, kSourceID);
        }
    }
    if (!row) return nullptr;
    // An existing variant is overwritten too. Events of the same source already linked to it will
    // then read the new handler, severity and state count.
    row->setValue(event.classID(), kEventClassID);
    row->setValue(event.handler(), kEventHandler);
    row->setValue(static_cast<long long>(static_cast<std::int32_t>(event.storedSeverity())), kEventSeverity);
    row->setValue(static_cast<long long>(event.status().length), kEventTotalStates);
    return row;
}

// Finds or creates the source's row and returns only the columns that were changed, which
// addEvent() later announces. An empty dictionary means the row was already up to date; nullopt
// means no row could be made. The row is handed back through the parameter so that commit() can
// undo it.
std::optional<platform::Dictionary> QzStoreCoordinator::setValuesForSourceRow(const QzEvent& event,
                                                                             std::shared_ptr<QzManagedObject>& row) {
    const auto& source = event.source();
    row = rowWhere(kSourceEntity, kSourceID, source->identifier());
    if (!row) {
        row = accessor_->createManagedObjectForEntity(kSourceEntity);
        if (!row) return std::nullopt;
        // try_emplace keeps a source object that is already cached, so earlier holders go on
        // sharing it.
        sources_.try_emplace(source->identifier(), source);
    }
    platform::Dictionary changed;
    auto put = [&](std::string_view key, const std::string& value) {
        // A new row gets every column, even where the value equals what a null column reads as.
        // For a stored row, a changed name alone leads to one write and one entry in changed.
        if (row->isInserted() || str(row->valueForKey(key)) != value) {
            row->setValue(value, key);
            changed.set(std::string(key), value);
        }
    };
    put(kSourceID, source->identifier());
    put(kSourceName, source->name());
    put(kSourceAlternateName, source->alternateName());
    return changed;
}

// Severity comes from the row only for the classes that QzESUsesStoreSeverity() names; for the
// rest the default database decides, whatever the row holds. The status gets location 0 and the
// state count as its length.
void QzStoreCoordinator::setValuesFromClassRow(QzEvent& event, const QzManagedObject& classRow) {
    std::string classID = str(classRow.valueForKey(kEventClassID));
    event.setClassID(classID);
    event.setHandler(str(classRow.valueForKey(kEventHandler)));
    std::int64_t severity = QzESUsesStoreSeverity(classID)
                                ? classRow.valueForKey(kEventSeverity).toInt()
                                : accessor_->eventSeverityFromInternalDatabaseForEventClassID(classID);
    event.setSeverity(severity);
    event.setStatus({0, static_cast<std::uint64_t>(classRow.valueForKey(kEventTotalStates).toInt())});
}

// Fills an event from its row, the class row and the source. The caller holds the store lock.
void QzStoreCoordinator::setValuesFor(QzEvent& event, const QzManagedObject& row) {
    event.setReadStatus(row.valueForKey(kEventReadStatus).toBool());
    // A column without a date leaves the event's own trigger time as it was.
    if (const platform::Date* d = row.valueForKey(kEventTriggerTime).date()) event.setTriggerTime(*d);
    event.setVersionNumber(row.valueForKey(kEventVersionNo).toInt());
    std::uint64_t length = 0;
    if (auto classRow = row.relationship(kEventClass)) {
        setValuesFromClassRow(event, *classRow);
        length = static_cast<std::uint64_t>(classRow->valueForKey(kEventTotalStates).toInt());
    }
    // Must come after the class values, which reset the location to 0. With 3 states and current
    // state 1 the status goes from {0, 3} to {1, 3}; without a class row the length is 0.
    event.setStatus({static_cast<std::uint64_t>(row.valueForKey(kEventCurrentState).toInt()), length});
    if (auto source = sourceWithID(str(row.valueForKey(kEventSourceID)))) event.setSource(source);
    for (const auto& [key, value] : decodeInfo(row.valueForKey(kEventAdditionalInfo))) event.setValue(value, key);
    event.setAsPersistentlyStored(true);
}

bool QzStoreCoordinator::commit(const std::vector<std::shared_ptr<QzManagedObject>>& touched, platform::Error* error,
                                const std::function<void()>& inTransaction) {
    // Saves everything pending in the accessor, not just the touched rows; touched only names what
    // to undo when the save fails. Its entries may be null, as an event can lack a class or source
    // row.
    platform::Error saveError;
    if (accessor_->saveEventToStore(&saveError, inTransaction)) return true;
    // Nothing of a failed operation may reach the file with a later save.
    for (const auto& row : touched) {
        if (!row) continue;
        // A row that was never stored is taken out of the pending inserts; a stored one gets its
        // unsaved changes dropped and is read again.
        if (row->isInserted()) accessor_->removeObject(row);
        else accessor_->revertObject(row);
    }
    if (error) {
        // A version conflict means the row was changed elsewhere, so the caller is told that its
        // event is out of date; any other failure goes through the general mapping.
        if (saveError.code() == QzStoreErrorVersionConflict) {
            *error = QzESErrorWithCode(QzESErrorEventNotUpToDate, config_.errors);
        } else {
            auto mapped = generateError(saveError);
            *error = mapped ? *mapped : platform::Error();
        }
    }
    return false;
}

void QzStoreCoordinator::sendSourceNotice(const std::string& sourceID, const platform::Dictionary& changed) {
    // Without a sender, or when no column changed, nothing is posted, so adding events of an
    // unchanged source stays silent.
    if (!config_.postStoreUpdated || changed.empty()) return;
    platform::Dictionary info;
    info.set(std::string(QzEventStoreModifierUserName), config_.userName);
    info.set(std::string(kModifiedSourceId), sourceID);
    info.set(std::string(kModifiedSourceDict), changed);
    config_.postStoreUpdated(info);
}

// --- Events ---

bool QzStoreCoordinator::addEvent(QzEvent& event, platform::Error* error, const std::function<void()>& inTransaction) {
    // Checked before any lock or row, so an invalid event leaves nothing to undo.
    if (!event.isValidEvent()) {
        platform::setError(error, QzESErrorWithCode(QzESErrorInvalidParameter, config_.errors));
        return false;
    }
    // Taken before the store lock and kept until the notice is sent, so notices leave in the order
    // of the saves. Code that already holds the store lock should not call addEvent(): the
    // reversed order could deadlock with another adding thread.
    std::lock_guard add(addLock_);
    std::optional<platform::Dictionary> sourceChanges;
    {
        // The inner block ends the hold on the store before the notice goes out, so the sender
        // does not run under the lock taken here.
        auto hold = holdOpenStore();
        if (!hold) return failUnavailable(error);
        auto row = accessor_->createManagedObjectForEntity(kEventEntity);
        if (!row) return failUnavailable(error);
        row->setValue(event.identifier(), kEventID);
        row->setValue(event.isRead(), kEventReadStatus);
        if (event.triggerTime()) row->setValue(*event.triggerTime(), kEventTriggerTime);
        row->setValue(static_cast<long long>(event.status().location), kEventCurrentState);
        row->setValue(static_cast<long long>(event.versionNumber()), kEventVersionNo);
        auto classRow = eventClassManagedObjForEvent(event);
        // An event for which no class row could be made is stored without the link; setValuesFor()
        // then reads it with a state count of 0.
        if (classRow) row->setRelationship(classRow, kEventClass);
        std::shared_ptr<QzManagedObject> sourceRow;
        sourceChanges = setValuesForSourceRow(event, sourceRow);
        row->setValue(event.source()->identifier(), kEventSourceID);
        row->setValue(encodeInfo(event.additionalInfo()), kEventAdditionalInfo);
        // All rows this call may have changed, so a failed save leaves no half-added event, class
        // or source waiting for a later one.
        std::vector<std::shared_ptr<QzManagedObject>> touched{row, classRow, sourceRow};
        if (!commit(touched, error, inTransaction)) {
            // A source cached for a row that never reached the file is dropped again.
            if (sourceRow && sourceRow->objectID() == 0) sources_.erase(event.source()->identifier());
            return false;
        }
    }
    if (sourceChanges) sendSourceNotice(event.source()->identifier(), *sourceChanges);
    return true;
}

// Copies the event's changes into its row and tells which there were, but does not save;
// saveEvent() does that. Returns -1 without a store or row and -2 when the event is older than the
// row. Otherwise the result is a mask: 2 for the additional info, 4 for the state, 16 for now
// read, 32 for now unread, 0 for no change. An event newly read and in a new state gives 20.
long long QzStoreCoordinator::modifiedEventValueKeys(const QzEvent& event) {
    auto hold = holdOpenStore();
    if (!hold) return -1;
    auto row = rowWhere(kEventEntity, kEventID, event.identifier());
    if (!row) return -1;
    std::int64_t stored = row->valueForKey(kEventVersionNo).toInt();
    // With 5 stored, an event at 4 is refused before any column is touched, while one at 5 or
    // above goes on.
    if (event.versionNumber() < stored) return -2;
    long long mask = 0;
    if (event.isRead() != row->valueForKey(kEventReadStatus).toBool()) {
        row->setValue(event.isRead(), kEventReadStatus);
        mask = event.isRead() ? 16 : 32;
    }
    if (static_cast<std::int64_t>(event.status().location) != row->valueForKey(kEventCurrentState).toInt()) {
        row->setValue(static_cast<long long>(event.status().location), kEventCurrentState);
        mask |= 4;
    }
    if (!(event.additionalInfo() == decodeInfo(row->valueForKey(kEventAdditionalInfo)))) {
        row->setValue(encodeInfo(event.additionalInfo()), kEventAdditionalInfo);
        mask |= 2;
    }
    // Counts on from the stored number, once per call however many columns changed: 5 becomes 6
    // whether the mask is 4 or 20. An unchanged event keeps its version.
    if (mask) row->setValue(static_cast<long long>(stored + 1), kEventVersionNo);
    return mask;
}

bool QzStoreCoordinator::saveEvent(const QzEvent& event, platform::Error* error) {
    auto hold = holdOpenStore();
    if (!hold) return failUnavailable(error);
    // The row is fetched only so that commit() can undo it. The event's values are not copied
    // here, so modifiedEventValueKeys() has to run first. If the row is gone, commit() gets a null
    // entry, which it skips.
    auto row = rowWhere(kEventEntity, kEventID, event.identifier());
    return commit({row}, error);
}

// Answers 0 without a store and without a row, so 0 does not prove that the event is stored.
std::int64_t QzStoreCoordinator::storedVersionNumberForEvent(const QzEvent& event) {
    auto hold = holdOpenStore();
    if (!hold) return 0;
    auto row = rowWhere(kEventEntity, kEventID, event.identifier());
    return row ? row->valueForKey(kEventVersionNo).toInt() : 0;
}

bool QzStoreCoordinator::removeEvent(const QzEvent& event, platform::Error* error) {
    auto hold = holdOpenStore();
    if (!hold) return failUnavailable(error);
    auto row = rowWhere(kEventEntity, kEventID, event.identifier());
    if (row) accessor_->removeObject(row);
    // Runs even when no row was found, so other pending changes are saved first, and a failing
    // save is reported in preference to the missing entry.
    if (!commit({}, error)) return false;
    if (!row) {
        platform::setError(error, QzESErrorWithCode(QzESErrorEntryNotFound, config_.errors));
        return false;
    }
    return true;
}

// Null covers an unavailable store, a failed query and an unknown ID alike.
std::unique_ptr<QzEvent> QzStoreCoordinator::eventWithEventID(std::string_view eventID) {
    auto hold = holdOpenStore();
    if (!hold) return nullptr;
    auto row = rowWhere(kEventEntity, kEventID, eventID);
    if (!row) return nullptr;
    auto event = std::make_unique<QzEvent>(std::string(eventID));
    setValuesFor(*event, *row);
    return event;
}

std::unique_ptr<QzEvent> QzStoreCoordinator::eventWithClassID(std::string_view classID) {
    auto hold = holdOpenStore();
    if (!hold) return nullptr;
    // Cached class values hold only as long as the stamp of the class table is the same. It is
    // read before the row, so a value is never filed under a stamp newer than the data it came
    // from. Without a stamp the cache is emptied and left unused.
    const auto stamp = accessor_->storeStamp(kEventClassEntity);
    if (!stamp || stamp != classStamp_) {
        classes_.clear();
        classStamp_ = stamp;
    }
    auto event = std::make_unique<QzEvent>();
    if (auto it = classes_.find(classID); stamp && it != classes_.end()) {
        // A new event is filled from the cached values each time, so callers never share one that
        // they may go on to change.
        event->setClassID(it->second.classID);
        event->setHandler(it->second.handler);
        event->setSeverity(it->second.severity);
        event->setStatus({0, it->second.totalStates});
        return event;
    }
    // Can add a pending generic row for a class that so far exists only in the defaults.
    auto row = managedObjectForEventClassWithID(classID, nullptr);
    if (!row) return nullptr;
    setValuesFromClassRow(*event, *row);
    if (stamp) {
        // At its limit the whole cache is emptied instead of evicting single entries; the classes
        // in use come back with their next lookup.
        if (classes_.size() >= kMaxCachedClasses) classes_.clear();
        // Taken from the filled event and not from the row, so the cached severity is the one
        // chosen by setValuesFromClassRow().
        classes_[std::string(classID)] = {event->classID(), event->handler(), event->storedSeverity(), event->status().length};
    }
    return event;
}

std::shared_ptr<QzEventSource> QzStoreCoordinator::sourceWithID(std::string_view sourceID) {
    auto hold = holdOpenStore();
    if (!hold) return nullptr;
    // Returns the same shared object for an ID as long as it is cached. eventSources() relies on
    // this, as it drops duplicates by comparing pointers. The row is not read again here;
    // refreshSource() brings in outside changes.
    if (auto it = sources_.find(sourceID); it != sources_.end()) return it->second;
    auto row = rowWhere(kSourceEntity, kSourceID, sourceID);
    // A missing source is not remembered, so one added later is found by the next call.
    if (!row) return nullptr;
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier(str(row->valueForKey(kSourceID)));
    source->setName(str(row->valueForKey(kSourceName)));
    source->setAlternateName(str(row->valueForKey(kSourceAlternateName)));
    sources_.emplace(std::string(sourceID), source);
    return source;
}

void QzStoreCoordinator::setValuesForSourceWithId(std::string_view sourceID, const platform::Dictionary& values) {
    // Only the cache changes: it needs the lock, not an open store.
    if (!accessor_) return;
    std::lock_guard hold(accessor_->storeLock());
    // Only a source already cached is changed; others read their row when first asked for. The
    // object is changed in place, so events that hold it see the new names, and keys absent from
    // values leave their attribute alone.
    auto it = sources_.find(sourceID);
    if (it == sources_.end()) return;
    if (const platform::Value* v = values.find(kSourceID)) it->second->setIdentifier(str(*v));
    if (const platform::Value* v = values.find(kSourceName)) it->second->setName(str(*v));
    if (const platform::Value* v = values.find(kSourceAlternateName)) it->second->setAlternateName(str(*v));
}

void QzStoreCoordinator::refreshSource(std::string_view sourceID) {
    auto hold = holdOpenStore();
    if (!hold) return;
    // A source that is not cached needs no refresh, because its next use reads the row anyway.
    if (!sources_.count(sourceID)) return;
    auto row = rowWhere(kSourceEntity, kSourceID, sourceID);
    if (!row) return;
    platform::Dictionary values;
    for (std::string_view key : {kSourceName, kSourceAlternateName}) values.set(std::string(key), row->valueForKey(key));
    setValuesForSourceWithId(sourceID, values);
}

// Lists every stored source, also blocked ones and those without events.
std::vector<std::string> QzStoreCoordinator::getAllSourceIds() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::string> ids;
    if (auto rows = accessor_->getManagedObjectsFromEntity(kSourceEntity, nullptr)) {
        for (const auto& row : *rows) ids.push_back(str(row->valueForKey(kSourceID)));
    }
    return ids;
}

std::vector<std::string> QzStoreCoordinator::getAllEventClassIDs() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::string> ids;
    // Only generic rows are listed; the variants made for single sources would repeat their class
    // ID.
    auto generic = platform::Predicate::parse("%K == nil", {std::string(kSourceID)});
    if (auto rows = accessor_->getManagedObjectsFromEntity(kEventClassEntity, &*generic)) {
        for (const auto& row : *rows) ids.push_back(str(row->valueForKey(kEventClassID)));
    }
    return ids;
}

// --- Queries ---

std::vector<std::shared_ptr<QzManagedObject>> QzStoreCoordinator::rules() {
    // The caller holds the store lock and has an open store. Rows are returned as they are, so
    // each user decides what the null columns of a rule mean.
    auto rows = accessor_->getManagedObjectsFromEntity(kBlockedEventEntity, nullptr);
    return rows ? std::move(*rows) : std::vector<std::shared_ptr<QzManagedObject>>{};
}

std::optional<platform::Predicate> QzStoreCoordinator::storePredicate(const platform::Predicate* predicate,
                                                                      bool& parsed) {
    // Tells the two empty answers apart: nullopt with parsed true means no condition at all,
    // nullopt with parsed false means that a format did not parse.
    parsed = true;
    std::optional<platform::Predicate> query;
    if (predicate) {
        query = predicate->withFormat(QzESRewritePlaceholders(predicate->format()));
        if (!query) {
            parsed = false;
            return std::nullopt;
        }
    }
    // Every rule goes into the query as one parsed exclusion, so SQLite leaves the hidden rows
    // out; the rules' values are arguments, bound by the compiler.
    platform::Array sourceRules, classRules;
    std::string pairs;
    std::vector<platform::Value> pairArguments;
    for (const auto& rule : rules()) {
        const auto& c = rule->valueForKey(kBlockedEventClassID);
        const auto& s = rule->valueForKey(kBlockedSourceID);
        // A rule with a null class blocks the whole source, one with a null source blocks the
        // class everywhere, and one with both set blocks just that class from that source.
        if (c.isNull() && !s.isNull()) sourceRules.push_back(s);
        if (!c.isNull() && s.isNull()) classRules.push_back(c);
        if (!c.isNull() && !s.isNull()) {
            // Each pair starts with " OR ", and its four arguments follow in the order of its
            // placeholders.
            pairs += " OR (%K == %@ AND %K == %@)";
            pairArguments.insert(pairArguments.end(), {platform::Value(std::string(kEventSourceID)), s,
                                                       platform::Value(std::string(kEventClassIDRelation)), c});
        }
    }
    std::string format;
    std::vector<platform::Value> arguments;
    // Adds format text and arguments together, because placeholders are matched to arguments by
    // position. An empty list adds neither.
    auto in = [&](std::string_view key, platform::Array values) {
        if (values.empty()) return;
        format += format.empty() ? "%K IN %@" : " OR %K IN %@";
        arguments.emplace_back(std::string(key));
        arguments.emplace_back(std::move(values));
    };
    in(kEventSourceID, std::move(sourceRules));
    in(kEventClassIDRelation, std::move(classRules));
    if (!pairs.empty()) {
        // When no list came first, the leading " OR " of the pairs, four characters long, is cut
        // off.
        format += format.empty() ? pairs.substr(4) : pairs;
        std::move(pairArguments.begin(), pairArguments.end(), std::back_inserter(arguments));
    }
    if (format.empty()) return query;
    // Blocked sources A and B plus the pair of source C and class X give NOT (source IN {A, B} OR
    // (source == C AND class == X)). An event with a null source or class stays visible, since the
    // compiler's NOT takes an undecided comparison as false.
    auto keep = platform::Predicate::parse("NOT (" + format + ")", std::move(arguments));
    if (!keep) {
        parsed = false;
        return std::nullopt;
    }
    return query ? platform::Predicate::andPredicate(*query, *keep) : *keep;
}

// Returns nullopt only when the predicate does not parse, and then leaves error alone. An
// unavailable store or a failed query gives an empty list, so the caller needs error to tell these
// from a search without hits.
std::optional<std::vector<std::unique_ptr<QzEvent>>> QzStoreCoordinator::eventsWithPredicate(
    const platform::Predicate* predicate, platform::Error* error) {
    auto hold = holdOpenStore();
    if (!hold) {
        failUnavailable(error);
        return std::vector<std::unique_ptr<QzEvent>>{};
    }
    bool parsed = true;
    auto query = storePredicate(predicate, parsed);
    if (!parsed) return std::nullopt;
    platform::Error fetchError;
    auto rows = accessor_->getManagedObjectsFromEntity(kEventEntity, query ? &*query : nullptr, &fetchError);
    std::vector<std::unique_ptr<QzEvent>> events;
    if (rows) {
        // Events are filled while the lock is held, as each one may read its class row and source.
        for (const auto& row : *rows) {
            auto event = std::make_unique<QzEvent>(str(row->valueForKey(kEventID)));
            setValuesFor(*event, *row);
            events.push_back(std::move(event));
        }
    }
    // On success with hits the error is cleared. An empty result still asks for the state of the
    // store, so that a damaged store is not taken for one without events.
    if (error) {
        if (!rows) *error = generateError(fetchError).value_or(platform::Error());
        else if (events.empty()) *error = storeError().value_or(platform::Error());
        else *error = platform::Error();
    }
    return events;
}

// Applies the same rules as eventsWithPredicate(), so the count leaves out blocked events as well.
// Every failure returns 0, and a predicate that does not parse does so without setting error.
std::int64_t QzStoreCoordinator::countOfEventsForPredicate(const platform::Predicate* predicate,
                                                           platform::Error* error) {
    auto hold = holdOpenStore();
    if (!hold) {
        failUnavailable(error);
        return 0;
    }
    bool parsed = true;
    auto query = storePredicate(predicate, parsed);
    if (!parsed) return 0;
    platform::Error countError;
    std::int64_t count = accessor_->countOfManagedObjectsForEntity(kEventEntity, query ? &*query : nullptr, &countError);
    if (error) {
        if (countError.code() != 0) *error = generateError(countError).value_or(platform::Error());
        else if (count == 0) *error = storeError().value_or(platform::Error());
        else *error = platform::Error();
    }
    return count;
}

std::optional<std::vector<std::unique_ptr<QzEvent>>> QzStoreCoordinator::eventsWithPredicate(
    std::string_view format, std::vector<platform::Value> arguments, platform::Error* error) {
    // storePredicate() rewrites the format again later, so QzESRewritePlaceholders() has to leave
    // text that it has already rewritten intact.
    auto predicate = platform::Predicate::parse(QzESRewritePlaceholders(format), std::move(arguments));
    if (!predicate) return std::nullopt;
    return eventsWithPredicate(&*predicate, error);
}

std::int64_t QzStoreCoordinator::countOfEventsForPredicate(std::string_view format,
                                                           std::vector<platform::Value> arguments,
                                                           platform::Error* error) {
    auto predicate = platform::Predicate::parse(QzESRewritePlaceholders(format), std::move(arguments));
    // A format that does not parse counts as 0 and leaves error untouched.
    return predicate ? countOfEventsForPredicate(&*predicate, error) : 0;
}

std::vector<std::shared_ptr<QzEventSource>> QzStoreCoordinator::eventSources() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::shared_ptr<QzEventSource>> answer;
    // Sources are collected from visible events, in order of first appearance, so a source without
    // events or with only blocked ones is missing. The lock taken above stays held during the
    // nested call.
    auto events = eventsWithPredicate(nullptr);  // blocking rules already applied
    if (!events) return answer;
    for (const auto& event : *events) {
        const auto& source = event->source();
        if (source && std::find(answer.begin(), answer.end(), source) == answer.end()) answer.push_back(source);
    }
    return answer;
}

std::vector<std::string> QzStoreCoordinator::eventsFromSource(std::optional<std::string> sourceID,
                                                              std::optional<std::string> classID) {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::string> ids;
    std::optional<platform::Predicate> predicate;
    // Unlike eventsWithPredicate() this does not apply the blocking rules, so blocked events are
    // listed too. With neither ID given the answer is empty, not every event.
    if (sourceID && classID) {
        predicate = platform::Predicate::parse("%K == %@ AND %K == %@", {std::string(kEventSourceID), *sourceID,
                                                                          std::string(kEventClassIDRelation), *classID});
    } else if (sourceID) {
        predicate = platform::Predicate::parse("%K == %@", {std::string(kEventSourceID), *sourceID});
    } else if (classID) {
        predicate = platform::Predicate::parse("%K == %@", {std::string(kEventClassIDRelation), *classID});
    } else {
        return ids;
    }
    if (auto rows = accessor_->getManagedObjectsFromEntity(kEventEntity, &*predicate)) {
        for (const auto& row : *rows) ids.push_back(str(row->valueForKey(kEventID)));
    }
    return ids;
}

// --- Blocking rules ---

bool QzStoreCoordinator::blockEventClass(std::optional<std::string> classID, std::optional<std::string> sourceID) {
    auto hold = holdOpenStore();
    if (!hold) return false;
    // The same rule is not stored twice; finding it counts as success. Only an exact match counts,
    // so a rule for one class and source is still added when the whole class is already blocked.
    for (const auto& rule : rules()) {
        if (rule->valueForKey(kBlockedEventClassID) == optionalText(classID) &&
            rule->valueForKey(kBlockedSourceID) == optionalText(sourceID))
            return true;
    }
    auto rule = accessor_->createManagedObjectForEntity(kBlockedEventEntity);
    if (!rule) return false;
    // A part that was not given stays null in the row, which makes the rule apply to every class
    // or every source.
    if (classID) rule->setValue(*classID, kBlockedEventClassID);
    if (sourceID) rule->setValue(*sourceID, kBlockedSourceID);
    return commit({rule}, nullptr);
}

bool QzStoreCoordinator::unblockEventClass(std::optional<std::string> classID, std::optional<std::string> sourceID) {
    auto hold = holdOpenStore();
    if (!hold) return false;
    // Removes only the rule with exactly these parts. If class X is blocked everywhere, unblocking
    // X for source A finds no rule and returns false, and X stays blocked. Returning right after
    // the removal also ends the walk over the rules.
    for (const auto& rule : rules()) {
        if (rule->valueForKey(kBlockedEventClassID) == optionalText(classID) &&
            rule->valueForKey(kBlockedSourceID) == optionalText(sourceID)) {
            accessor_->removeObject(rule);
            return commit({}, nullptr);
        }
    }
    return false;
}

bool QzStoreCoordinator::isEventBlocked(const QzEvent& event) {
    auto hold = holdOpenStore();
    if (!hold) return false;
    // Applies the three kinds of rule to an event in memory. The exclusions in storePredicate()
    // express the same rules in a query, so a change to one has to be made in the other. Without a
    // store nothing counts as blocked.
    platform::Value cls(event.classID());
    platform::Value src = event.source() ? platform::Value(event.source()->identifier()) : platform::Value();
    for (const auto& rule : rules()) {
        const auto& c = rule->valueForKey(kBlockedEventClassID);
        const auto& s = rule->valueForKey(kBlockedSourceID);
        if ((c == cls && s == src) || (c == cls && s.isNull()) || (c.isNull() && s == src)) return true;
    }
    return false;
}

std::vector<std::string> QzStoreCoordinator::blockedSourceIds() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::string> ids;
    for (const auto& rule : rules()) {
        // Only rules that block a whole source; a source with single classes blocked is found
        // through partiallyBlockedRules().
        if (rule->valueForKey(kBlockedEventClassID).isNull() && !rule->valueForKey(kBlockedSourceID).isNull())
            ids.push_back(str(rule->valueForKey(kBlockedSourceID)));
    }
    return ids;
}

std::vector<std::shared_ptr<QzEventSource>> QzStoreCoordinator::blockedSources() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::shared_ptr<QzEventSource>> sources;
    for (const auto& id : blockedSourceIds()) {
        // A rule may name a source that has no row; it is then left out here but still listed by
        // blockedSourceIds().
        if (auto source = sourceWithID(id)) sources.push_back(source);
    }
    return sources;
}

std::vector<std::string> QzStoreCoordinator::blockedEventClasses() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::string> ids;
    for (const auto& rule : rules()) {
        // Only classes blocked for every source.
        if (!rule->valueForKey(kBlockedEventClassID).isNull() && rule->valueForKey(kBlockedSourceID).isNull())
            ids.push_back(str(rule->valueForKey(kBlockedEventClassID)));
    }
    return ids;
}

std::vector<std::pair<std::string, std::string>> QzStoreCoordinator::partiallyBlockedRules() {
    auto hold = holdOpenStore();
    if (!hold) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& rule : rules()) {
        const auto& c = rule->valueForKey(kBlockedEventClassID);
        const auto& s = rule->valueForKey(kBlockedSourceID);
        // Each pair holds the class ID first and the source ID second.
        if (!c.isNull() && !s.isNull()) pairs.emplace_back(str(c), str(s));
    }
    return pairs;
}

// --- Destination applications ---

namespace {
// Any save failure other than missing permission or a missing file is reported as a corrupted
// store.
long long destinationSaveError(const platform::Error& e) {
    if (e.code() == QzStoreErrorPermission) return QzESErrorNoPermission;
    if (e.code() == QzStoreErrorSaveFileMissing) return QzESErrorStoreMissing;
    return QzESErrorStoreCorrupted;
}
}  // namespace

bool QzStoreCoordinator::storeApplicationPath(const std::string& path, platform::Error* error) {
    struct stat st {};
    // The path has to exist when it is registered, and this is tested before the store is locked.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        platform::setError(error, platform::Error::withDescription(std::string(QzEventStoreErrorDomain),
                                                                   QzESErrorEntryNotFound, "The path is invalid"));
        return false;
    }
    auto hold = holdOpenStore();
    if (!hold) return failUnavailable(error);
    // Entries belong to a user: the same path may be stored once for each user ID.
    auto predicate = platform::Predicate::parse("%K == %@ AND %K == %@", {std::string(kDestinationAppPath), path,
                                                                           "ownerUID", static_cast<long long>(config_.userID)});
    auto rows = accessor_->getManagedObjectsFromEntity(kDestinationAppEntity, &*predicate);
    // A path this user has already registered also returns false, but with error untouched, which
    // sets it apart from a failure.
    if (rows && !rows->empty()) return false;
    auto row = accessor_->createManagedObjectForEntity(kDestinationAppEntity);
    if (!row) return false;
    row->setValue(path, kDestinationAppPath);
    row->setValue(static_cast<long long>(config_.userID), "ownerUID");
    platform::Error saveError;
    // Saves without commit(), because destination errors have a mapping of their own, so the new
    // row is taken out by hand when the save fails.
    if (accessor_->saveEventToStore(&saveError)) return true;
    accessor_->removeObject(row);
    long long code = destinationSaveError(saveError);
    // Only a failure counted as corruption is passed on to the accessor, and with the original
    // code, not the mapped one.
    if (code == QzESErrorStoreCorrupted) accessor_->handleError(saveError.code());
    platform::setError(error, QzESErrorWithCode(code, config_.errors));
    return false;
}

bool QzStoreCoordinator::removeApplicationPath(const std::string& path, platform::Error* error) {
    auto hold = holdOpenStore();
    if (!hold) return failUnavailable(error);
    // Matches on the user ID as well, so an entry another user made for the same path is not
    // removed.
    auto predicate = platform::Predicate::parse("%K == %@ AND %K == %@", {std::string(kDestinationAppPath), path,
                                                                           "ownerUID", static_cast<long long>(config_.userID)});
    auto rows = accessor_->getManagedObjectsFromEntity(kDestinationAppEntity, &*predicate);
    if (!rows || rows->empty()) {
        platform::setError(error, platform::Error::withDescription(std::string(QzEventStoreErrorDomain),
                                                                   QzESErrorEntryNotFound,
                                                                   "Application path is not present in the store."));
        return false;
    }
    accessor_->removeObject(rows->front());
    platform::Error saveError;
    if (accessor_->saveEventToStore(&saveError)) return true;
    accessor_->revertObject(rows->front());
    platform::setError(error, QzESErrorWithCode(destinationSaveError(saveError), config_.errors));
    return false;
}

bool QzStoreCoordinator::launchApplicationsWithArgument(const std::string& eventID) {
    // The list is read under the store lock, which is released before anything is launched. The
    // result is true whatever becomes of the single launches.
    launchApplications(destinationApplications(), eventID);
    return true;
}

std::vector<QzDestination> QzStoreCoordinator::destinationApplications() {
    std::vector<QzDestination> destinations;
    auto hold = holdOpenStore();
    if (!hold) return destinations;
    // Reads the entries of all users, unlike the two methods above; the owner goes along so that
    // launchApplications() can decide on each. A row without an owner gives nullopt, not user 0.
    if (auto rows = accessor_->getManagedObjectsFromEntity(kDestinationAppEntity, nullptr)) {
        for (const auto& row : *rows) {
            const auto& owner = row->valueForKey("ownerUID");
            destinations.push_back({str(row->valueForKey(kDestinationAppPath)),
                                    owner.isNull() ? std::nullopt
                                                   : std::optional<uid_t>(static_cast<uid_t>(owner.toInt()))});
        }
    }
    return destinations;
}

void QzStoreCoordinator::launchApplications(const std::vector<QzDestination>& destinations, const std::string& eventID) {
    // Started outside the store lock: the running check reads /proc.
    for (const auto& d : destinations) {
        std::string resolved = QzResolveDestinationPath(d.path, config_.libraryFolder);
        platform::Error why;
        // An entry that does not resolve or may not be launched by this user is skipped without a
        // message, and the remaining ones are still tried.
        if (resolved.empty() || !QzMayLaunchDestination(resolved, d.ownerUID, config_.userID, &why)) continue;
        // A launch function from the configuration replaces the real start, but only after the
        // same checks have passed.
        bool started = config_.launch ? config_.launch(resolved, eventID) : QzLaunchDestination(resolved, eventID, &why);
        if (!started && why.code() != 0)
            std::fprintf(stderr, "event store: %s not started: %s\n", resolved.c_str(), why.localizedDescription().c_str());
    }
}

// --- Errors ---

std::optional<platform::Error> QzStoreCoordinator::generateError(const platform::Error& error) {
    // An empty answer means that there is nothing to report; callers turn it into a default error.
    return QzESGenerateError(error, config_.errors);
}

std::optional<platform::Error> QzStoreCoordinator::storeError() { return QzESStoreError(config_.errors); }
