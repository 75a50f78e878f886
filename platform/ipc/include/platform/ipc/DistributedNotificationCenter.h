// platform::DistributedNotificationCenter: notifications between processes as D-Bus signals.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/Bus.h"

namespace platform {

class RunLoop;
class DispatchQueue;

// The signal every notice travels as: interface, member, arguments (name s,
// object s, user info ay as a binary property list; empty bytes: no user info).
inline constexpr std::string_view kDistributedNotificationInterface = "com.orvane.DistributedNotification";
inline constexpr std::string_view kDistributedNotificationMember = "Post";
// Object paths: a notice posted with kDeliverImmediately carries the second one.
inline constexpr std::string_view kDistributedNotificationPath = "/com/orvane/DistributedNotification";
inline constexpr std::string_view kDistributedNotificationImmediatePath =
    "/com/orvane/DistributedNotification/DeliverImmediately";
// Largest encoded user info posted or accepted on the session bus, and on the system bus,
// where any local user may post.
inline constexpr std::size_t kDistributedNotificationMaxUserInfo = 1u << 20;
inline constexpr std::size_t kDistributedNotificationMaxSystemUserInfo = 64u << 10;

// Where a notice was posted.
enum class DistributedNotificationScope {
    Session,      // the poster's login session (session bus)
    AllSessions,  // every session of the machine (system bus)
};

// One received notice.
struct DistributedNotification {
    std::string name;
    std::string object;               // the poster's object string (often its bundle identifier)
    Dictionary userInfo;              // may hold nulls (IPC property-list mode)
    std::string senderName;           // the poster's unique bus name (":1.42")
    std::optional<uid_t> senderUID;   // from the bus, never the payload; nullopt: unknown (another user)
    DistributedNotificationScope scope = DistributedNotificationScope::Session;
    bool deliverImmediately = false;  // posted with kDeliverImmediately
};

// Contract:
// - post() may be called from any thread. Each bus has one sending connection under
//   a lock, so the notices of one thread leave in the order posted; post returns once
//   the signal is written to the bus. It fails (false and an Error) for a name or
//   object that is not valid UTF-8, a user info over kDistributedNotificationMaxUserInfo
//   bytes (kDistributedNotificationMaxSystemUserInfo to all sessions) or one a property
//   list cannot hold, and a bus that cannot be reached.
// - Receiving: the centre listens on the session bus and, when there is one, the
//   system bus; a missing system bus is logged and notices to all sessions are then
//   not received. Both bus connections are sources of the main run loop in the common
//   modes (which hold the default mode): nothing is received while the main loop is
//   not run or runs a private mode, and nothing is ever delivered inside post(): a
//   process's own notices come back as separate deliveries.
// - Observers match by name and object, each either exact or any. The bus routes
//   only matching notices to the process (one match rule per (name, object) pair,
//   counted across observers).
// - Delivery: by default on the main run loop in the default and common modes, else
//   on the given loop in the given modes, or as a block on the given queue. Deliveries
//   of one bus arrive in the order the bus delivered them, per observer.
// - senderUID is asked of the bus (GetConnectionUnixUser) once per sender and cached;
//   notices wait in order for the answer, their user info undecoded (at most 4096
//   notices or 8 MiB per bus; more are dropped with a log line). A notice no observer's
//   name and object match is dropped before anything is copied. A sender the bus no
//   longer knows gives nullopt, which receivers treat as another user. The payload is
//   never believed, and decoded only once the sender is known.
// - A malformed notice (wrong signature, user info too large or not a property list
//   dictionary) is logged and dropped.
// - Suspension: nothing is suspended unless setSuspended(true) is called. While
//   suspended, each observer's SuspensionBehavior decides; notices posted with
//   kDeliverImmediately are delivered anyway, after what the observer holds.
// - Observer tokens unregister on destruction or reset(); after reset() returns no
//   call of the handler starts and none runs on another thread.
class DistributedNotificationCenter {
public:
    // post() options.
    enum PostOptions : unsigned {
        kDeliverImmediately = 1u << 0,  // pass every suspension
        kPostToAllSessions = 1u << 1,   // system bus: every login session of the machine
    };

    // What an observer gets while the centre is suspended.
    enum class SuspensionBehavior {
        Drop,                // notices are discarded
        Coalesce,            // only the last notice of each (name, object) is kept
        Hold,                // every notice is kept, in order
        DeliverImmediately,  // delivered as if not suspended
    };

    using Handler = std::function<void(const DistributedNotification&)>;

    // Where an observer's handler runs.
    struct Delivery {
        std::shared_ptr<RunLoop> loop;         // null (and no queue): the main run loop
        std::vector<std::string> modes;        // empty: the default and common modes
        std::shared_ptr<DispatchQueue> queue;  // set: an async block on this queue instead

        static Delivery mainLoop() { return {}; }
        static Delivery onLoop(std::shared_ptr<RunLoop> loop, std::vector<std::string> modes = {}) {
            return Delivery{std::move(loop), std::move(modes), nullptr};
        }
        static Delivery onQueue(std::shared_ptr<DispatchQueue> queue) { return Delivery{nullptr, {}, std::move(queue)}; }
    };

    // Registration token; move-only.
    class Observer {
    public:
        Observer() = default;
        Observer(Observer&& other) noexcept = default;
        Observer& operator=(Observer&& other) noexcept;
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        ~Observer() { reset(); }

        // Unregisters; any thread, also from inside the handler.
        void reset();
        bool isActive() const;

    private:
        friend class DistributedNotificationCenter;
        struct Record;
        explicit Observer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        std::shared_ptr<Record> record_;
    };

    // The process's centre, made on first use (the main run loop is made with it).
    static DistributedNotificationCenter& defaultCenter();

    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Sends a notice; see the contract. options: PostOptions bits.
    [[nodiscard]] bool post(std::string_view name, std::string_view object, const Dictionary& userInfo = {},
                            unsigned options = 0, Error* error = nullptr);

    // Registers handler for notices named name (nullopt: any) from object (nullopt: any).
    // An empty token when handler is empty. Any thread.
    [[nodiscard]] Observer addObserver(std::optional<std::string> name, std::optional<std::string> object,
                                       Handler handler, Delivery delivery = Delivery::mainLoop(),
                                       SuspensionBehavior behavior = SuspensionBehavior::Coalesce);

    // Any thread. Resuming hands every observer what it kept, in order.
    void setSuspended(bool suspended);
    bool suspended() const;

    // Match rules installed on each bus now (one per distinct (name, object) observed).
    std::size_t matchRuleCount() const;
    // True when the system bus could be reached.
    bool hasSystemBus() const;

    // The match rule for (name, object); quotes in either cannot widen it. Public for tests.
    static std::string matchRule(const std::optional<std::string>& name, const std::optional<std::string>& object);

private:
    struct State;
    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    std::shared_ptr<State> state_;  // shared with the tokens and the bus callbacks
};

}  // namespace platform
