// The computer's Wi-Fi, through NetworkManager on the system bus: whether it is on, and a scan
// for the set-up networks that unconfigured printers offer.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

// True when NetworkManager answers, its wireless switch is on and it has a Wi-Fi device.
// Without NetworkManager: false. Blocks for at most a few seconds; any thread.
bool IsEnabledTheComputersWifiInterface();

// One network seen by a scan.
struct CWNetwork {
    std::string ssid;   // the network's name (UTF-8 as sent; other bytes kept)
    std::string bssid;  // the access point's hardware address
    int strength = 0;   // 0-100
    bool secured = false;  // the access point asks for a key
};

// A set-up network together with the model names it may belong to (one or more).
struct WZTSetupNetwork {
    CWNetwork network;
    std::vector<std::string> modelNames;
};

// The computer's first Wi-Fi device (a NetworkManager device object), or nothing.
class CWInterface {
public:
    [[nodiscard]] static std::shared_ptr<CWInterface> interface();
    const std::string& interfaceName() const { return name_; }  // "wlan0"
    const std::string& devicePath() const { return path_; }     // NetworkManager's object path

    CWInterface(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

private:
    std::string name_;
    std::string path_;
};

// Asks the device for a scan, waits (at most kWZTWiFiScanTimeout seconds) until NetworkManager
// reports a newer scan, and answers each network whose name begins with the set-up prefix
// (WZTConfig) of a model of deviceModels (all knownModels when deviceModels is empty), once
// per name, with every such model. Blocks; call it off the main thread. Failures answer an
// empty list and fill *errors.
std::vector<WZTSetupNetwork> com_qz_ch_scanForQzSHCNetworksWithDeviceModels(const CWInterface& interface,
                                                                            const std::set<std::string>& deviceModels,
                                                                            const std::set<std::string>& knownModels,
                                                                            platform::Error* errors = nullptr);

// Ours: a set-up network that asks for a key is taken as one whose printer has an
// administrator password.
bool com_qz_ch_isQzDeviceAdminPasswordSet(const CWNetwork& network);

inline constexpr double kWZTWiFiScanTimeout = 10.0;  // seconds
