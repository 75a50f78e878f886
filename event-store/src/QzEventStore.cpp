/*
 * Checks what programs pass in, hands the work to QzStoreCoordinator and announces each change
 * that succeeded. Added events and block changes are posted at once through config_.postNow, while
 * saves and removals go to the batching centre. The event's stored flag sets the order of calls:
 * addEvent needs it clear and sets it, saveEvent and removeEvent need it set, and removeEvent
 * clears it again. The shared object also owns the relay that brings in notices from the
 * distributed centre.
 */
#include "event-store/QzEventStore.h"

#include <unistd.h>

#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// These errors carry a plain text and no recovery options, unlike those QzESErrorWithCode builds
// for store faults.
platform::Error frontError(long long code, std::string_view text) {
    return platform::Error::withDescription(std::string(QzEventStoreErrorDomain), code, std::string(text));
}

platform::Dictionary changeInfo(const std::string& eventID, long long mask, const std::string& userName) {
    platform::Dictionary info;
    // Even a single ID goes into an array, because QzESLocalNoticesFor gives no notice for an ID
    // outside one.
    info.set(std::string(QzEventStoreChangedEventIDKey), platform::Array{platform::Value(eventID)});
    info.set(std::string(QzEventStoreChangeKey), mask);
    info.set(std::string(QzEventStoreModifierUserName), userName);
    return info;
}

// The accessor's settings, or empty ones when no store could be set up.
const QzDatabaseAccessorConfiguration& accessorConfiguration(QzStoreCoordinator& coordinator) {
    // Static, so the reference returned stays valid without an accessor.
    static const QzDatabaseAccessorConfiguration none;
    const QzDatabaseAccessor* accessor = coordinator.accessor();
    return accessor ? accessor->configuration() : none;
}

}  // namespace

// Programs check at start that the store's class resolves by name (the object itself is
// sharedQzEventStore(), so the class makes no instances).
static const platform::ClassRegistration kQzEventStoreRegistration{
    platform::ClassDescription{"QzEventStore", "", {}, {}}};

// The static's initialiser runs once, even with several threads calling. The object is never
// deleted, so the pointer to it held by the relay stays good until the process ends.
QzEventStore& QzEventStore::sharedQzEventStore() {
    static QzEventStore* shared = [] {
        auto* front = new QzEventStore({});
        const auto& c = accessorConfiguration(*front->coordinator_);
        // If the configuration names no user ID, the real user of the process decides which
        // notices count as its own.
        QzESReceiver receiver{c.programIdentifier, c.userID.value_or(::getuid()), c.userName};
        QzStoreCoordinator* coordinator = front->coordinator_;
        // Set up after construction, since the relay posts its notices with the finished object as
        // their sender.
        front->relay_ = std::make_unique<QzESStoreUpdatedRelay>(
            std::move(receiver), front, platform::NotificationCenter::defaultCenter(),
            [coordinator](const std::string& sourceID) { coordinator->refreshSource(sourceID); });
        return front;
    }();
    return *shared;
}

// config_ must be declared before coordinator_ in the class, since members are initialised in
// declaration order and the second reads the first. Values given by the caller are kept; only
// those left empty are filled from the accessor's settings.
QzEventStore::QzEventStore(QzEventStoreConfiguration configuration)
    : config_(std::move(configuration)),
      coordinator_(config_.coordinator ? config_.coordinator : &QzStoreCoordinator::sharedInstance()) {
    const auto& accessorConfig = accessorConfiguration(*coordinator_);
    if (config_.userName.empty()) config_.userName = accessorConfig.userName;
    if (!config_.postNow) config_.postNow = QzStoreUpdatedBusSender(accessorConfig.programIdentifier);
    if (!config_.batched) config_.batched = &QzESDistributedNotificationCenter::defaultCenter(accessorConfig.programIdentifier);
}

void QzEventStore::announce(const std::string& eventID, long long mask) {
    config_.postNow(changeInfo(eventID, mask, config_.userName));
}

void QzEventStore::announceBatched(const std::string& eventID, long long mask) {
    config_.batched->postNotification(changeInfo(eventID, mask, config_.userName));
}

