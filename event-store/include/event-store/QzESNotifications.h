// "Store Updated": the change notices of the event store between processes, batched saves
// and removals, and their local re-posting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace platform {
struct DistributedNotification;
}

// Change mask bits under "QzEventStoreChangeKey".
inline constexpr long long QzEventStoreChangeAdded = 1;
inline constexpr long long QzEventStoreChangeAdditionalInfo = 2;
inline constexpr long long QzEventStoreChangeState = 4;
inline constexpr long long QzEventStoreChangeRemoved = 8;
inline constexpr long long QzEventStoreChangeRead = 16;
inline constexpr long long QzEventStoreChangeUnread = 32;
inline constexpr long long QzEventStoreChangeBlocked = 64;
inline constexpr long long QzEventStoreChangeUnblocked = 128;

// Sends one "Store Updated" with this user info.
using QzStoreUpdatedSender = std::function<void(const platform::Dictionary&)>;
// The production sender: all sessions, delivered at once, object the program's identifier.
QzStoreUpdatedSender QzStoreUpdatedBusSender(std::string programIdentifier);

// Contract (the coalescing poster):
// - postNotification takes an event change ("Event ID" one identifier or an array of them,
//   "QzEventStoreChangeKey", "Current User Name") and adds its identifiers, in arrival order
//   with repetitions, to the pending notice of its mask, which keeps the user name of its
//   first notice. A notice without a mask is dropped.
// - While notices are pending one thread of its own runs: interval after the first pending
//   notice it sends each pending notice as one "Store Updated" and, with nothing left,
//   ends. So each mask is announced at most once per interval.
// - flush() sends what is pending at once; the destructor (at normal exit for the shared
//   object) stops the thread and flushes, so no pending notice is lost.
// - Any thread; the sender runs on the timer thread (or flush's caller) without the lock.
class QzESDistributedNotificationCenter {
public:
    explicit QzESDistributedNotificationCenter(QzStoreUpdatedSender sender,
                                               std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~QzESDistributedNotificationCenter();
    QzESDistributedNotificationCenter(const QzESDistributedNotificationCenter&) = delete;
    QzESDistributedNotificationCenter& operator=(const QzESDistributedNotificationCenter&) = delete;

    // The process's poster, sending on the bus as programIdentifier; the identifier of the
    // first call holds.
    static QzESDistributedNotificationCenter& defaultCenter(const std::string& programIdentifier);

    void postNotification(const platform::Dictionary& userInfo);
    void flush();
    // Masks with a pending notice (for tests and the benchmark).
    std::size_t pendingCount() const;

private:
    struct Pending {
        platform::Array eventIDs;
        std::string userName;
    };
    void run();
    void send(std::map<long long, Pending> pending);

    QzStoreUpdatedSender sender_;
    std::chrono::milliseconds interval_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<long long, Pending> pending_;
    std::thread thread_;
    bool timerRunning_ = false;
    bool stopping_ = false;
    std::mutex sendLock_;  // keeps the batches of a flush and the timer in order
};

// Who receives: the receiving program and user.
struct QzESReceiver {
    std::string programIdentifier;
    uid_t userID = 0;
    std::string userName;
};

// One local re-post of a received "Store Updated".
struct QzESLocalNotice {
    std::string name;  // QzEventStoreChangedNotification or QzEventStoreChangedExternallyNotification
    platform::Dictionary userInfo;
};

// Contract (step of receiving):
// - The modifier is the bus sender's user: a change is this user's only when the sender's
//   uid is the receiver's. The notice's own "Current User Name" is never read: every local
//   notice carries the sender's uid (QzEventStoreModifierUserIDKey) and, as "Current User
//   Name", that uid's name (the receiver's for its own uid); both are absent when the bus
//   did not tell the uid.
// - Without "Event ID" the user info is passed on otherwise unchanged, local when the
//   modifier is this user. With an "Event ID" array each identifier gets a notice of its
//   own (the one identifier, the mask, the modifier), local when also the sender's object
//   is this program; external ones add "QzEventStoreModifierApplicationIDKey" with the
//   sender's object. An "Event ID" of another kind gives nothing.
std::vector<QzESLocalNotice> QzESLocalNoticesFor(const std::string& senderObject, std::optional<uid_t> senderUID,
                                                 const platform::Dictionary& userInfo, const QzESReceiver& receiver);

// Receives "Store Updated" on the main loop and re-posts each local notice on centre with
// sender as object, synchronously on the main thread. Stops on destruction.
class QzESStoreUpdatedRelay {
public:
    // sourceChanged runs first for a notice naming a changed source ("Modified source id").
    QzESStoreUpdatedRelay(QzESReceiver receiver, const void* sender,
                          platform::NotificationCenter& centre = platform::NotificationCenter::defaultCenter(),
                          std::function<void(const std::string& sourceID)> sourceChanged = {});
    ~QzESStoreUpdatedRelay();

private:
    struct Observation;
    std::unique_ptr<Observation> observation_;
};
