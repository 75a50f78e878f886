// WZTUniversalURITool: what a device URI in the device framework's universal form says.
#pragma once

#include <string>
#include <string_view>

// Connection types the tool reads from a universal URI.
enum : int {
    kWZTUniversalURIConnectionTypeUnknown = 0,    // not universal, or a type not below
    kWZTUniversalURIConnectionTypeDNSSD = 1,      // a DNS-SD (Bonjour) service
    kWZTUniversalURIConnectionTypeUSB = 2,        // USB, also IPP over USB
    kWZTUniversalURIConnectionTypeSocket = 3,     // raw socket
    kWZTUniversalURIConnectionTypeIPP = 4,        // IPP over the network
    kWZTUniversalURIConnectionTypeLPD = 5,        // LPD
    kWZTUniversalURIConnectionTypeBluetooth = 6,  // Bluetooth
};

// The universal form is "<scheme>://QzKPW/v=1&connectionType=...&..." (Core's URI parser
// reads it). Immutable after construction; any thread.
class WZTUniversalURITool {
public:
    explicit WZTUniversalURITool(std::string_view uri);

    const std::string& uri() const { return uri_; }
    // The URI is in the universal form and Core's parser accepts it.
    bool isURIInKPWUniversalFormat() const { return universal_; }
    // The connection type of a universal URI; kWZTUniversalURIConnectionTypeUnknown otherwise.
    int connectionType() const { return connectionType_; }

private:
    std::string uri_;
    bool universal_ = false;
    int connectionType_ = kWZTUniversalURIConnectionTypeUnknown;
};
