// Wi-Fi state and scans through NetworkManager.
#include "common-lib/WZTWiFi.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "common-lib/WZTConfig.h"

namespace {

// Asks NetworkManager over the system bus whether Wi-Fi is usable, finds the first Wi-Fi device
// and scans for the set-up networks of printers. The property helpers turn a failed read into an
// empty optional, and their callers pick the default. A scan notes LastScan, requests a new scan,
// waits for that value to grow, then reads the access points and keeps those whose SSID starts
// with a model's prefix.
constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr std::uint32_t kWiFiDeviceType = 2;
// sd-bus counts in microseconds, so a call without an answer gives up after three seconds.
constexpr std::uint64_t kCallTimeoutUs = 3'000'000;
// Applies to whatever objectPaths reads, so it caps the device list too.
constexpr std::size_t kMaxAccessPoints = 1024;

// A system bus connection of its own, so a scan never shares a connection across threads.
class Bus {
public:
    // A failed open leaves get() null, which the functions that create a Bus test before using it.
    Bus() {
        if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
        else sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
    }
    ~Bus() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    // A copy would release the same connection twice.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

// Owns one reply. Pass out() to a single call, since a second one would overwrite the pointer and
// leak the first message. A call that fails leaves null, which sd_bus_message_unref accepts.
class Message {
public:
    ~Message() { sd_bus_message_unref(m_); }
    sd_bus_message** out() { return &m_; }
    sd_bus_message* get() const { return m_; }

private:
    sd_bus_message* m_ = nullptr;
};

std::optional<bool> boolProperty(sd_bus* bus, const char* path, const char* iface, const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // sd-bus writes a D-Bus boolean as an int, so a C++ bool would be too small to receive it.
    int value = 0;
    const int r = sd_bus_get_property_trivial(bus, kNM, path, iface, name, &e, 'b', &value);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    return value != 0;
}

std::optional<std::uint32_t> uintProperty(sd_bus* bus, const char* path, const char* iface, const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    std::uint32_t value = 0;
    const int r = sd_bus_get_property_trivial(bus, kNM, path, iface, name, &e, 'u', &value);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    return value;
}

std::optional<std::int64_t> lastScan(sd_bus* bus, const char* path) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    std::int64_t value = 0;
    const int r = sd_bus_get_property_trivial(bus, kNM, path, kWireless, "LastScan", &e, 'x', &value);
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    return value;
}

std::optional<std::string> stringProperty(sd_bus* bus, const char* path, const char* iface, const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // sd-bus allocates this string and the caller must free it, hence the copy and the free below.
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus, kNM, path, iface, name, &e, &value);
    sd_bus_error_free(&e);
    if (r < 0 || !value) return std::nullopt;
    std::string s(value);
    free(value);
    return s;
}

// An "ao" property or method answer.
std::vector<std::string> objectPaths(sd_bus_message* m) {
    std::vector<std::string> paths;
    if (sd_bus_message_enter_container(m, 'a', "o") < 0) return paths;
    // Points into the message, so each path is copied before the message goes away.
    const char* path = nullptr;
    while (paths.size() < kMaxAccessPoints && sd_bus_message_read(m, "o", &path) > 0) paths.emplace_back(path);
    return paths;
}

std::vector<std::string> devices(sd_bus* bus) {
    Message reply;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property(bus, kNM, kNMPath, kNM, "Devices", &e, reply.out(), "ao");
    sd_bus_error_free(&e);
    if (r < 0) return {};
    // sd_bus_get_property has already stepped into the variant, so the reply reads like a plain
    // method answer and objectPaths serves both.
    return objectPaths(reply.get());
}

std::optional<std::string> firstWiFiDevice(sd_bus* bus, std::string* name = nullptr) {
    for (const std::string& path : devices(bus)) {
        // An unreadable type is an empty optional, which never equals the constant, so that device
        // is skipped.
        if (uintProperty(bus, path.c_str(), kDevice, "DeviceType") != kWiFiDeviceType) continue;
        if (name) *name = stringProperty(bus, path.c_str(), kDevice, "Interface").value_or(std::string());
        return path;
    }
    return std::nullopt;
}

std::optional<CWNetwork> accessPoint(sd_bus* bus, const std::string& path) {
    Message reply;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_get_property(bus, kNM, path.c_str(), kAccessPoint, "Ssid", &e, reply.out(), "ay");
    sd_bus_error_free(&e);
    if (r < 0) return std::nullopt;
    const void* bytes = nullptr;
    std::size_t size = 0;
    // An SSID is 1 to 32 raw bytes and not a C string, so it is taken by length. An empty one, as
    // a hidden network may show, is dropped.
    if (sd_bus_message_read_array(reply.get(), 'y', &bytes, &size) < 0 || size == 0 || size > 32) return std::nullopt;
    CWNetwork network;
    network.ssid.assign(static_cast<const char*>(bytes), size);
    // From here on a failed read does not drop the network: the address becomes empty, the flags
    // count as 0 and the strength keeps its default.
    network.bssid = stringProperty(bus, path.c_str(), kAccessPoint, "HwAddress").value_or(std::string());
    network.secured = uintProperty(bus, path.c_str(), kAccessPoint, "Flags").value_or(0) != 0;
    std::uint8_t strength = 0;
    sd_bus_error e2 = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus, kNM, path.c_str(), kAccessPoint, "Strength", &e2, 'y', &strength) >= 0)
        network.strength = strength;
    sd_bus_error_free(&e2);
    return network;
}

