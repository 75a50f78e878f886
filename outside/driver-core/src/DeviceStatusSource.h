// The sources behind ATLCSDeviceStatus: unsupported, scripted scenario, IPP.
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

// Every method may be called from any thread at the same time; implementations lock.
class DeviceStatusSource {
public:
    virtual ~DeviceStatusSource() = default;
    virtual const char* kind() const = 0;
    virtual bool isSupported() const = 0;
    // The name of the device's primary state, or nullopt (and *error) when none is known.
    virtual std::optional<std::string> primaryStateName(platform::Error* error) = 0;
    virtual std::optional<platform::Value> valueForKey(std::string_view key, platform::Error* error) = 0;
};

std::unique_ptr<DeviceStatusSource> makeUnsupportedStatusSource();
// A scenario plist: {"supported": bool, "values": {...}, "steps": [{"state": name,
// "polls": n | "duration": seconds, "values": {...}}, ...]}. The last step stays.
std::unique_ptr<DeviceStatusSource> makeScriptedStatusSource(const std::string& scenarioPath,
                                                             const std::vector<std::shared_ptr<const ATLCSDeviceState>>& states,
                                                             platform::Error* error);
// Get-Printer-Attributes on an ipp:// or ipps:// device, 1 s time-outs.
std::unique_ptr<DeviceStatusSource> makeIPPStatusSource(const std::string& uri,
                                                        std::vector<std::shared_ptr<const ATLCSDeviceState>> states,
                                                        platform::Error* error);

}  // namespace outside
