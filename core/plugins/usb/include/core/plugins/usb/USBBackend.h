// USBBackend: the thin seam between the USB plug-in and the USB stack. LibusbBackend is the
// real one; FakeUSBBackend (tests) scripts devices in process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class USBStatus { ok, timeout, stall, noDevice, canceled, error };

struct USBInterfaceInfo {
    std::uint8_t configIndex = 0;
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t bulkIn = 0;   // endpoint address, 0 for none
    std::uint8_t bulkOut = 0;  // endpoint address, 0 for none
    std::uint16_t maxPacketSize = 64;
};

struct USBDeviceInfo {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> portPath;  // ports from the root hub down
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::string serialNumber;  // iSerialNumber, "" when the device has none or it cannot be read
    std::vector<USBInterfaceInfo> interfaces;
};

// "USBLocationID": bus << 24, then one nibble per port of the path (at most six).
std::uint32_t USBLocationID(const USBDeviceInfo& info);

// An open device with one interface claimed. Transfers block up to timeoutMs (0: no limit).
class USBDeviceHandle {
public:
    virtual ~USBDeviceHandle() = default;
    // Bytes moved (>= 0) or -1 with *status set.
    virtual int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length, unsigned timeoutMs,
                                USBStatus* status) = 0;
    // *transferred holds the bytes moved also when the status is not ok.
    virtual USBStatus bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                                   std::size_t* transferred, unsigned timeoutMs) = 0;
    virtual USBStatus clearHalt(std::uint8_t endpoint) = 0;
    // Any thread: ends the transfers under way with canceled, and every later one at once.
    virtual void cancelTransfers() = 0;
};

class USBBackend {
public:
    using HotplugHandler = std::function<void(const USBDeviceInfo& info, bool arrived)>;

    virtual ~USBBackend() = default;
    virtual std::vector<USBDeviceInfo> devices() = 0;
    // Opens the device at the location and claims the interface (the kernel driver detached)
    // with its alternate setting; empty when it is gone or cannot be claimed.
    virtual std::unique_ptr<USBDeviceHandle> open(std::uint32_t locationID, std::uint8_t interfaceNumber,
                                                  std::uint8_t alternate) = 0;
    // False where the stack cannot report plugs; callers then enumerate again.
    virtual bool hasHotplug() const = 0;
    // Registers the one handler (empty to remove); true when reports will come. A report may
    // carry only the location and IDs: callers list the devices again for the rest.
    virtual bool setHotplugHandler(HotplugHandler handler) = 0;
    // The descriptors to watch for reading and writing, and the work to do when one is ready.
    virtual std::vector<int> pollFds() = 0;
    virtual void handleEvents() = 0;

    // The process's backend: libusb unless a test set another.
    static std::shared_ptr<USBBackend> shared();
    // Test only: replaces the shared backend (empty restores libusb).
    static void setSharedForTesting(std::shared_ptr<USBBackend> backend);
};
