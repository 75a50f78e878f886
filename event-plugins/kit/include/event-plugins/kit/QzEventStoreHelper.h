// QzEventStoreHelper: the one object through which a plug-in writes its decorated events'
// changes to the shared event store.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "event-plugins/kit/QzKitPrefix.h"
#include "platform/foundation/Error.h"

class QzEvent;
namespace platform {
class Predicate;
}

// Contract:
// - One instance per plug-in copy (sharedEventStoreHelper), never freed; any thread.
// - updateEvent keeps a copy of the event as the newest one to write for its identifier and
//   returns after at most 0.5 s. Whoever holds the store lock writes every newest copy
//   before letting go, so a write that found the lock held is written by the holder (or by
//   the next writer) and never lost.
// - A save that fails as not up to date (-994) is retried on the stored copy with the
//   caller's read flag, stages, "Event is acknowledged" and supply type; -995 and -999 end
//   the write (logged); any other error shows the recovery alert on the main thread (the
//   calling thread waits, holding the lock) and retries. Both loops are bounded
//   (kMaxSaveAttempts saves per copy, kMaxRecoveryAlerts alerts per recovery); a write that
//   reaches a bound ends, logged.
// - recoverFromError runs on the main thread (synchronously through the main queue from
//   other threads): a QMessageBox built from the error whose buttons are its recovery options
//   (answering 1000, 1001, ...), handed to the error's recovery attempter.
class QZKIT_CLASS(QzEventStoreHelper) {
public:
    static constexpr int kMaxSaveAttempts = 6;
    static constexpr int kMaxRecoveryAlerts = 3;
    static constexpr std::chrono::milliseconds kLockWait{500};

    // What the helper calls; tests replace them. Empty members use the shared store and the
    // alert.
    struct Seams {
        std::function<bool(QzEvent& event, platform::Error* error)> save;
        std::function<std::unique_ptr<QzEvent>(std::string_view eventID)> fetch;
        // Answers the chosen button (1000 + index) or nothing when no alert could be shown.
        std::function<std::optional<long long>(const platform::Error& error, const std::string& message)> askUser;
    };

    static QZKIT_CLASS(QzEventStoreHelper)& sharedEventStoreHelper();
    QZKIT_CLASS(QzEventStoreHelper)(const QZKIT_CLASS(QzEventStoreHelper)&) = delete;
    QZKIT_CLASS(QzEventStoreHelper)& operator=(const QZKIT_CLASS(QzEventStoreHelper)&) = delete;

    // Writes the event's read flag, stages and additional information. Any thread. When the
    // write happens within this call, the event learns the stored version (so its next save
    // is up to date); a copy written later by another thread leaves the event as it is.
    void updateEvent(const std::shared_ptr<QzEvent>& event, std::string_view operation);
    // Queries the store under the lock; none when the lock was not free within 0.5 s.
    std::optional<std::vector<std::unique_ptr<QzEvent>>> eventsWithPredicate(const platform::Predicate* predicate,
                                                                             std::string_view operation);
    // Shows the recovery alert until the recovery succeeds (bounded). Main thread (hops there).
    void recoverFromError(const platform::Error& error, std::string_view operation);
    // The alert's message: the error's description with "<OPERATION>" replaced.
    static std::string recoveryMessage(const platform::Error& error, std::string_view operation);

    // Tests.
    void setSeams(Seams seams);
    // Holds the store lock until release is called (from any thread).
    std::function<void()> holdLockForTesting();
    std::size_t pendingCountForTesting();

private:
    QZKIT_CLASS(QzEventStoreHelper)() = default;
    struct Pending {
        std::shared_ptr<QzEvent> event;  // the copy to write
        std::string operation;
        std::weak_ptr<QzEvent> origin;   // the caller's event
        std::thread::id caller;          // the thread that queued it
    };
    void drainLocked();
    // The stored version number when the copy was written.
    std::optional<std::int64_t> writeLocked(QzEvent event, const std::string& operation);
    bool saveOnce(QzEvent& event, platform::Error* error);
    std::unique_ptr<QzEvent> fetch(std::string_view eventID);

    std::timed_mutex m_pLock;   // held around every store call of the object
    std::mutex pendingLock_;    // guards pending_ and seams_
    std::map<std::string, Pending> pending_;  // newest unwritten copy per event identifier
    std::vector<std::string> pendingOrder_;   // identifiers in the order first queued
    Seams seams_;
};
using QzEventStoreHelper = QZKIT_CLASS(QzEventStoreHelper);
