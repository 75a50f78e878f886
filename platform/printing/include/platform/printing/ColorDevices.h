// platform::printing::ColorDeviceRegistry: colour profiles of printers, by device ID.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::printing {

// One profile a device offers.
struct ColorProfile {
    std::string identifier;  // the profile's ID within the device
    std::string name;        // shown to the user
    std::string path;        // ICC file; may be ""
};

// Contract: asked on the caller's thread; implementations are thread-safe. The default
// registry knows no device, so every printer has no current profile.
class ColorDeviceRegistry {
public:
    virtual ~ColorDeviceRegistry() = default;
    // The 32-bit device ID of a printer (by printer ID), or nullopt when unregistered.
    virtual std::optional<std::uint32_t> deviceIDForPrinter(const std::string& printerID) = 0;
    virtual std::vector<ColorProfile> profiles(std::uint32_t deviceID) = 0;
    virtual std::optional<ColorProfile> currentProfile(std::uint32_t deviceID) = 0;
};

std::shared_ptr<ColorDeviceRegistry> currentColorDeviceRegistry();
void setCurrentColorDeviceRegistry(std::shared_ptr<ColorDeviceRegistry> registry);  // null: the empty one

}  // namespace platform::printing
