// QzStoreCoordinator: turns events and sources into rows of the store file and back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzDestinationLauncher.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventSource.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

struct QzStoreCoordinatorConfiguration {
    std::shared_ptr<QzDatabaseAccessor> accessor;  // null: sharedDBAccessor()
    std::string userName;                          // "Current User Name" of source notices
    uid_t userID = 0;                              // owner of registered destinations
    std::string libraryFolder;                     // relative destination paths resolve here
    // Sends the source-change "Store Updated"; null: none.
    std::function<void(const platform::Dictionary&)> postStoreUpdated;
    // Starts a destination; null: QzLaunchDestination.
    std::function<bool(const std::string& path, const std::string& eventID)> launch;
    QzESRecoveryEnvironment errors;                // for generateError / storeError
};

// Contract:
// - One object per process (sharedInstance); tests make private ones on their own store.
// - Adds are serialised by the add lock, taken before the store lock. Every operation runs
//   under the accessor's store lock and writes in one transaction: a failed write leaves no
//   pending row behind (the context is rolled back to the file).
// - A save writes a new version only over the version it was made from; a concurrent save
//   of another process makes it fail with -994 and the event must be fetched again.
// - Class rows: the generic row of a class (no "sourceID") is copied from the default class
//   store on first need; an event whose handler, severity or state count differ from it
//   uses the variant row of its source.
// - Without a store (its resources missing, its folder missing or unusable) every operation
//   fails as on a store error: false, null, empty, 0 or -1, with the store's error where it
//   takes one. An accessor whose store was closed tries to open it again at each call.
// - Sources are cached by identifier for the life of the coordinator; a source-change
//   notice is sent after the commit that changed the row.
class QzStoreCoordinator {
public:
    static QzStoreCoordinator& sharedInstance();
    explicit QzStoreCoordinator(QzStoreCoordinatorConfiguration configuration);

    // inTransaction runs inside the add's write transaction, before its commit (see the accessor).
    bool addEvent(QzEvent& event, platform::Error* error = nullptr, const std::function<void()>& inTransaction = {});
    // Change mask of a stored event against its row (written into the row, unsaved): 0 unchanged,
    // -1 not in the store, -2 older than the row.
    long long modifiedEventValueKeys(const QzEvent& event);
    bool saveEvent(const QzEvent& event, platform::Error* error = nullptr);
    std::int64_t storedVersionNumberForEvent(const QzEvent& event);
    bool removeEvent(const QzEvent& event, platform::Error* error = nullptr);

    std::unique_ptr<QzEvent> eventWithEventID(std::string_view eventID);
    std::unique_ptr<QzEvent> eventWithClassID(std::string_view classID);
    std::shared_ptr<QzEventSource> sourceWithID(std::string_view sourceID);
    void setValuesForSourceWithId(std::string_view sourceID, const platform::Dictionary& values);
    // Updates the cached source from its row in the file (after another process changed it).
    void refreshSource(std::string_view sourceID);
    std::vector<std::string> getAllSourceIds();
    std::vector<std::string> getAllEventClassIDs();

    // predicate may use the store's placeholders; nullopt when the rewritten text does not parse.
    std::optional<std::vector<std::unique_ptr<QzEvent>>> eventsWithPredicate(const platform::Predicate* predicate,
                                                                             platform::Error* error = nullptr);
    std::int64_t countOfEventsForPredicate(const platform::Predicate* predicate, platform::Error* error = nullptr);
    // The same for a predicate format written with placeholders, which parses only once rewritten.
    std::optional<std::vector<std::unique_ptr<QzEvent>>> eventsWithPredicate(std::string_view format,
                                                                             std::vector<platform::Value> arguments,
                                                                             platform::Error* error = nullptr);
    std::int64_t countOfEventsForPredicate(std::string_view format, std::vector<platform::Value> arguments,
                                           platform::Error* error = nullptr);
    std::vector<std::shared_ptr<QzEventSource>> eventSources();
    std::vector<std::string> eventsFromSource(std::optional<std::string> sourceID, std::optional<std::string> classID);

    bool blockEventClass(std::optional<std::string> classID, std::optional<std::string> sourceID);
    bool unblockEventClass(std::optional<std::string> classID, std::optional<std::string> sourceID);
    bool isEventBlocked(const QzEvent& event);
    std::vector<std::string> blockedSourceIds();
    std::vector<std::shared_ptr<QzEventSource>> blockedSources();
    std::vector<std::string> blockedEventClasses();
    // Pair rules as (class, source).
    std::vector<std::pair<std::string, std::string>> partiallyBlockedRules();

    bool storeApplicationPath(const std::string& path, platform::Error* error = nullptr);
    bool removeApplicationPath(const std::string& path, platform::Error* error = nullptr);
    // Starts this user's destinations with "-eventID" eventID; a failure is logged and skipped.
    bool launchApplicationsWithArgument(const std::string& eventID);
    // The two halves of it: the rows (under the store lock) and the starting (outside it).
    std::vector<QzDestination> destinationApplications();
    void launchApplications(const std::vector<QzDestination>& destinations, const std::string& eventID);

    std::optional<platform::Error> generateError(const platform::Error& error);
    std::optional<platform::Error> storeError();

    // Null when the store's model or default classes could not be loaded.
    QzDatabaseAccessor* accessor() { return accessor_.get(); }

private:
    // The store lock with a store open (tried once more when an earlier failure closed it);
    // not owning when no store can be opened, the reason logged once per outage.
    std::unique_lock<std::recursive_mutex> holdOpenStore();
    // Answers false with the store's error, as a failed operation on it does.
    bool failUnavailable(platform::Error* error);
    std::shared_ptr<QzManagedObject> rowWhere(std::string_view entity, std::string_view key, std::string_view value);
    std::shared_ptr<QzManagedObject> managedObjectForEventClassWithID(std::string_view classID,
                                                                      const std::string* sourceID);
    std::shared_ptr<QzManagedObject> eventClassManagedObjForEvent(const QzEvent& event);
    // Writes the event's source into its row (answered in row); the changed attributes.
    std::optional<platform::Dictionary> setValuesForSourceRow(const QzEvent& event, std::shared_ptr<QzManagedObject>& row);
    void setValuesFor(QzEvent& event, const QzManagedObject& row);
    void setValuesFromClassRow(QzEvent& event, const QzManagedObject& classRow);
    std::optional<platform::Predicate> storePredicate(const platform::Predicate* predicate, bool& parsed);
    std::vector<std::shared_ptr<QzManagedObject>> rules();
    bool commit(const std::vector<std::shared_ptr<QzManagedObject>>& touched, platform::Error* error,
                const std::function<void()>& inTransaction = {});
    void sendSourceNotice(const std::string& sourceID, const platform::Dictionary& changed);

    QzStoreCoordinatorConfiguration config_;
    std::shared_ptr<QzDatabaseAccessor> accessor_;
    std::mutex addLock_;
    std::atomic<bool> unavailableLogged_{false};
    std::map<std::string, std::shared_ptr<QzEventSource>, std::less<>> sources_;  // under the store lock
    // What eventWithClassID made of each class, valid while the store's stamp stays the one
    // it was read under (other programs write class rows, so each use checks the stamp).
    struct ClassValues {
        std::string classID, handler;
        std::int64_t severity = 0;
        std::uint64_t totalStates = 0;
    };
    static constexpr std::size_t kMaxCachedClasses = 256;
    std::optional<QzDatabaseAccessor::StoreStamp> classStamp_;                   // under the store lock
    std::map<std::string, ClassValues, std::less<>> classes_;                    // under the store lock
};