// A blocked event is still stored and announced, but starts no applications and carries the
// blocked bit beside the added one. wasBlocked is written only on success, so callers should not
// read it after a false result.
bool QzEventStore::addEvent(QzEvent* event, platform::Error* error, bool* wasBlocked) {
    if (!event || !event->isValidEvent() || event->isPersistentlyStored()) {
        platform::setError(error, frontError(QzESErrorInvalidParameter, kInvalidParameter));
        return false;
    }
    // The rules and the destinations are read inside the add's write transaction: they are
    // those the new row is committed under, and no read transactions of their own are needed.
    bool blocked = false;
    std::vector<QzDestination> destinations;
    // Captures by reference and is run by the coordinator during addEvent, so blocked and
    // destinations hold their final values only after that call returns.
    auto readRules = [&] {
        blocked = coordinator_->isEventBlocked(*event);
        if (!blocked) destinations = coordinator_->destinationApplications();
    };
    if (!coordinator_->addEvent(*event, error, readRules)) return false;
    event->setAsPersistentlyStored(true);
    if (wasBlocked) *wasBlocked = blocked;
    // Launched after the add has returned, so the event is in the store by the time an application
    // asks for it.
    if (!blocked) coordinator_->launchApplications(destinations, event->identifier());
    announce(event->identifier(), blocked ? (QzEventStoreChangeAdded | QzEventStoreChangeBlocked) : QzEventStoreChangeAdded);
    return true;
}

// The event must already be stored. Succeeds without any notice when nothing differs from the
// stored row.
bool QzEventStore::saveEvent(QzEvent* event, platform::Error* error) {
    if (!event || !event->isValidEvent() || !event->isPersistentlyStored()) {
        platform::setError(error, frontError(QzESErrorInvalidParameter, "Operation failed due to invalid parameter"));
        return false;
    }
    std::unique_lock<std::recursive_mutex> hold;
    // Held from the comparison to the reading of the new version, so no other holder of the lock
    // can save in between. It is recursive, which lets calls made below take it again on this
    // thread. Without an accessor there is no lock to take.
    if (QzDatabaseAccessor* accessor = coordinator_->accessor()) hold = std::unique_lock(accessor->storeLock());
    // Answers either with the bits of the changed values or with a negative marker: -2 for an
    // outdated event, -1 for one not in the store. Both markers must be ruled out before the
    // number is used as a mask.
    long long mask = coordinator_->modifiedEventValueKeys(*event);
    if (mask == -2) {
        platform::setError(error, frontError(QzESErrorEventNotUpToDate,
                                             "The QzEvent not up to date. Please get the event from store"));
        return false;
    }
    if (mask == -1) {
        platform::setError(error, frontError(QzESErrorEntryNotFound, "The QzEvent is not present in the store"));
        return false;
    }
    if (!coordinator_->saveEvent(*event, error)) return false;
    if (mask != 0) {
        // The caller's object takes the version the store now holds, so it agrees with the row
        // just written.
        event->setVersionNumber(coordinator_->storedVersionNumberForEvent(*event));
        announceBatched(event->identifier(), mask);
    }
    return true;
}

// Only the stored copy goes; the caller keeps the object. With the flag cleared it can be given to
// addEvent again, and its severity can be changed.
bool QzEventStore::removeEvent(QzEvent* event, platform::Error* error) {
    if (!event || !event->isValidEvent() || !event->isPersistentlyStored()) {
        platform::setError(error, frontError(QzESErrorInvalidParameter, "Operation failed due to invalid parameter"));
        return false;
    }
    if (!coordinator_->removeEvent(*event, error)) return false;
    event->setAsPersistentlyStored(false);
    announceBatched(event->identifier(), QzEventStoreChangeRemoved);
    return true;
}

