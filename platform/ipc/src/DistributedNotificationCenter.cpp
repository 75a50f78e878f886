/*
 * Carries notifications between processes as bus signals, over the session bus or, for all
 * sessions, the system bus. Posting encodes the user info and sends it on a separate connection
 * made on first use. Received signals are filtered against the observers, queued in bus order
 * until the bus has told the sender's uid, then decoded and matched again. Matches are kept back
 * while the centre is suspended, or handed to a local notification centre that runs the handler on
 * the observer's queue or run loop. Observers with equal match rules share one rule on the bus,
 * counted by use.
 */
#include "platform/ipc/DistributedNotificationCenter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "BusConnection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

using ipc_detail::BusConnection;
using ipc_detail::ipcError;
using ipc_detail::logLine;

namespace {

// Notices held per bus while the bus names their senders.
constexpr std::size_t kMaxWaiting = 4096;
// 8u << 20 is 8,388,608 bytes, counted over the encoded user info of all queued notices of one
// bus. It applies beside the limit on their number, so a few large notices can fill the queue as
// well as many small ones.
constexpr std::size_t kMaxWaitingBytes = 8u << 20;

// The limit depends on the bus alone, and sender and receiver both use this function, so a notice
// that post accepts is not refused for its size by a receiver with the same limits.
std::size_t maxUserInfo(BusType type) {
    return type == BusType::System ? kDistributedNotificationMaxSystemUserInfo : kDistributedNotificationMaxUserInfo;
}

constexpr const char* kNameOwnerChangedRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged'";

// A value inside single quotes of a match rule: a quote closes the quoted text,
// adds an escaped quote and opens it again, so no value can end the rule's element.
std::string quoteMatchValue(std::string_view v) {
    // The value it's becomes 'it'\''s': the quoted text closes after "it", an escaped quote
    // follows, and a new quoted part holds the "s".
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

}  // namespace

struct DistributedNotificationCenter::Observer::Record {
    // Weak, so an observer may outlive the centre; its reset then just skips the removal.
    std::weak_ptr<State> state;
    std::optional<std::string> name;
    std::optional<std::string> object;
    SuspensionBehavior behavior = SuspensionBehavior::Coalesce;
    // Kept as the key into State::matches, so removal finds the same entry that registration
    // counted.
    std::string rule;
    std::string localName;                       // the record's name in the local centre
    NotificationCenter::Observer local;          // delivery, with its reset semantics
    std::deque<DistributedNotification> kept;    // guarded by State::lock: held while suspended

    bool matches(const DistributedNotification& n) const { return matches(n.name, n.object); }
    // A missing name or object matches anything, while an empty string that was set matches just
    // an empty string.
    bool matches(std::string_view n, std::string_view o) const { return (!name || *name == n) && (!object || *object == o); }
};

struct DistributedNotificationCenter::State : std::enable_shared_from_this<State> {
    // A received notice before its sender is known: the user info still undecoded, so a
    // notice nobody wants, or one from a flood, costs no more than its copy.
    struct Pending {
        DistributedNotification notice;
        Data userInfo;
    };

    // Per bus: the receiving connection (main loop) and the sender identities.
    struct Bus {
        BusType type = BusType::Session;
        std::shared_ptr<BusConnection> receiver;
        sd_bus_slot* postSlot = nullptr;
        sd_bus_slot* ownerSlot = nullptr;
        // Guarded by State::lock:
        std::unordered_map<std::string, std::optional<uid_t>> uids;  // sender -> uid (nullopt: unknown)
        std::set<std::string> asking;                                // uid asked, no answer yet
        std::set<std::string> vanished;                              // left the bus; forget once unused
        std::deque<Pending> waiting;                                 // in bus order, waiting for uids
        std::size_t waitingBytes = 0;                                // user-info bytes held in waiting
        bool overflowLogged = false;                                 // a full queue was logged, not yet drained
        // The sending connection, made on first post.
        std::mutex sendLock;  // guards sender: one writer per bus keeps each thread's order
        std::shared_ptr<BusConnection> sender;
    };

