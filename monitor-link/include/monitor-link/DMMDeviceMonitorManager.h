// DMMDeviceMonitorManager: the one client per process of the per-user monitor agent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor-link/DMMConstants.h"
#include "monitor-link/WZTProductStatusAlertsObserver.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}

class DMMDeviceMonitorSettingsProxy;

// Contract:
// - Every exchange with the agent runs on one serial queue; public operations wait for
//   theirs (a call from a block of that queue runs inline). addRunLoop/removeRunLoop
//   only queue their change.
// - The link connects on demand and, when a message may start the agent, runs the
//   agent's "start" and polls every 0.1 s for up to the connect time (10 s). A failed
//   attempt leaves the link failed: requests already waiting then fail at once; the
//   first request of a later burst tries once more.
// - A link whose peer ended, or a send that fails with ServiceUnknown, NameHasNoOwner,
//   NoReply or Disconnected, is dropped and connected anew; other errors fail the send.
// - Fetched feature settings are cached for 10 ms, so a run of getters costs one trip.
// - Any thread. The shared manager lives for the process.
class DMMDeviceMonitorManager : public platform::Object,
                                public std::enable_shared_from_this<DMMDeviceMonitorManager> {
public:
    // What tests change; the shared manager uses the defaults.
    struct Options {
        std::optional<std::string> userName;  // nullopt: the process's user
        std::string agentExecutable;          // empty: the variable, else the installed agent
        double connectTimeout = 10.0;         // seconds
        double cacheLifetime = 0.010;         // seconds
    };

    // The process's manager, made on first use.
    static std::shared_ptr<DMMDeviceMonitorManager> sharedManager();
    // A manager of its own (tests, tools).
    [[nodiscard]] static std::shared_ptr<DMMDeviceMonitorManager> createWithOptions(Options options);

    ~DMMDeviceMonitorManager() override;
    DMMDeviceMonitorManager(const DMMDeviceMonitorManager&) = delete;
    DMMDeviceMonitorManager& operator=(const DMMDeviceMonitorManager&) = delete;

    // Runs the agent with "start" and waits for it: true on exit status 0, else error 1.
    virtual bool activateMonitorWithError(platform::Error* error = nullptr);

    // A proxy without pending changes; recycled when its last owner drops it. Never fails.
    virtual std::shared_ptr<DMMDeviceMonitorSettingsProxy> settingsProxyForDevice(const std::string& serialNumber);

    virtual void resolveLegacySettingsFromDeviceURIsToSerialNumbers(const std::map<std::string, std::string>& uris, bool force);
    virtual void disableAllFeaturesForDevicesExcludedFromSet(const std::set<std::string>& serialNumbers);
    virtual std::optional<std::string> serialNumberForDeviceURI(const std::string& uri);
    // Sent before the next message that reaches the agent; only the last report counts.
    virtual void noteSetupAssistantIsRunning(bool running);
    // The observer is served on a bus name of this process; the agent calls it back one-way.
    virtual void addObserver(const std::shared_ptr<WZTProductStatusAlertsObserver>& observer, const std::string& serialNumber,
                     const std::set<std::string>& alerts);
    virtual void removeAlertsObserver(const std::shared_ptr<WZTProductStatusAlertsObserver>& observer,
                              const std::string& serialNumber);
    virtual void invalidateCaches();
    // Where peer callbacks (the death of the agent, alert observers) run. Counted.
    virtual void addRunLoop(const std::shared_ptr<platform::RunLoop>& loop, const std::string& mode);
    virtual void removeRunLoop(const std::shared_ptr<platform::RunLoop>& loop, const std::string& mode);
    // Waits until everything queued before has run (program end).
    virtual void applicationWillTerminate();

    // For the settings proxy.
    // The cached or fetched value of key; without a default the agent may be started.
    // nullopt: no value. The default answers only when the message could not be sent.
    virtual std::optional<platform::Value> settingForKey(const std::string& key, const std::string& feature,
                                                 const std::string& serialNumber,
                                                 const std::optional<platform::Value>& defaultValue);
    // Sends changes one-way (starting the agent if needed); with error set on failure.
    virtual bool commitSettings(const platform::Dictionary& changes, const std::string& feature,
                        const std::string& serialNumber, platform::Error* error);
    virtual void disableAllFeaturesForDevice(const std::string& serialNumber);
    // Parks a proxy whose last owner is gone; frees it when the slot is taken.
    virtual void reuseSettingsProxy(DMMDeviceMonitorSettingsProxy* proxy);

    // For tests: the messages sent to the agent so far (setup reports included), and
    // whether a feature's settings are cached.
    virtual std::uint64_t messagesSent() const { return messagesSent_.load(); }
    virtual bool hasCachedSettings(const std::string& serialNumber, const std::string& feature);

private:
    struct Link;
    struct ObserverService;
    using Key = std::pair<std::string, std::string>;  // (serial number, feature)
    using Message = std::function<bool(Link& link, platform::Error* error)>;
    using ErrorBlock = std::function<void(const platform::Error& error)>;

    explicit DMMDeviceMonitorManager(Options options);

    bool launchMonitorIfNeeded(bool startIfNeeded, bool recovery, const ErrorBlock& errorBlock, const Message& message);
    std::shared_ptr<Link> renewDistantMonitor(const std::shared_ptr<Link>& old, bool activateIfNeeded,
                                              platform::Error* error);
    std::shared_ptr<Link> newDistantMonitor();
    void distantHandlerConnectionDidDie(const std::shared_ptr<Link>& link);
    void scheduleLink(Link& link);
    void publishSchedule();
    bool jobExists();
    std::string agentExecutable() const;
    std::string connectionName() const;
    platform::Error makeError(DMMErrorCode code, const char* suggestionKey) const;

    Key* newCompositeKey(const std::string& serialNumber, const std::string& feature);
    void releaseCompositeKey(Key* key);

    const Options options_;
    const std::string userName_;
    std::shared_ptr<platform::DispatchQueue> serialMessageQueue_;

    // Serial queue only.
    std::shared_ptr<Link> monitor_;  // nothing, a live link or failedMarker_
    const std::shared_ptr<Link> failedMarker_;
    bool isRecoveryAttempted_ = false;
    std::vector<std::pair<std::shared_ptr<platform::RunLoop>, int>> runLoops_;  // counted
    std::vector<std::pair<std::string, int>> runLoopModes_;                     // counted
    std::vector<std::unique_ptr<ObserverService>> observers_;

    std::mutex callbackScheduleLock_;  // guards callbackLoop_, callbackModes_: where observers are called
    std::shared_ptr<platform::RunLoop> callbackLoop_;
    std::vector<std::string> callbackModes_;

    std::atomic<std::uint64_t> recoveryRequestCount_{0};
    std::atomic<std::int32_t> setupStateChange_{0};  // 0 none, 1 running, 2 not running
    std::atomic<std::uint64_t> messagesSent_{0};

    struct CachedSettings {
        std::shared_ptr<const platform::Dictionary> settings;
        std::chrono::steady_clock::time_point fetched;
    };
    bool isFresh(const CachedSettings& entry) const;
    void sweepCachedSettings();

    std::mutex cachedSettingsLock_;  // guards cachedSettings_, sweepPending_
    std::map<Key, CachedSettings> cachedSettings_;
    bool sweepPending_ = false;  // a removal of expired entries is scheduled

    std::atomic<DMMDeviceMonitorSettingsProxy*> settingsProxyPlaceholder_{nullptr};
    std::atomic<Key*> compositeKeyPlaceholder_{nullptr};
};
