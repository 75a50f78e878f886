// ATLCSDeviceStatus: the device's status as the filter sees it: the state table,
// the primary state and status values from a source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/ATLCSDeviceState.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace outside {
class DeviceStatusSource;
}

// Contract:
// - The state table (supportedDeviceStates, supportedIPPReasons) is read once at
//   creation and never changes; every state the filter names is in it.
// - primaryDeviceState and statusValueForKey may be called from any thread at the
//   same time; the source serialises what needs it. Network sources answer within
//   about a second (1 s connect and I/O time-outs) or answer nothing.
// - Sources: "unsupported" (no state, no values), "scripted" (a scenario file),
//   "ipp" (Get-Printer-Attributes on an ipp:// or ipps:// device URI). The source
//   comes from kTLCSStatusSourceKey or $ORVANE_DEVICE_STATUS_SOURCE; without one a
//   scenario (kTLCSStatusScenarioPathKey or $ORVANE_DEVICE_STATUS_SCENARIO) chooses
//   "scripted", an IPP device URI "ipp", anything else "unsupported".
class ATLCSDeviceStatus {
public:
    using State = std::shared_ptr<const ATLCSDeviceState>;

    // Null (and *error) when the state table or the chosen source cannot be read.
    [[nodiscard]] static std::shared_ptr<ATLCSDeviceStatus> deviceStatusWithURI(std::string_view deviceURI,
                                                                              const platform::Dictionary& parameters,
                                                                              platform::Error* error = nullptr);
    // $ORVANE_DEVICE_STATE_TABLE, else <data>/device-status/states.plist.
    static std::string defaultStateTablePath();

    ATLCSDeviceStatus(const ATLCSDeviceStatus&) = delete;
    ATLCSDeviceStatus& operator=(const ATLCSDeviceStatus&) = delete;
    ~ATLCSDeviceStatus();

    bool isStatusSupported() const;
    // "unsupported", "scripted" or "ipp".
    const char* sourceKind() const;
    // Any thread. Null when the device answers no state (the table lacks it: null too).
    State primaryDeviceState(platform::Error* error = nullptr) const;
    // Any thread. nullopt when the device answers no value for key.
    std::optional<platform::Value> statusValueForKey(std::string_view key, platform::Error* error = nullptr) const;

    const std::vector<State>& supportedDeviceStates() const { return states_; }
    State deviceStateWithName(std::string_view name) const;
    // Every reason the table's states name, once each, in table order.
    const std::vector<ATLCSIPPReason>& supportedIPPReasons() const { return reasons_; }
    const platform::Dictionary& creationParameters() const { return parameters_; }
    const std::string& deviceURI() const { return uri_; }

private:
    ATLCSDeviceStatus() = default;
    std::string uri_;
    platform::Dictionary parameters_;
    std::vector<State> states_;
    std::vector<ATLCSIPPReason> reasons_;
    std::unique_ptr<outside::DeviceStatusSource> source_;
};
