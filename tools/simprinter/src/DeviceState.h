// simprinter::DeviceState: the simulated QX90's live values, feeds, switches and action log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"
#include "Scenario.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace simprinter {

// Contract:
// - One object per simulated device, shared by the HTTP, SNMP, print-port and control
//   threads. Every member is safe to call from any thread; one mutex guards the state.
// - Every change to a tree bumps that tree's revision and appends one entry to the
//   change feed; panel events go to the panel feed. Feeds keep their latest entries
//   (kFeedLength); a reader that fell further behind is told to start over (reset).
// - The long-poll waits (waitChanges, waitPanel, waitWhileStalled) end early on
//   shutdown(), which the owner calls before it stops the servers.
// - Switch observers run on the thread that changed a switch, after the lock is released.
class DeviceState {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kFeedLength = 1024;   // entries each feed keeps
    static constexpr std::size_t kActionLogKeep = 64 * 1024;  // bytes of the log `log` prints
    static constexpr std::size_t kMaxInlineTree = 256 * 1024;    // bytes of one tree in a feed answer
    static constexpr std::size_t kMaxInlineTrees = 1024 * 1024;  // bytes of all trees in one answer

    // actionLogPath: the file every command, ack and SET is appended to.
    DeviceState(Scenario scenario, std::string actionLogPath);
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;
    ~DeviceState();

    const platform::Dictionary& identity() const { return scenario_.identity; }
    const std::string& readCommunity() const { return scenario_.readCommunity; }
    const std::string& writeCommunity() const { return scenario_.writeCommunity; }
    std::size_t printReceiveBuffer() const { return scenario_.printReceiveBuffer; }
    const std::vector<Step>& steps() const { return scenario_.steps; }

    // The resource type a tree is published under: "xdm:qzXdm" + name.
    static std::string resourceTypeForTree(std::string_view name);

    // Tree documents (TreeXml's schema); nullopt for an unknown tree.
    std::optional<std::string> treeDocument(std::string_view name) const;
    // The discovery tree: every tree's resource type, URL path and revision.
    std::string discoveryDocument() const;
    // The value at a path ("Supplies/K/level"), or nullopt.
    std::optional<platform::Value> valueAt(std::string_view path) const;
    // A copy of one tree's content (empty when unknown).
    platform::Dictionary treeContent(std::string_view name) const;

    // Runs a command other than quit. source ("control", "step") goes to the action log.
    // *output receives what `log` prints. False and an error when the command cannot apply;
    // nothing changes then.
    bool apply(const Command& command, std::string_view source, std::string* output, platform::Error* error);

    // Change feed: entries after `after`, waiting up to `wait` for one to come. XML document.
    // Trees: the answer also carries each changed tree as it stands (not on a reset; a tree
    // over kMaxInlineTree, or past kMaxInlineTrees in all, is left for the reader to fetch).
    // Values: each set carries the value it wrote, and a tree with a change of another kind is
    // carried as with Trees.
    enum class Include { Nothing, Trees, Values };
    std::string waitChanges(std::uint64_t after, Clock::duration wait, Include include = Include::Nothing);
    // Panel feed: events after `after`, waiting likewise. XML document.
    std::string waitPanel(std::uint64_t after, Clock::duration wait);
    // Marks a panel event acknowledged and logs it; false for an unknown or already acknowledged event.
    bool acknowledgePanelEvent(std::uint64_t seq, std::string_view source, platform::Error* error);
    std::uint64_t changeSequence() const;
    std::uint64_t panelSequence() const;

    // Switches.
    bool offline() const;
    StallMode stallMode() const;
    long long stallRate() const;          // bytes per second while Slow
    std::uint64_t closeGeneration() const; // bumped by each `stall close`
    // Waits while the device is stalled; false when still stalled at the deadline or shut down.
    bool waitWhileStalled(Clock::time_point deadline) const;
    // Called after offline or stall changed (any thread; keep it short).
    void addSwitchObserver(std::function<void()> observer);

    // MGL objects (SNMP). setMgl checks writability, type and length, and logs the change.
    std::vector<MglObject> mglObjects() const;
    enum class MglSetResult { Ok, NotWritable, WrongType, WrongLength, NoSuchObject };
    MglSetResult checkMglSet(std::string_view oid, const platform::Value& value) const;
    MglSetResult setMgl(std::string_view oid, const platform::Value& value, std::string_view source);

    // Appends "<time> <source>: <text>" to the action log, non-printable bytes escaped.
    void logAction(std::string_view source, std::string_view text);
    std::string actionLog() const;

    void shutdown();
    bool isShutdown() const;

private:
    struct Change {
        std::uint64_t seq;
        std::string tree;
        std::string path;
        std::string kind;       // set, add, remove, raise
        std::uint64_t revision; // the tree's revision after the change
        std::optional<platform::Value> value;  // what a set wrote
    };
    struct PanelEvent {
        std::uint64_t seq;
        std::string name;
        platform::Dictionary parameters;
        platform::Date time;
        bool acknowledged = false;
    };

    bool applyTreeChangeLocked(const Command& command, platform::Error* error);
    void recordChangeLocked(const std::string& path, const char* kind,
                            std::optional<platform::Value> value = std::nullopt);
    void logActionLocked(std::string_view source, std::string_view text);
    // tail(reset) runs under the lock and returns what follows the entries.
    template <class Entry, class Render, class Tail>
    std::string waitFeed(std::uint64_t after, Clock::duration wait, const std::deque<Entry>& feed,
                         const std::uint64_t& sequence, Render render, Tail tail);
    // onlyOtherKinds: only trees with a change other than a set.
    std::string changedTreesLocked(std::uint64_t after, bool onlyOtherKinds) const;
    void notifySwitchObservers();

    const Scenario scenario_;
    const std::string actionLogPath_;

    mutable std::mutex lock_;               // guards everything below
    mutable std::condition_variable changed_;  // signalled on any feed entry, switch change or shutdown
    platform::Dictionary trees_;            // tree name -> content
    std::vector<std::pair<std::string, std::uint64_t>> revisions_;  // tree name -> revision, in tree order
    std::deque<Change> changes_;
    std::uint64_t changeSeq_ = 0;
    std::deque<PanelEvent> panel_;
    std::uint64_t panelSeq_ = 0;
    std::int64_t alertSeq_ = 0;             // the last sequence number given to an alert
    std::vector<MglObject> mgl_;
    bool offline_ = false;
    StallMode stall_ = StallMode::Off;
    long long stallRate_ = 0;
    std::uint64_t closeGeneration_ = 0;
    bool shutdown_ = false;
    int logFd_ = -1;
    std::string logTail_;                   // the last kActionLogKeep bytes written
    std::vector<std::function<void()>> switchObservers_;
};

}  // namespace simprinter
