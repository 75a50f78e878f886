// FakeUSBBackend: scripted USB devices for tests (no hardware).
#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/plugins/usb/USBBackend.h"

struct FakeUSBControlRequest {
    std::uint8_t requestType, request;
    std::uint16_t value, index, length;
    friend bool operator==(const FakeUSBControlRequest&, const FakeUSBControlRequest&) = default;
};

// One scripted reply of a bulk transfer: bytes (IN), or a failure.
struct FakeUSBBulkStep {
    std::vector<std::uint8_t> bytes;
    USBStatus status = USBStatus::ok;
    std::size_t partial = 0;  // bytes moved before a failure (OUT)
};

struct FakeUSBDevice {
    USBDeviceInfo info;
    std::vector<std::uint8_t> deviceIDAnswer;  // the raw GET_DEVICE_ID answer
    std::deque<FakeUSBBulkStep> bulkIn;
    std::deque<FakeUSBBulkStep> bulkOut;  // failures to inject on OUT; empty: accept all
    std::vector<std::uint8_t> written;
    std::vector<FakeUSBControlRequest> controlLog;
    bool present = true;
};

// Any thread. A bulk read with nothing scripted waits for a script, an unplug or its
// time-out. The hot-plug handler runs on the thread calling plug/unplug.
class FakeUSBBackend : public USBBackend {
public:
    explicit FakeUSBBackend(bool hotplug = true) : hotplug_(hotplug) {}

    // Builds the GET_DEVICE_ID answer of text, big-endian length.
    static std::vector<std::uint8_t> deviceIDAnswer(std::string_view text);

    void plug(FakeUSBDevice device);
    void unplug(std::uint32_t locationID);
    // Runs f on the scripted device at the location under the backend's lock.
    template <class F> void withDevice(std::uint32_t locationID, F&& f) {
        {
            std::lock_guard lock(mutex_);
            auto it = devices_.find(locationID);
            if (it != devices_.end()) f(it->second);
        }
        changed_.notify_all();
    }

    std::vector<USBDeviceInfo> devices() override;
    std::unique_ptr<USBDeviceHandle> open(std::uint32_t locationID, std::uint8_t interfaceNumber,
                                          std::uint8_t alternate) override;
    bool hasHotplug() const override { return hotplug_; }
    bool setHotplugHandler(HotplugHandler handler) override;
    std::vector<int> pollFds() override { return {}; }
    void handleEvents() override {}

private:
    friend class FakeUSBHandle;
    bool hotplug_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a script changed or a device left
    std::map<std::uint32_t, FakeUSBDevice> devices_;
    HotplugHandler handler_;
};
