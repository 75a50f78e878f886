/*
 * Simulates USB devices in memory: reads and writes follow scripted steps, and what is sent gets
 * recorded for a test to check. The backend's mutex guards the device table and the canceled flag
 * of each handle, and changed_ wakes blocked reads. A handle keeps only a location and looks its
 * device up again as it works, so an unplug shows up as noDevice. Hot-plug handlers run after the
 * lock is released.
 */
#include "core/plugins/usb/FakeUSBBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// The length counts its own two bytes and goes high byte first: "AB" gives 00 04 41 42. Text of up
// to 65533 bytes fits the 16-bit length.
std::vector<std::uint8_t> FakeUSBBackend::deviceIDAnswer(std::string_view text) {
    const std::size_t n = text.size() + 2;
    std::vector<std::uint8_t> out(n);
    out[0] = static_cast<std::uint8_t>(n >> 8);
    out[1] = static_cast<std::uint8_t>(n);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

// Holds the backend by reference, so the backend must outlive every handle it opened.
class FakeUSBHandle : public USBDeviceHandle {
public:
    FakeUSBHandle(FakeUSBBackend& backend, std::uint32_t location) : backend_(backend), location_(location) {}

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length, unsigned, USBStatus* status) override {
        std::lock_guard lock(backend_.mutex_);
        auto* d = device();
        if (!d) {
            *status = USBStatus::noDevice;
            return -1;
        }
        d->controlLog.push_back({requestType, request, value, index, length});
        // Any request gets the device ID answer, cut to the length asked for: 64 of a 100-byte
        // answer when length is 64.
        const std::size_t n = std::min<std::size_t>(length, d->deviceIDAnswer.size());
        if (n) std::memcpy(data, d->deviceIDAnswer.data(), n);
        *status = USBStatus::ok;
        return static_cast<int>(n);
    }

    USBStatus bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, std::size_t* transferred,
                           unsigned timeoutMs) override {
        std::unique_lock lock(backend_.mutex_);
        *transferred = 0;
        auto* d = device();
        if (!d) return USBStatus::noDevice;
        if (canceled_) return USBStatus::canceled;
        // The top bit of an endpoint address marks the device-to-host direction.
        if (endpoint & 0x80) {
            // The wait releases the lock, and an unplug may erase the device meanwhile. So the
            // test looks it up each time, and d is fetched again afterwards instead of being
            // reused.
            const auto ready = [&] { return canceled_ || !device() || !device()->bulkIn.empty(); };
            if (timeoutMs == 0) backend_.changed_.wait(lock, ready);
            else backend_.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
            if (canceled_) return USBStatus::canceled;
            d = device();
            if (!d) return USBStatus::noDevice;
            if (d->bulkIn.empty()) return USBStatus::timeout;
            auto& step = d->bulkIn.front();
            // A failing step is used up by one read and delivers no bytes, so the next read meets
            // the step after it.
            if (step.status != USBStatus::ok) {
                const USBStatus s = step.status;
                d->bulkIn.pop_front();
                return s;
            }
            // A step longer than the request is served in pieces: 10 bytes read 4 at a time give
            // 4, 4 and 2. An empty ok step acts as a zero-length packet.
            const std::size_t n = std::min(length, step.bytes.size());
            if (n) std::memcpy(data, step.bytes.data(), n);
            step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (step.bytes.empty()) d->bulkIn.pop_front();
            *transferred = n;
            return USBStatus::ok;
        }
        if (!d->bulkOut.empty()) {
            const auto step = d->bulkOut.front();
            d->bulkOut.pop_front();
            // A scripted write can take part of the data and still fail: with partial 40 and a
            // stall, a 100-byte write records 40 bytes and returns stall. Without a step, all is
            // accepted.
            const std::size_t n = std::min(length, step.partial);
            d->written.insert(d->written.end(), data, data + n);
            *transferred = n;
            return step.status;
        }
        d->written.insert(d->written.end(), data, data + length);
        *transferred = length;
        return USBStatus::ok;
    }

    USBStatus clearHalt(std::uint8_t) override {
        std::lock_guard lock(backend_.mutex_);
        return device() ? USBStatus::ok : USBStatus::noDevice;
    }

    void cancelTransfers() override {
        {
            std::lock_guard lock(backend_.mutex_);
            // Nothing resets this, so the handle stays canceled; a new open gives a fresh one.
            canceled_ = true;
        }
        backend_.changed_.notify_all();
    }

private:
    // Call with the backend's lock held; the pointer is good only until the lock is released.
    FakeUSBDevice* device() {
        auto it = backend_.devices_.find(location_);
        return it == backend_.devices_.end() || !it->second.present ? nullptr : &it->second;
    }
    FakeUSBBackend& backend_;
    std::uint32_t location_;
    bool canceled_ = false;  // under the backend's lock
};

void FakeUSBBackend::plug(FakeUSBDevice device) {
    HotplugHandler handler;
    const USBDeviceInfo info = device.info;
    {
        std::lock_guard lock(mutex_);
        devices_[USBLocationID(info)] = std::move(device);
        // Copied under the lock but called after it, so the handler can call devices(), which
        // takes the same lock.
        handler = handler_;
    }
    if (handler && hotplug_) handler(info, true);
}

void FakeUSBBackend::unplug(std::uint32_t locationID) {
    HotplugHandler handler;
    USBDeviceInfo info;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(locationID);
        if (it == devices_.end()) return;
        // Taken before the erase, since the report needs it afterwards. An unknown location
        // reports nothing.
        info = it->second.info;
        devices_.erase(it);
        handler = handler_;
    }
    // Wakes blocked reads, which then find no device and return noDevice.
    changed_.notify_all();
    if (handler && hotplug_) handler(info, false);
}

std::vector<USBDeviceInfo> FakeUSBBackend::devices() {
    std::lock_guard lock(mutex_);
    std::vector<USBDeviceInfo> out;
    for (const auto& [_, d] : devices_) out.push_back(d.info);
    return out;
}

std::unique_ptr<USBDeviceHandle> FakeUSBBackend::open(std::uint32_t locationID, std::uint8_t, std::uint8_t) {
    std::lock_guard lock(mutex_);
    if (!devices_.contains(locationID)) return nullptr;
    return std::make_unique<FakeUSBHandle>(*this, locationID);
}

bool FakeUSBBackend::setHotplugHandler(HotplugHandler handler) {
    std::lock_guard lock(mutex_);
    // Stored even without hot-plug support, but then not called; the false result tells the caller
    // to poll.
    handler_ = std::move(handler);
    return hotplug_;
}