    // One entry for each distinct rule text, shared by all observers that use it. The rule is
    // added to the buses when count leaves 0 and removed when it comes back to 0.
    struct Match {
        int count = 0;
        std::vector<std::shared_ptr<BusConnection>> buses;  // where the rule is installed
    };

    // What the bus callbacks get: a weak reference to the centre and which bus.
    struct BusRef {
        std::weak_ptr<State> state;
        BusType type;
    };

    Bus buses[2];
    NotificationCenter local;

    std::mutex matchLock;  // guards matches; taken before any connection lock
    std::map<std::string, Match> matches;

    mutable std::mutex lock;  // guards records, suspended, nextId and the Bus fields marked above
    std::vector<std::shared_ptr<Observer::Record>> records;
    bool suspended = false;
    unsigned long long nextId = 0;

    // Index 0 is the session bus and 1 the system bus.
    Bus& bus(BusType t) { return buses[t == BusType::Session ? 0 : 1]; }

    void start();
    void askUid(Bus& b, const std::string& name);
    void drain(Bus& b);
    void dispatch(const DistributedNotification& n);
    void deliver(const std::vector<std::pair<std::shared_ptr<Observer::Record>, DistributedNotification>>& out);
    void removeRecord(const std::shared_ptr<Observer::Record>& r);

    static int onPost(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
};

// Runs after construction, not in it, because weak_from_this gives a usable reference only once a
// shared_ptr owns the state. A bus that cannot be opened is logged and skipped, and the centre
// works with the other one.
void DistributedNotificationCenter::State::start() {
    auto loop = RunLoop::main();
    for (BusType t : {BusType::Session, BusType::System}) {
        Bus& b = bus(t);
        b.type = t;
        Error e;
        b.receiver = BusConnection::open(t, &e);
        if (!b.receiver) {
            logLine(std::string("distributed notifications: no ") + (t == BusType::Session ? "session" : "system") +
                    " bus, notices " + (t == BusType::Session ? "of this session" : "to all sessions") +
                    " are not received (" + e.localizedDescription() + ")");
            continue;
        }
        // Bus callbacks keep only a weak reference; the userdata lives as long as the centre.
        auto* ref = new BusRef{weak_from_this(), t};
        std::lock_guard<std::recursive_mutex> guard(b.receiver->lock());
        sd_bus* raw = b.receiver->bus();
        // A filter sees every message; the observers' match rules decide which notices come.
        int r = sd_bus_add_filter(raw, &b.postSlot, &State::onPost, ref);
        if (r < 0) logLine(std::string("distributed notifications: cannot receive: ") + std::strerror(-r));
        r = sd_bus_add_match(raw, &b.ownerSlot, kNameOwnerChangedRule, &State::onOwnerChanged, ref);
        if (r < 0) logLine(std::string("distributed notifications: cannot watch bus names: ") + std::strerror(-r));
        b.receiver->setDisconnectHandler([t] {
            logLine(std::string("distributed notifications: the ") + (t == BusType::Session ? "session" : "system") +
                    " bus went away; its notices are no longer received");
        });
        // Attached last, so the filter and the owner watch are in place before the main loop
        // starts to handle messages.
        b.receiver->attach(loop, {std::string(kDefaultRunLoopMode), std::string(kCommonRunLoopModes)});
    }
}

// Turns one signal into a queued notice, with the cheap checks first: kind, shape, size, then
// whether an observer matches. It returns 0 on every path, which lets sd-bus go on to its other
// handlers, such as the owner watch.
int DistributedNotificationCenter::State::onPost(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* ref = static_cast<BusRef*>(userdata);
    if (!sd_bus_message_is_signal(m, kDistributedNotificationInterface.data(), kDistributedNotificationMember.data()))
        return 0;
    // The strong reference keeps the state alive for the rest of the callback, even if the centre
    // is destroyed on another thread meanwhile.
    auto self = ref->state.lock();
    if (!self) return 0;
    Bus& b = self->bus(ref->type);
    const char* sender = sd_bus_message_get_sender(m);
    const char* path = sd_bus_message_get_path(m);
    if (!sender || !path || !sd_bus_message_has_signature(m, "ssay")) {
        logLine("distributed notifications: dropped a notice of the wrong shape");
        return 0;
    }
    const char* name = nullptr;
    const char* object = nullptr;
    if (sd_bus_message_read(m, "ss", &name, &object) < 0) {
        logLine("distributed notifications: dropped an unreadable notice");
        return 0;
    }
    const void* bytes = nullptr;
    std::size_t size = 0;
    const std::size_t cap = maxUserInfo(ref->type);
    // The array is not copied here: bytes points into the message, which is valid during this
    // callback, and the copy is made once the notice is sure of a place in the queue.
    if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0 || size > cap) {
        logLine(std::string("distributed notifications: dropped \"") + name + "\": user info missing or too large");
        return 0;
    }
    {
        // Nothing is decoded for a notice no observer wants (the bus may route wider rules).
        std::lock_guard<std::mutex> guard(self->lock);
        if (std::none_of(self->records.begin(), self->records.end(),
                         [&](const std::shared_ptr<Observer::Record>& r) { return r->matches(name, object); }))
            return 0;
    }
    Pending p;
    DistributedNotification& n = p.notice;
    n.name = name;
    n.object = object;
    n.senderName = sender;
    n.scope = ref->type == BusType::Session ? DistributedNotificationScope::Session
                                            : DistributedNotificationScope::AllSessions;
    // The sender's wish for immediate delivery travels in the object path, not in the body, so the
    // signature is the same for both kinds.
    n.deliverImmediately = std::string_view(path) == kDistributedNotificationImmediatePath;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        // Subtracting avoids an overflowing sum and cannot wrap, as this check keeps waitingBytes
        // within the limit. With 8,000,000 bytes held, 388,608 are left, so a notice of 400,000 is
        // dropped and one of 300,000 is taken.
        if (b.waiting.size() >= kMaxWaiting || size > kMaxWaitingBytes - b.waitingBytes) {
            // Senders the bus has not named yet hold everything behind them; a flood waits no further.
            if (!b.overflowLogged)
                logLine(std::string("distributed notifications: dropping notices while ") +
                        std::to_string(b.waiting.size()) + " wait for their senders");
            b.overflowLogged = true;
            return 0;
        }
        p.userInfo.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
        b.waitingBytes += size;
        b.waiting.push_back(std::move(p));
        // Asked even if the uid is known or already being asked for; askUid then returns at once.
        self->askUid(b, sender);
    }
    std::weak_ptr<State> weak = self;
    // The drain is needed here as well as after a uid answer: when the sender is already known no
    // answer will come, and nothing else would move this notice on.
    b.receiver->after([weak, t = ref->type] {
        if (auto s = weak.lock()) s->drain(s->bus(t));
    });
    return 0;
}

