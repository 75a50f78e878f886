/*
 * Carries "store updated" notices between processes, both out and in. Outgoing ones go to the
 * distributed centre directly, or through a poster that gathers them by change mask and sends them
 * from a timer thread. In the poster lock_ guards the pending map and the thread's flags, while
 * sendLock_ keeps batches in order and is taken first where both are needed. Incoming ones pass
 * through QzESStoreUpdatedRelay, which uses QzESLocalNoticesFor to split them into local notices
 * per event.
 */
#include "event-store/QzESNotifications.h"

#include <pwd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "event-store/QzEventStoreConstants.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::Dictionary;
using platform::DistributedNotificationCenter;
using platform::Value;

// The sender keeps its own copy of the identifier, so it may outlive the caller's string. A failed
// post is logged and not retried.
QzStoreUpdatedSender QzStoreUpdatedBusSender(std::string programIdentifier) {
    return [programIdentifier = std::move(programIdentifier)](const Dictionary& info) {
        platform::Error e;
        if (!DistributedNotificationCenter::defaultCenter().post(
                kStoreUpdated, programIdentifier, info,
                DistributedNotificationCenter::kPostToAllSessions | DistributedNotificationCenter::kDeliverImmediately, &e)) {
            std::fprintf(stderr, "event store: \"%s\" not sent: %s\n", std::string(kStoreUpdated).c_str(),
                         e.localizedDescription().c_str());
        }
    };
}

// --- Coalescing poster ---

QzESDistributedNotificationCenter::QzESDistributedNotificationCenter(QzStoreUpdatedSender sender,
                                                                     std::chrono::milliseconds interval)
    : sender_(std::move(sender)), interval_(interval) {}

// The order matters: stopping_ is set under lock_ so that the waiting thread cannot miss it, the
// thread is joined so that nothing else is sending, and only then does flush send what run left
// behind.
QzESDistributedNotificationCenter::~QzESDistributedNotificationCenter() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    flush();
}

// The centre is built once, with the identifier of the first call; later calls get the same object
// whatever they pass.
QzESDistributedNotificationCenter& QzESDistributedNotificationCenter::defaultCenter(const std::string& programIdentifier) {
    // Destroyed at normal exit, which sends what is still pending.
    static QzESDistributedNotificationCenter centre(QzStoreUpdatedBusSender(programIdentifier));
    return centre;
}

// Notices with the same mask merge into one entry. Events A and B with mask 4 and C with mask 8
// leave two entries, one holding A and B and one holding C. A notice without a numeric mask is
// dropped.
void QzESDistributedNotificationCenter::postNotification(const Dictionary& userInfo) {
    const Value* mask = userInfo.find(QzEventStoreChangeKey);
    if (!mask || !mask->isNumber()) return;
    const Value* ids = userInfo.find(QzEventStoreChangedEventIDKey);
    const Value* name = userInfo.find(QzEventStoreModifierUserName);
    std::lock_guard hold(lock_);
    auto [it, added] = pending_.try_emplace(mask->toInt());
    // The user name comes from the notice that opened the entry; later ones with that mask add
    // only their IDs.
    if (added && name && name->string()) it->second.userName = *name->string();
    // An array is flattened and a single value appended, in order of arrival and with duplicates
    // kept.
    if (ids && ids->array()) {
        for (const Value& id : *ids->array()) it->second.eventIDs.push_back(id);
    } else if (ids) {
        it->second.eventIDs.push_back(*ids);
    }
    // Only the first notice starts the timer. Later ones wait in the map, which run checks again
    // before it ends.
    if (!timerRunning_ && !stopping_) {
        // The previous thread has ended its loop (it cleared timerRunning_ under this lock).
        if (thread_.joinable()) thread_.join();
        timerRunning_ = true;
        thread_ = std::thread([this] { run(); });
    }
}

// The interval counts from the start of each round, not from the latest notice, so steady traffic
// cannot put off sending. With an interval of 1000 ms, notices at 0, 300 and 900 ms leave together
// at about 1000 ms.
void QzESDistributedNotificationCenter::run() {
    std::unique_lock hold(lock_);
    while (true) {
        const auto due = std::chrono::steady_clock::now() + interval_;
        // The predicate keeps a spurious wake-up from cutting the interval short.
        wake_.wait_until(hold, due, [&] { return stopping_; });
        if (stopping_) break;
        // The send lock comes first, as in flush, so batches go out in the order taken.
        hold.unlock();
        {
            std::lock_guard ordered(sendLock_);
            std::map<long long, Pending> batch;
            {
                std::lock_guard again(lock_);
                batch = std::exchange(pending_, {});
            }
            send(std::move(batch));
        }
        hold.lock();
        if (stopping_ || pending_.empty()) break;  // nothing came in while sending: the timer stops
    }
    timerRunning_ = false;
}

// Sends in the calling thread without waiting for the interval. The timer is left running; if it
// then finds the map empty, it sends nothing.
void QzESDistributedNotificationCenter::flush() {
    std::lock_guard ordered(sendLock_);
    std::map<long long, Pending> batch;
    {
        std::lock_guard hold(lock_);
        batch = std::exchange(pending_, {});
    }
    send(std::move(batch));
}

