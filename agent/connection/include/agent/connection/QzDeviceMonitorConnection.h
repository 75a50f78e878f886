// The agent connection: the feature settings served to the session's programs on the bus.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "agent/connection/QzDistantAlertObserver.h"
#include "agent/settings/QzFeatureSettings.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/BusService.h"

namespace agent {

inline constexpr std::string_view kQzDeviceMonitorConnectionPrefix =
    "com.orvane.print.QX90.utility.devicemonitorconnection";
inline constexpr std::string_view kQzDeviceMonitorConnectionPath = "/com/orvane/devicemonitor/connection";

// "<prefix>.<escaped user>"; empty for an empty user name.
std::string deviceMonitorConnectionName(std::string_view userName);

// One decoded request of the connection's protocol.
struct QzDeviceMonitorRequest {
    enum class Kind {
        ResolveLegacySettingsFromURIs,
        SettingsForFeature,
        SetSettings,
        DisableAllFeaturesForDevice,
        DisableAllFeaturesExcluded,
        SerialNumberForURI,
        NoteSetupAssistantIsRunning,
        AddObserver,
        RemoveAlertsObserver,
    };
    Kind kind{};
    std::string feature;
    std::string serialNumber;
    std::string uri;
    platform::Dictionary settings;
    std::map<std::string, std::string> serialNumberToURI;
    std::set<std::string> serialNumbers;
    bool flag = false;
    std::string observerBusName;  // the observer by reference: who serves it, and where
    std::string observerPath;
    std::set<std::string> alerts;
};

// Checks a request's member and arguments; a malformed one gives nullopt and *error.
std::optional<QzDeviceMonitorRequest> decodeDeviceMonitorRequest(std::string_view member,
                                                                 const platform::Array& arguments,
                                                                 platform::Error* error = nullptr);

// The alert-observer requests' main-thread work (the distant alert handler and the devices).
class QzAlertObserverEffects {
public:
    virtual ~QzAlertObserverEffects() = default;
    virtual void addObserver(const std::shared_ptr<QzDistantAlertObserver>& observer, const std::string& serialNumber,
                             const std::set<std::string>& alerts) = 0;
    virtual void removeAlertsObserver(const std::shared_ptr<QzDistantAlertObserver>& observer,
                                      const std::string& serialNumber) = 0;
};

// Contract:
// - start() takes the name; a name already taken fails (the agent then exits).
// - Requests run on the service's thread, one at a time, in arrival order; the
//   agent's own messages (post*) join that same queue without leaving the process.
// - noteSetupAssistantIsRunning posts its notices on the main thread, only on a change.
// - addObserver:device:alerts: and removeAlertsObserver:device: hand their observer, made
//   from the reference the client sent, to the alert-observer effects on the main thread.
class QzDeviceMonitorConnection {
public:
    QzDeviceMonitorConnection(std::shared_ptr<QzFeatureSettingsStore> store, std::string userName);
    ~QzDeviceMonitorConnection();

    const std::string& busName() const { return busName_; }
    [[nodiscard]] bool start(platform::Error* error = nullptr);
    void stop();

    // Set before start(); without it the observer requests change nothing.
    void setAlertObserverEffects(std::shared_ptr<QzAlertObserverEffects> effects) {
        alertObserverEffects_ = std::move(effects);
    }

    // Set before start(); runs on the connection's thread after each settings read (the agent
    // postpones its idle quit from it).
    void setSettingsReadHook(std::function<void()> hook) { settingsReadHook_ = std::move(hook); }

    // The agent's internal one-way messages.
    void postDisableScanningToComputerUnlessConfiguredForNetworkConnections(const std::string& serialNumber);
    void postUpdateURI(const std::string& uri, std::optional<std::string> modelName, const std::string& serialNumber);
    void postResolveLegacySettings(const std::string& identifier, const std::string& serialNumber);

    // Main-thread state.
    bool isSetupRunning() const { return setupRunning_; }

private:
    std::optional<platform::Array> handle(const platform::BusCall& call, platform::Error* error);
    void enqueue(std::function<void()> task);

    std::shared_ptr<QzFeatureSettingsStore> store_;
    std::string busName_;
    std::unique_ptr<platform::BusService> service_;
    std::shared_ptr<QzAlertObserverEffects> alertObserverEffects_;
    std::function<void()> settingsReadHook_;
    bool setupRunning_ = false;  // main thread
};

}  // namespace agent