int DistributedNotificationCenter::State::onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* ref = static_cast<BusRef*>(userdata);
    auto self = ref->state.lock();
    if (!self) return 0;
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    // Unique names start with a colon. Changes of well-known names are ignored, since senders are
    // recorded by their unique name.
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || name[0] != ':') return 0;
    Bus& b = self->bus(ref->type);
    std::lock_guard<std::mutex> guard(self->lock);
    if (newOwner[0] != '\0') {
        // A new connection: learn its uid before it can post, while it certainly exists.
        self->askUid(b, name);
    } else {
        // The uid is not forgotten yet. A program may post and exit at once, and its notice can
        // still be in the queue when this arrives; drain erases the entry when nothing needs it.
        b.vanished.insert(name);
    }
    return 0;
}

// lock held.
void DistributedNotificationCenter::State::askUid(Bus& b, const std::string& name) {
    // One question per name is enough: a stored answer, even an unknown one, or a pending call
    // ends it here.
    if (b.uids.count(name) || b.asking.count(name)) return;
    b.asking.insert(name);
    auto* ctx = new std::pair<BusRef, std::string>(BusRef{weak_from_this(), b.type}, name);
    auto callback = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
        // Takes ownership of the context first, so it is freed on every return, including the one
        // where the centre is gone.
        std::unique_ptr<std::pair<BusRef, std::string>> c(static_cast<std::pair<BusRef, std::string>*>(userdata));
        auto self = c->first.state.lock();
        if (!self) return 0;
        Bus& bb = self->bus(c->first.type);
        std::optional<uid_t> uid;
        std::uint32_t u = 0;
        // An error reply, for example because the sender has already left, leaves uid empty. It is
        // still stored as an answer, so the queue moves on.
        if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &u) >= 0) uid = u;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            bb.asking.erase(c->second);
            bb.uids[c->second] = uid;
        }
        std::weak_ptr<State> weak = self;
        bb.receiver->after([weak, t = c->first.type] {
            if (auto s = weak.lock()) s->drain(s->bus(t));
        });
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(b.receiver->bus(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetConnectionUnixUser", callback, ctx, "s",
                                           name.c_str());
    if (r < 0) {
        delete ctx;
        b.asking.erase(name);
        // A call that could not be sent counts as an unknown uid. With no entry at all, the
        // sender's first notice would block the queue and everything behind it.
        b.uids[name] = std::nullopt;
        return;
    }
    // A floating slot belongs to the bus, so giving up our reference next does not cancel the
    // pending call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

// Takes from the front of the queue every notice whose sender has an answer, then decodes and
// dispatches them with the lock released, as dispatch takes the same non-recursive lock. An
// unknown uid does not stop delivery: the notice goes out with an empty senderUID, and handlers
// that care must check it.
void DistributedNotificationCenter::State::drain(Bus& b) {
    std::vector<Pending> ready;
    {
        std::lock_guard<std::mutex> guard(lock);
        while (!b.waiting.empty()) {
            auto it = b.uids.find(b.waiting.front().notice.senderName);
            // With A, B, A waiting and just A answered, the first A leaves and B holds back the
            // second A. Letting it pass would break the bus order between senders.
            if (it == b.uids.end()) break;  // in order: everything behind waits too
            b.waiting.front().notice.senderUID = it->second;
            // Must come before the move below, which empties userInfo and would leave its bytes
            // counted for good.
            b.waitingBytes -= b.waiting.front().userInfo.size();
            ready.push_back(std::move(b.waiting.front()));
            b.waiting.pop_front();
        }
        // Re-arms the log, so a lasting flood gives one line until the queue has fully emptied.
        if (b.waiting.empty()) b.overflowLogged = false;
        for (auto it = b.vanished.begin(); it != b.vanished.end();) {
            // A vanished sender's uid is kept while its answer is pending or one of its notices
            // waits; erasing it sooner would leave that notice with no uid to find, and the name
            // would have to be asked again.
            const bool used = b.asking.count(*it) ||
                              std::any_of(b.waiting.begin(), b.waiting.end(),
                                          [&](const Pending& p) { return p.notice.senderName == *it; });
            if (used) {
                ++it;
                continue;
            }
            b.uids.erase(*it);
            it = b.vanished.erase(it);
        }
    }
    for (auto& p : ready) {
        // Decoded only now, once the sender is known and an observer still wants it.
        if (!p.userInfo.empty()) {
            Error e;
            auto v = PropertyList::readIPC(
                std::string_view(reinterpret_cast<const char*>(p.userInfo.data()), p.userInfo.size()), &e,
                maxUserInfo(b.type));
            p.userInfo = Data{};
            // The bytes come from another process, so both a failed decode and a valid list of
            // another type, such as an array, drop this notice; the rest of the batch goes on.
            if (!v || !v->isDictionary()) {
                logLine(std::string("distributed notifications: dropped \"") + p.notice.name +
                        "\": user info is not a property-list dictionary" +
                        (e ? " (" + e.localizedDescription() + ")" : ""));
                continue;
            }
            p.notice.userInfo = std::move(*v->mutableDictionary());
        }
        dispatch(p.notice);
    }
}

// Decides for each matching observer whether the notice goes out now, is kept, or is dropped.
// Deliveries are collected under the lock and posted after it is released, so code run by the
// local centre can call back into this one.
void DistributedNotificationCenter::State::dispatch(const DistributedNotification& n) {
    std::vector<std::pair<std::shared_ptr<Observer::Record>, DistributedNotification>> out;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& r : records) {
            if (!r->matches(n)) continue;
            if (!suspended || n.deliverImmediately || r->behavior == SuspensionBehavior::DeliverImmediately) {
                // Whatever was kept goes out before the new notice, even while suspended. An
                // observer with A and B on hold that gets an immediate C sees A, B, C rather than
                // C first.
                for (auto& k : r->kept) out.emplace_back(r, std::move(k));
                r->kept.clear();
                out.emplace_back(r, n);
                continue;
            }
            switch (r->behavior) {
                case SuspensionBehavior::Drop: break;
                case SuspensionBehavior::Coalesce: {
                    auto& k = r->kept;
                    // The older notice with the same name and object is removed and the new one
                    // goes to the end. A, B and then a newer A leave B, A, with the newer user
                    // info.
                    k.erase(std::remove_if(k.begin(), k.end(),
                                           [&](const DistributedNotification& o) {
                                               return o.name == n.name && o.object == n.object;
                                           }),
                            k.end());
                    k.push_back(n);
                    break;
                }
                // Keeps duplicates too, in order of arrival.
                case SuspensionBehavior::Hold: r->kept.push_back(n); break;
                case SuspensionBehavior::DeliverImmediately: break;  // handled above
            }
        }
    }
    deliver(out);
}

