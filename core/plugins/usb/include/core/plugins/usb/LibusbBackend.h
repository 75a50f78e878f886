// LibusbBackend: USBBackend on libusb-1.0, one context for the process.
#pragma once

#include <mutex>

#include "core/plugins/usb/USBBackend.h"

#include <libusb.h>

// Any thread. The hot-plug handler runs inside handleEvents(), on the thread that calls it
// (the shared discovery thread, which watches pollFds()).
class LibusbBackend : public USBBackend {
public:
    LibusbBackend();
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    // False when libusb could not start (no USB stack reachable).
    bool isUsable() const { return context_ != nullptr; }

    std::vector<USBDeviceInfo> devices() override;
    std::unique_ptr<USBDeviceHandle> open(std::uint32_t locationID, std::uint8_t interfaceNumber,
                                          std::uint8_t alternate) override;
    bool hasHotplug() const override;
    bool setHotplugHandler(HotplugHandler handler) override;
    std::vector<int> pollFds() override;
    void handleEvents() override;

    // Maps a libusb error code.
    static USBStatus statusOf(int libusbError);

private:
    static int hotplugCallback(libusb_context*, struct libusb_device*, libusb_hotplug_event event, void* self);

    libusb_context* context_ = nullptr;
    std::mutex mutex_;
    HotplugHandler handler_;
    int hotplugHandle_ = 0;
    bool hotplugRegistered_ = false;
};
