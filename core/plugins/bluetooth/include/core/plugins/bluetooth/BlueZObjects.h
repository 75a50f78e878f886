// What the plug-in reads of bluetoothd's objects on the system bus ("org.bluez").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

inline constexpr const char* kBlueZName = "org.bluez";
inline constexpr const char* kBlueZAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kBlueZDeviceInterface = "org.bluez.Device1";
inline constexpr std::uint16_t kBluetoothSerialPortProfile = 0x1101;  // 4353
inline constexpr std::uint64_t kBlueZCallTimeoutUsec = 10'000'000;

struct BlueZDevice {
    std::string path;
    std::string address;
    std::string alias;
    std::vector<std::string> uuids;
    std::optional<std::uint32_t> deviceClass;
};

struct BlueZAdapter {
    std::string path;
    bool powered = false;
};

// Reads one interface's a{sv} into device or adapter (only the properties present). The
// message must stand at the array; it is left after it. Negative errno on a malformed one.
int BlueZReadDeviceProperties(sd_bus_message* m, BlueZDevice& device);
int BlueZReadAdapterProperties(sd_bus_message* m, BlueZAdapter& adapter);

// A device is a printer when its UUIDs hold the profile or its class of device says
// imaging/printer.
bool BlueZIsPrinter(const BlueZDevice& device, std::uint16_t profile);
// The 128-bit text form of a 16-bit Bluetooth UUID.
std::string BlueZUUIDFor(std::uint16_t shortUUID);

// Blocking: the devices bluetoothd knows, from GetManagedObjects on bus (the system bus when
// null); empty when it is not there. At most kBlueZCallTimeoutUsec.
std::vector<BlueZDevice> BlueZListDevices(sd_bus* bus = nullptr);