// Must be called without the state lock. The local name is unique to the record, so each post
// reaches one observer's handler. The list holds strong references, so a record removed meanwhile
// is still valid here; its local observer is gone by then, and the post finds nobody.
void DistributedNotificationCenter::State::deliver(
    const std::vector<std::pair<std::shared_ptr<Observer::Record>, DistributedNotification>>& out) {
    for (const auto& [r, n] : out) {
        Notification local_;
        local_.name = r->localName;
        local_.object = std::make_shared<DistributedNotification>(n);
        local.post(std::move(local_));
    }
}

// Takes the record out first, so no new notice is matched to it, then gives up its share of the
// bus rule. The two locks are held one after the other, not nested.
void DistributedNotificationCenter::State::removeRecord(const std::shared_ptr<Observer::Record>& r) {
    {
        std::lock_guard<std::mutex> guard(lock);
        records.erase(std::remove(records.begin(), records.end(), r), records.end());
    }
    std::lock_guard<std::mutex> guard(matchLock);
    auto it = matches.find(r->rule);
    // Other observers still using the rule keep it on the bus; with two users the count goes from
    // 2 to 1 and nothing is sent.
    if (it == matches.end() || --it->second.count > 0) return;
    for (auto& conn : it->second.buses) {
        std::lock_guard<std::recursive_mutex> busGuard(conn->lock());
        // A closed connection needs no RemoveMatch, because the bus drops a client's rules when it
        // disconnects.
        if (!conn->isOpen()) continue;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(conn->bus(), &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "RemoveMatch") >= 0 &&
            sd_bus_message_append(m, "s", r->rule.c_str()) >= 0) {
            // No answer is asked for, so removing an observer does not wait for the bus.
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_send(conn->bus(), m, nullptr);
        }
        sd_bus_message_unref(m);
        conn->kick();
    }
    matches.erase(it);
}

