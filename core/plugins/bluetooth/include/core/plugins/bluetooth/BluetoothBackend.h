// BluetoothBackend: the seam between the Bluetooth plug-in and the radio. BlueZBackend asks
// SDP and opens RFCOMM sockets through libbluetooth; tests put a scripted one in its place.
// Discovery and names come from bluetoothd over the system bus and need no seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the SDP record of one profile on a device says.
struct BluetoothServiceRecord {
    std::optional<int> rfcommChannel;     // from the protocol descriptor list
    std::optional<std::string> deviceID;  // the IEEE 1284 attribute (0x0300)
};

class BluetoothBackend {
public:
    virtual ~BluetoothBackend() = default;
    // The record of the profile (a 16-bit service class UUID) on the device at address
    // ("AA:BB:CC:DD:EE:FF"), or nullopt when the device cannot be asked or has none.
    // Blocking, at most timeout seconds.
    virtual std::optional<BluetoothServiceRecord> serviceRecord(const std::string& address, std::uint16_t profile,
                                                                double timeout) = 0;
    // A connected, blocking, close-on-exec stream descriptor to the RFCOMM channel, or -1 with
    // errno (ETIMEDOUT at the deadline, ECANCELED when canceled() said so). canceled is asked
    // at least every 100 ms.
    virtual int connect(const std::string& address, int channel, double timeout,
                        const std::function<bool()>& canceled) = 0;

    // The process's backend: BlueZ unless a test set another.
    static std::shared_ptr<BluetoothBackend> shared();
    // Test only: replaces the shared backend (empty restores BlueZ).
    static void setSharedForTesting(std::shared_ptr<BluetoothBackend> backend);
};

// BluetoothBackend on libbluetooth: SDP over L2CAP and RFCOMM stream sockets.
class BlueZBackend : public BluetoothBackend {
public:
    std::optional<BluetoothServiceRecord> serviceRecord(const std::string& address, std::uint16_t profile,
                                                        double timeout) override;
    int connect(const std::string& address, int channel, double timeout,
                const std::function<bool()>& canceled) override;
};

// Whether text is a Bluetooth address of six two-digit hex groups separated by ':'.
bool BluetoothIsAddress(std::string_view text);
