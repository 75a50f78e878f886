// QzEventStore: the public front of the event store, announcing every change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event-store/QzESNotifications.h"
#include "event-store/QzStoreCoordinator.h"

struct QzEventStoreConfiguration {
    QzStoreCoordinator* coordinator = nullptr;  // null: QzStoreCoordinator::sharedInstance()
    std::string userName;                      // "Current User Name"; empty: the accessor's
    QzStoreUpdatedSender postNow;              // adds, blocks; null: the bus as the accessor's program
    QzESDistributedNotificationCenter* batched = nullptr;  // saves, removals; null: the default center
};

// Contract:
// - One object per process (sharedQzEventStore); any thread. Store access is serialised
//   by the coordinator's locks.
// - Adds, blocks and unblocks announce "Store Updated" at once, one identifier per notice
//   (mask 1, or 65 for a blocked event; 64; 128); saves (the OR of 2, 4 and 16 or 32) and
//   removals (8) go through the coalescing poster. A failed change announces nothing.
// - A blocked event starts no destination application.
// - The shared front also receives "Store Updated" on the main loop: it refreshes a changed
//   source from its row and re-posts each change locally (QzESStoreUpdatedRelay).
class QzEventStore {
public:
    static QzEventStore& sharedQzEventStore();
    explicit QzEventStore(QzEventStoreConfiguration configuration);

    // blocked, when given, learns whether the rules the row was committed under block it.
    bool addEvent(QzEvent* event, platform::Error* error = nullptr, bool* blocked = nullptr);
    bool saveEvent(QzEvent* event, platform::Error* error = nullptr);
    bool removeEvent(QzEvent* event, platform::Error* error = nullptr);
    bool shouldBlock(bool block, std::optional<std::string> classID, const QzEventSource* source,
                     platform::Error* error = nullptr);
    std::optional<std::vector<std::unique_ptr<QzEvent>>> eventsWithPredicate(const platform::Predicate* predicate,
                                                                             platform::Error* error = nullptr);
    std::int64_t countOfEventsWithPredicate(const platform::Predicate* predicate, platform::Error* error = nullptr);
    // A format with the store's placeholders and its arguments; 999 when it does not parse.
    std::optional<std::vector<std::unique_ptr<QzEvent>>> eventsWithPredicate(std::string_view format,
                                                                             std::vector<platform::Value> arguments,
                                                                             platform::Error* error = nullptr);
    std::int64_t countOfEventsWithPredicate(std::string_view format, std::vector<platform::Value> arguments,
                                            platform::Error* error = nullptr);
    std::vector<std::shared_ptr<QzEventSource>> eventSources();
    std::vector<std::string> blockedEventClasses();
    std::vector<std::shared_ptr<QzEventSource>> blockedEventSources();
    bool isEventBlocked(const QzEvent& event);
    // path: a file path (a "file://" URL is accepted); register 1 registers, any other value unregisters.
    bool shouldApplicationAtPath(const std::string& path, int registerFlag, platform::Error* error = nullptr);

    QzStoreCoordinator& coordinator() { return *coordinator_; }

private:
    void announce(const std::string& eventID, long long mask);
    void announceBatched(const std::string& eventID, long long mask);

    QzEventStoreConfiguration config_;
    QzStoreCoordinator* coordinator_;
    std::unique_ptr<QzESStoreUpdatedRelay> relay_;  // the shared front only
};

// Class operations over the process's coordinator.
std::unique_ptr<QzEvent> eventWithEventClassID(std::string_view classID);
std::unique_ptr<QzEvent> eventWithEventID(std::string_view eventID);
std::vector<std::string> knownEventClassIDs();
std::shared_ptr<QzEventSource> eventSourceWithID(std::string_view sourceID);
std::vector<std::string> knownEventSourceIDs();