// ---------------------------------------------------------------- public

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    static DistributedNotificationCenter* center = new DistributedNotificationCenter();  // never destroyed
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() : state_(std::make_shared<State>()) {
    state_->start();
}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

// arg0 and arg1 are the first two strings of the signal body, the name and the object, so the bus
// does the filtering. With neither given, the rule lets through all notifications of this
// interface and member.
std::string DistributedNotificationCenter::matchRule(const std::optional<std::string>& name,
                                                     const std::optional<std::string>& object) {
    std::string rule = "type='signal',interface='" + std::string(kDistributedNotificationInterface) + "',member='" +
                       std::string(kDistributedNotificationMember) + "'";
    if (name) rule += ",arg0=" + quoteMatchValue(*name);
    if (object) rule += ",arg1=" + quoteMatchValue(*object);
    return rule;
}

// Checks and encodes everything before it touches a connection, so invalid arguments are reported
// even without a bus. True means the signal was handed to the bus, not that an observer received
// it.
bool DistributedNotificationCenter::post(std::string_view name, std::string_view object, const Dictionary& userInfo,
                                         unsigned options, Error* error) {
    Data bytes;
    // An empty dictionary is sent as an empty byte array, which the receiver takes as no user info
    // and does not decode.
    if (!userInfo.empty()) {
        Error e;
        auto encoded = PropertyList::writeIPC(Value(userInfo), &e);
        if (!encoded) {
            setError(error, ipcError(kIPCInvalidArgumentsError, "user info cannot be sent: " + e.localizedDescription()));
            return false;
        }
        bytes = std::move(*encoded);
    }
    const BusType type = (options & kPostToAllSessions) ? BusType::System : BusType::Session;
    if (bytes.size() > maxUserInfo(type)) {
        setError(error, ipcError(kIPCInvalidArgumentsError, type == BusType::System
                                                                ? "user info is over the limit of 64 KiB"
                                                                : "user info is over the limit of 1 MiB"));
        return false;
    }
    const std::string n(name), o(object);
    // The strings go out as C strings and would be cut at the first NUL, so a name holding one is
    // refused rather than sent shortened.
    if (n.size() != name.size() || o.size() != object.size() || n.find('\0') != std::string::npos ||
        o.find('\0') != std::string::npos) {
        setError(error, ipcError(kIPCInvalidArgumentsError, "name or object holds a NUL character"));
        return false;
    }
    State::Bus& b = state_->bus(type);
    // Held until the flush is done, so posts from several threads to the same bus go out one at a
    // time.
    std::lock_guard<std::mutex> sendGuard(b.sendLock);
    if (!b.sender || !b.sender->isOpen()) {
        b.sender = BusConnection::open(type, error);
        if (!b.sender) return false;
        // Our own notices need no question to the bus.
        std::lock_guard<std::mutex> guard(state_->lock);
        // Stored before the first signal is sent, so the receiver finds the uid at once. A
        // reopened connection has a new unique name and is therefore recorded again.
        state_->bus(type).uids[b.sender->uniqueName()] = ::getuid();
    }
    std::lock_guard<std::recursive_mutex> guard(b.sender->lock());
    sd_bus* bus = b.sender->bus();
    sd_bus_message* m = nullptr;
    const char* path = (options & kDeliverImmediately) ? kDistributedNotificationImmediatePath.data()
                                                       : kDistributedNotificationPath.data();
    int r = sd_bus_message_new_signal(bus, &m, path, kDistributedNotificationInterface.data(),
                                      kDistributedNotificationMember.data());
    if (r >= 0) {
        r = sd_bus_message_append(m, "ss", n.c_str(), o.c_str());
        // After the NUL check above, this result is taken as text that is not valid UTF-8 and
        // reported as a bad argument; other failures are reported below as connection errors.
        if (r == -EINVAL) {
            sd_bus_message_unref(m);
            setError(error, ipcError(kIPCInvalidArgumentsError, "name or object is not valid UTF-8"));
            return false;
        }
    }
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    // Pushes the queued signal out before returning, as this connection is not attached to a run
    // loop here and the process may exit right after posting.
    if (r >= 0) r = sd_bus_flush(bus);
    sd_bus_message_unref(m);
    if (r < 0) {
        setError(error, ipcError(kIPCDisconnectedError, std::string("cannot post \"") + n + "\": " + std::strerror(-r)));
        return false;
    }
    return true;
}

