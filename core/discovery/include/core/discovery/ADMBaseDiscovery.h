// ADMBaseDiscovery: the discovery engine. It starts one session per connection type and
// channel name on a start thread of its own, filters what the sessions announce, marks each
// record found or removed and hands every event to its delegate through a message queue.
//
// Contract:
// - Delegate calls arrive on the run loop and in the modes the engine is scheduled in, first
//   in first out, in the order the events happened. Without a run loop they are made at once
//   on the reporting thread, under the engine's lock. During performDiscovery... they arrive
//   on the calling thread inside the call, in "DMDiscoveryMode".
// - scheduleDiscovery... blocks only until the start thread runs; plug-ins are loaded and
//   sessions started there. The start thread keeps the engine alive while it runs.
// - The filter is asked on the sessions' thread before an event is queued; a rejected record
//   reaches no one and keeps its state.
// - Sessions hold the engine weakly: dropping the engine without stop destroys it, which
//   stops its sessions. Nothing found or removed is reported after a run's discoveryDidStop;
//   announcements racing stop are dropped.
// - Any thread, except performDiscovery..., which runs the calling thread's run loop.
// Locks: startLock_ (taken first) guards the started flag and the running sessions; lock_
// (recursive) the settings; foundLock_ the found set. Neither is held while sessions are
// started or interrupted.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/discovery/ADMDiscovery.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMBaseObject.h"
#include "core/services/ADMServiceInfo.h"

class ADMMessageQueue;

// Connection type -> parameter keys its sessions resolve (types without keys are absent).
using DMConnectionParametersMap = std::map<std::string, std::vector<std::string>>;

class ADMBaseDiscovery : public ADMBaseObject, public ADMDiscovery, public IDMServiceDiscoveryDelegate {
public:
    // initWithChannelNames: empty for no array; duplicates are dropped.
    [[nodiscard]] static std::shared_ptr<ADMBaseDiscovery> create(
        const std::optional<std::vector<std::string>>& channelNames);
    ~ADMBaseDiscovery() override;

    // Protocol name to channel name: "EWS" -> "Embedded Web Server"; "HDT", "MGL", "PRINT",
    // "VSTATUS" -> "Print"; any other name is its own channel name.
    static std::string channelNameForProtocol(std::string_view protocol);
    // "USB", "Rendezvous", "IP", "Bluetooth", in that order.
    static const std::vector<std::string>& availableConnectionTypesToDiscover();
    // The default resolution keys per connection type (the service record's table).
    static const DMConnectionParametersMap& connectionTypeToParametersMap();

    // ---- ADMDiscovery ----
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) override;
    void scheduleDiscovery() override { scheduleDiscoveryForConnectionTypes(std::nullopt); }
    void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) override;
    void stop() override;
    std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryWithTimeout(double timeout) override {
        return performDiscoveryForConnectionTypes(std::nullopt, timeout);
    }
    std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                                                                    double timeout) override;
    std::vector<std::string> availableConnectionTypes() override { return availableConnectionTypesToDiscover(); }
    std::shared_ptr<ADMDiscoveryFilter> filter() override;
    void setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) override;
    std::shared_ptr<ADMDiscoveryDelegate> delegate() override;
    void setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) override;
    platform::Dictionary parameters() override;
    void setParameters(const platform::Dictionary& parameters) override;

    // ---- Engine ----
    bool isStarted() const;
    // Leaves the run loop, invalidates the message queue and stops. The engine's owner calls
    // it (or drops the engine) when done.
    void invalidate();
    std::shared_ptr<platform::RunLoop> runLoop() const;
    std::set<std::string> runLoopModes() const;
    // Moves the message queue from the old run loop and modes to the new ones.
    void setRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, const std::set<std::string>& modes);
    DMConnectionParametersMap connectionsParametersToResolve() const;
    void setConnectionsParametersToResolve(const DMConnectionParametersMap& parameters);
    const std::vector<std::string>& channelNames() const { return channelNames_; }

    // ---- From the sessions (their thread) ----
    void serviceDiscoveryDidFindService(IDMServiceDiscovery& session,
                                        const std::shared_ptr<ADMServiceInfo>& record) override;
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery& session,
                                             const std::shared_ptr<ADMServiceInfo>& record) override;

    // messageQueue:hasObject: runs a queued delegate call.
    void messageQueueHasObject(ADMMessageQueue& queue, const std::any& object);

private:
    enum class Event { WillStart, DidStop, DidFind, DidRemove, DidNotDiscover, FilterDidChange };
    struct Call;
    using Sessions = std::map<std::string, std::map<std::string, std::shared_ptr<IDMServiceDiscovery>>>;

    explicit ADMBaseDiscovery(std::vector<std::string> channelNames) : channelNames_(std::move(channelNames)) {}
    std::shared_ptr<ADMBaseDiscovery> self();
    std::string describe() const;
    void notifyDelegate(Event event, std::any object = {});
    static void deliver(Event event, ADMDiscoveryDelegate& delegate, const std::shared_ptr<ADMDiscovery>& discovery,
                        const std::any& object);
    void setRunLoopLocked(const std::shared_ptr<platform::RunLoop>& runLoop, const std::set<std::string>& modes);
    void startWork(const std::vector<std::string>& types, const DMConnectionParametersMap& keys,
                   std::uint64_t generation);
    bool admitSession(IDMServiceDiscovery& session, std::uint64_t generation);
    bool accepts(IDMServiceDiscovery& session, const std::shared_ptr<ADMServiceInfo>& record);
    void reportService(IDMServiceDiscovery& session, const std::shared_ptr<ADMServiceInfo>& record, bool removed);
    static void interruptSessions(const Sessions& sessions);

    const std::vector<std::string> channelNames_;

    mutable std::mutex startLock_;        // guards started_, starting_, marked_, sessions_
    std::condition_variable startCondition_;  // with startLock_: the start thread has marked
    bool started_ = false;
    bool starting_ = false;               // a start thread was made and has not marked yet
    std::uint64_t marked_ = 0;            // starts marked by start threads
    Sessions sessions_;

    mutable std::recursive_mutex lock_;   // guards everything below up to foundLock_
    std::shared_ptr<ADMMessageQueue> messageQueue_;
    std::shared_ptr<platform::RunLoop> runLoop_;
    std::set<std::string> modes_;
    std::weak_ptr<ADMDiscoveryDelegate> delegate_;
    unsigned delegateFlags_ = 0;          // respondsTo() of delegate_ when it was set
    std::shared_ptr<ADMDiscoveryFilter> filter_;
    DMConnectionParametersMap parametersToResolve_;
    platform::Dictionary parameters_;
    std::set<const IDMServiceDiscovery*> accepting_;  // sessions of the current run
    std::uint64_t generation_ = 0;        // bumped by every stop

    std::mutex foundLock_;                // guards found_
    std::optional<std::unordered_set<std::shared_ptr<ADMServiceInfo>, ADMServiceInfoHash, ADMServiceInfoEqual>>
        found_;                           // present during a synchronous discovery
    std::atomic<bool> serviceFound_{false};  // set whenever a service is accepted
};

DM_EXPORT_END