// Sends one notice per mask, in ascending mask order. Callers hold sendLock_ but not lock_, so new
// notices can be posted during a slow send.
void QzESDistributedNotificationCenter::send(std::map<long long, Pending> pending) {
    for (auto& [mask, notice] : pending) {
        Dictionary info;
        info.set(std::string(QzEventStoreChangedEventIDKey), Value(std::move(notice.eventIDs)));
        info.set(std::string(QzEventStoreChangeKey), Value(mask));
        info.set(std::string(QzEventStoreModifierUserName), Value(notice.userName));
        sender_(info);
    }
}

// Counts distinct masks, not events.
std::size_t QzESDistributedNotificationCenter::pendingCount() const {
    std::lock_guard hold(lock_);
    return pending_.size();
}

// --- Receiving ---

namespace {

// The user name of uid, or "" when the system has none; remembered, as notices come often
// and from few users (a handful of entries, emptied should it ever grow large).
std::string userNameOf(uid_t uid) {
    static std::mutex lock;
    static std::map<uid_t, std::string> known;
    {
        std::lock_guard hold(lock);
        // A user the system does not know is remembered as "", so that lookup is not repeated
        // either.
        if (auto it = known.find(uid); it != known.end()) return it->second;
    }
    // The lookup may be slow and runs without the lock. Two threads may then ask for the same
    // user, and the later one just overwrites the entry.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    std::string name;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    std::lock_guard hold(lock);
    if (known.size() >= 256) known.clear();
    known[uid] = name;
    return name;
}

// Replaces whatever the sender wrote about itself with what the bus says.
void setModifier(Dictionary& info, std::optional<uid_t> senderUID, const std::string& name) {
    info.erase(QzEventStoreModifierUserName);
    info.erase(QzEventStoreModifierUserIDKey);
    if (!senderUID) return;
    info.set(std::string(QzEventStoreModifierUserIDKey), Value(static_cast<long long>(*senderUID)));
    if (!name.empty()) info.set(std::string(QzEventStoreModifierUserName), Value(name));
}

}  // namespace

// With no event IDs the whole payload becomes one notice; with an array each ID gets its own,
// holding just the ID, the mask and the modifier. IDs A and B from another program of this user
// give two external notices that name that program. IDs that are not an array give none.
std::vector<QzESLocalNotice> QzESLocalNoticesFor(const std::string& senderObject, std::optional<uid_t> senderUID,
                                                 const Dictionary& userInfo, const QzESReceiver& receiver) {
    // An unknown sender never counts as this user, so its notices are external.
    const bool thisUser = senderUID && *senderUID == receiver.userID;
    const std::string modifier = !senderUID ? std::string() : thisUser ? receiver.userName : userNameOf(*senderUID);
    const std::string local(QzEventStoreChangedNotification), external(QzEventStoreChangedExternallyNotification);

    const Value* ids = userInfo.find(QzEventStoreChangedEventIDKey);
    if (!ids) {
        Dictionary info = userInfo;
        setModifier(info, senderUID, modifier);
        return {{thisUser ? local : external, std::move(info)}};
    }
    if (!ids->array()) return {};
    // Notices per event are local only when user and program both match, whereas the branch above
    // asks about the user alone.
    const bool ours = thisUser && senderObject == receiver.programIdentifier;
    std::vector<QzESLocalNotice> out;
    for (const Value& id : *ids->array()) {
        Dictionary info;
        info.set(std::string(QzEventStoreChangedEventIDKey), id);
        if (const Value* mask = userInfo.find(QzEventStoreChangeKey)) info.set(std::string(QzEventStoreChangeKey), *mask);
        setModifier(info, senderUID, modifier);
        if (!ours) info.set(std::string(QzEventStoreModifierApplicationIDKey), senderObject);
        out.push_back({ours ? local : external, std::move(info)});
    }
    return out;
}

struct QzESStoreUpdatedRelay::Observation {
    DistributedNotificationCenter::Observer token;
};

QzESStoreUpdatedRelay::QzESStoreUpdatedRelay(QzESReceiver receiver, const void* sender, platform::NotificationCenter& centre,
                                             std::function<void(const std::string& sourceID)> sourceChanged)
    : observation_(std::make_unique<Observation>()) {
    // The callback keeps a raw sender pointer and a reference to centre, so both must outlive the
    // observation.
    observation_->token = DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kStoreUpdated), std::nullopt,
        [receiver = std::move(receiver), sender, &centre,
         sourceChanged = std::move(sourceChanged)](const platform::DistributedNotification& n) {
            // The row is re-read rather than the payload trusted.
            if (const platform::Value* id = n.userInfo.find(kModifiedSourceId); id && id->string() && sourceChanged)
                sourceChanged(*id->string());
            // Posted after sourceChanged has run, so observers of these notices come after the
            // source refresh.
            for (auto& notice : QzESLocalNoticesFor(n.object, n.senderUID, n.userInfo, receiver))
                centre.post(notice.name, sender, std::move(notice.userInfo));
        },
        DistributedNotificationCenter::Delivery::mainLoop(), DistributedNotificationCenter::SuspensionBehavior::Hold);
}

// Defined here because unique_ptr needs the complete Observation type to delete it.
QzESStoreUpdatedRelay::~QzESStoreUpdatedRelay() = default;