// Sets up the parts from the inside out: the local observer, then the bus rule, and the record
// last. A notice is matched to the record only once everything needed to deliver it is in place.
DistributedNotificationCenter::Observer DistributedNotificationCenter::addObserver(std::optional<std::string> name,
                                                                                   std::optional<std::string> object,
                                                                                   Handler handler, Delivery delivery,
                                                                                   SuspensionBehavior behavior) {
    // Without a handler nothing is registered, and the returned observer is inactive.
    if (!handler) return {};
    auto record = std::make_shared<Observer::Record>();
    record->state = state_;
    record->name = std::move(name);
    record->object = std::move(object);
    record->behavior = behavior;
    record->rule = matchRule(record->name, record->object);
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Gives "#1", "#2" and so on. Numbers are not reused, so a late delivery for a removed
        // observer cannot reach a newer one.
        record->localName = "#" + std::to_string(++state_->nextId);
    }
    auto localHandler = [handler = std::move(handler)](const Notification& n) {
        handler(*n.objectAs<DistributedNotification>());
    };
    // A queue takes precedence over a loop. With neither, the handler runs on the main run loop,
    // and empty modes are replaced by the default and common modes.
    if (delivery.queue) {
        record->local = state_->local.addObserver(record->localName, nullptr, delivery.queue, std::move(localHandler));
    } else {
        auto loop = delivery.loop ? delivery.loop : RunLoop::main();
        auto modes = delivery.modes;
        if (modes.empty()) modes = {std::string(kDefaultRunLoopMode), std::string(kCommonRunLoopModes)};
        record->local = state_->local.addObserver(record->localName, nullptr, loop, modes, std::move(localHandler));
    }
    {
        std::lock_guard<std::mutex> guard(state_->matchLock);
        auto& match = state_->matches[record->rule];
        // The first observer with this rule installs it on each open bus; later ones just raise
        // the count. The lock is held across the calls, so a second observer with the same rule
        // cannot return before the bus has answered.
        if (match.count++ == 0) {
            for (auto& b : state_->buses) {
                if (!b.receiver) continue;
                std::lock_guard<std::recursive_mutex> busGuard(b.receiver->lock());
                if (!b.receiver->isOpen()) continue;
                // AddMatch itself, not sd_bus_add_match: the bus daemon parses the rule by
                // the D-Bus rules (a backslash inside quotes is literal), which sd-bus's
                // own parser does not. Synchronous: once addObserver returns, the bus
                // routes the notices.
                sd_bus_error e = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without the C compound literal
                const int r = sd_bus_call_method(b.receiver->bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "AddMatch", &e, nullptr, "s",
                                                 record->rule.c_str());
                // A refusal does not fail the registration. The bus is left out of the list, so no
                // RemoveMatch is sent later for a rule it never took.
                if (r < 0) logLine("distributed notifications: match rule refused: " + record->rule);
                else match.buses.push_back(b.receiver);
                sd_bus_error_free(&e);
                b.receiver->kick();
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->records.push_back(record);
    }
    return Observer(std::move(record));
}

// Suspending just sets the flag. Resuming empties each observer's kept notices in order, one
// observer after the other, so the order holds within an observer and not across them.
void DistributedNotificationCenter::setSuspended(bool suspended) {
    std::vector<std::pair<std::shared_ptr<Observer::Record>, DistributedNotification>> out;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->suspended = suspended;
        if (suspended) return;
        for (const auto& r : state_->records) {
            for (auto& k : r->kept) out.emplace_back(r, std::move(k));
            r->kept.clear();
        }
    }
    // Called after the lock is released, like the delivery in dispatch.
    state_->deliver(out);
}