platform::Error scanError(std::string text) { return platform::Error::withDescription("com.orvane.commonlib.wifi", 1, std::move(text)); }

}  // namespace

bool IsEnabledTheComputersWifiInterface() {
    Bus bus;
    if (!bus.get()) return false;
    // An unreadable property also differs from true, so it counts as switched off.
    if (boolProperty(bus.get(), kNMPath, kNM, "WirelessEnabled") != true) return false;
    return firstWiFiDevice(bus.get()).has_value();
}

// Null without a system bus or a Wi-Fi device. The connection used here closes on return, and a
// later scan opens its own.
std::shared_ptr<CWInterface> CWInterface::interface() {
    Bus bus;
    if (!bus.get()) return nullptr;
    std::string name;
    auto path = firstWiFiDevice(bus.get(), &name);
    if (!path) return nullptr;
    return std::make_shared<CWInterface>(name, *path);
}

// Hands back the flag that accessPoint sets when the access point's Flags value is not zero.
bool com_qz_ch_isQzDeviceAdminPasswordSet(const CWNetwork& network) { return network.secured; }

// An empty deviceModels means that all knownModels are looked for. Failures set the error and
// return an empty list; an empty list without an error means that no network matched.
std::vector<WZTSetupNetwork> com_qz_ch_scanForQzSHCNetworksWithDeviceModels(const CWInterface& interface,
                                                                            const std::set<std::string>& deviceModels,
                                                                            const std::set<std::string>& knownModels,
                                                                            platform::Error* errors) {
    std::vector<WZTSetupNetwork> found;
    // The models to look for, with their set-up prefixes.
    std::vector<std::pair<std::string, std::string>> prefixes;
    // Models without a set-up prefix are left out. If none remain, the scan still runs and finds
    // nothing.
    for (const std::string& model : deviceModels.empty() ? knownModels : deviceModels)
        if (auto prefix = WZTConfig::setupNetworkPrefixForPrinterModel(model)) prefixes.emplace_back(model, *prefix);

    Bus bus;
    if (!bus.get()) return platform::setError(errors, scanError("The system bus is not available.")), found;
    const char* device = interface.devicePath().c_str();
    // Read before the request; read afterwards, it might already hold the new scan's time, and the
    // loop below would wait for a change that had passed.
    const std::optional<std::int64_t> before = lastScan(bus.get(), device);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus.get(), kNM, device, kWireless, "RequestScan", &e, nullptr, "a{sv}", 0);
    // Copied now because sd_bus_error_free releases the message.
    const std::string failure = e.message ? e.message : "";
    sd_bus_error_free(&e);
    if (r < 0) return platform::setError(errors, scanError("The Wi-Fi scan was refused: " + failure)), found;
    // Without LastScan (older NetworkManager) the list as it stands is taken.
    if (before) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWZTWiFiScanTimeout);
        // Running out of time is not an error: the access points known by then are used. The loop
        // also ends if LastScan can no longer be read.
        while (std::chrono::steady_clock::now() < giveUp) {
            const auto now = lastScan(bus.get(), device);
            if (!now || *now > *before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    Message reply;
    sd_bus_error e2 = SD_BUS_ERROR_NULL;
    const int r2 = sd_bus_call_method(bus.get(), kNM, device, kWireless, "GetAllAccessPoints", &e2, reply.out(), "");
    sd_bus_error_free(&e2);
    if (r2 < 0) return platform::setError(errors, scanError("The Wi-Fi networks could not be read.")), found;
    std::map<std::string, std::size_t> bySSID;
    for (const std::string& path : objectPaths(reply.get())) {
        auto network = accessPoint(bus.get(), path);
        // Several access points may share one SSID; the first usable one in NetworkManager's order
        // stands for them, whatever its strength.
        if (!network || bySSID.count(network->ssid)) continue;
        std::vector<std::string> models;
        // A match at position 0 means "starts with": the prefix "Orvane-QX90-" fits
        // "Orvane-QX90-12AB". Models that share a prefix are all listed.
        for (const auto& [model, prefix] : prefixes)
            if (network->ssid.rfind(prefix, 0) == 0) models.push_back(model);
        if (models.empty()) continue;
        // Must come before push_back, which moves the network and its SSID away.
        bySSID[network->ssid] = found.size();
        found.push_back({std::move(*network), std::move(models)});
    }
    return found;
}