// Blocks or unblocks by class, by source or by both. An empty class or a source without an
// identifier counts as not given, and at least one of the two must remain.
bool QzEventStore::shouldBlock(bool block, std::optional<std::string> classID, const QzEventSource* source,
                               platform::Error* error) {
    std::optional<std::string> sourceID;
    if (source && !source->identifier().empty()) sourceID = source->identifier();
    if (classID && classID->empty()) classID.reset();
    if (!classID && !sourceID) {
        platform::setError(error, frontError(QzESErrorInvalidParameter, "Failed operation due to invalid input parameters"));
        return false;
    }
    bool ok = block ? coordinator_->blockEventClass(classID, sourceID) : coordinator_->unblockEventClass(classID, sourceID);
    if (!ok) {
        platform::setError(error, frontError(block ? QzESErrorNoPermission : QzESErrorStoreCorrupted,
                                             "Operation failed while writing to the file"));
        return false;
    }
    // Each event already stored that matches gets its own immediate notice, so a block that covers
    // 50 events posts 50 times.
    for (const auto& id : coordinator_->eventsFromSource(sourceID, classID))
        announce(id, block ? QzEventStoreChangeBlocked : QzEventStoreChangeUnblocked);
    return true;
}

// Nullopt means the query failed; an empty list means it ran and matched nothing.
std::optional<std::vector<std::unique_ptr<QzEvent>>> QzEventStore::eventsWithPredicate(
    const platform::Predicate* predicate, platform::Error* error) {
    auto events = coordinator_->eventsWithPredicate(predicate, error);
    if (!events) platform::setError(error, frontError(QzESErrorQueryFailed, "Failed operation due to invalid input parameters"));
    return events;
}

// Leaves the error just as the coordinator reports it, whereas eventsWithPredicate sets one of its
// own.
std::int64_t QzEventStore::countOfEventsWithPredicate(const platform::Predicate* predicate, platform::Error* error) {
    return coordinator_->countOfEventsForPredicate(predicate, error);
}

std::optional<std::vector<std::unique_ptr<QzEvent>>> QzEventStore::eventsWithPredicate(
    std::string_view format, std::vector<platform::Value> arguments, platform::Error* error) {
    auto events = coordinator_->eventsWithPredicate(format, std::move(arguments), error);
    if (!events) platform::setError(error, frontError(QzESErrorQueryFailed, "Failed operation due to invalid input parameters"));
    return events;
}

std::int64_t QzEventStore::countOfEventsWithPredicate(std::string_view format, std::vector<platform::Value> arguments,
                                                      platform::Error* error) {
    return coordinator_->countOfEventsForPredicate(format, std::move(arguments), error);
}

std::vector<std::shared_ptr<QzEventSource>> QzEventStore::eventSources() { return coordinator_->eventSources(); }
std::vector<std::string> QzEventStore::blockedEventClasses() { return coordinator_->blockedEventClasses(); }
std::vector<std::shared_ptr<QzEventSource>> QzEventStore::blockedEventSources() { return coordinator_->blockedSources(); }
bool QzEventStore::isEventBlocked(const QzEvent& event) { return coordinator_->isEventBlocked(event); }

// Only a flag of 1 registers the application; every other value removes it.
bool QzEventStore::shouldApplicationAtPath(const std::string& path, int registerFlag, platform::Error* error) {
    std::string file = path.starts_with("file://") ? path.substr(7) : path;
    if (file.empty()) {
        platform::setError(error, frontError(QzESErrorInvalidParameter, "Operation failed due to invalid parameter"));
        return false;
    }
    return registerFlag == 1 ? coordinator_->storeApplicationPath(file, error)
                             : coordinator_->removeApplicationPath(file, error);
}

// This and the functions after it ask the shared coordinator directly. They ignore a coordinator
// set in a QzEventStore's configuration and do not create the shared store object or its relay.
std::unique_ptr<QzEvent> eventWithEventClassID(std::string_view classID) {
    return QzStoreCoordinator::sharedInstance().eventWithClassID(classID);
}
std::unique_ptr<QzEvent> eventWithEventID(std::string_view eventID) {
    return QzStoreCoordinator::sharedInstance().eventWithEventID(eventID);
}
std::vector<std::string> knownEventClassIDs() { return QzStoreCoordinator::sharedInstance().getAllEventClassIDs(); }
std::shared_ptr<QzEventSource> eventSourceWithID(std::string_view sourceID) {
    return QzStoreCoordinator::sharedInstance().sourceWithID(sourceID);
}
std::vector<std::string> knownEventSourceIDs() { return QzStoreCoordinator::sharedInstance().getAllSourceIds(); }