bool DistributedNotificationCenter::suspended() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->suspended;
}

// Counts distinct rules, not observers: three observers of the same name and object count as one.
std::size_t DistributedNotificationCenter::matchRuleCount() const {
    std::lock_guard<std::mutex> guard(state_->matchLock);
    return state_->matches.size();
}

// False both when the bus could not be opened at the start and when its connection has closed
// since.
bool DistributedNotificationCenter::hasSystemBus() const {
    auto& b = state_->bus(BusType::System);
    return b.receiver && b.receiver->isOpen();
}

// ---------------------------------------------------------------- Observer

DistributedNotificationCenter::Observer& DistributedNotificationCenter::Observer::operator=(Observer&& other) noexcept {
    if (this != &other) {
        // The observer held until now is removed before the new one is taken over. Self-assignment
        // is excluded above, as it would remove the observer it should keep.
        reset();
        record_ = std::move(other.record_);
    }
    return *this;
}

bool DistributedNotificationCenter::Observer::isActive() const { return record_ && record_->local.isActive(); }

void DistributedNotificationCenter::Observer::reset() {
    // Emptying record_ first makes a second reset do nothing.
    auto record = std::move(record_);
    if (!record) return;
    // Stops and waits for handler calls first; then the record leaves the centre.
    record->local.reset();
    if (auto state = record->state.lock()) state->removeRecord(record);
}

}  // namespace platform
