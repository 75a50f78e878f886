// The USB print channel: bulk transfers on the printer-class interface of the record's device.
#pragma once

#include <atomic>
#include <memory>

#include "core/channels/ADMConnectionProvider.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/plugins/usb/USBBackend.h"

// Contract: as ADMConnectionProvider. Transfers run inline on the caller's thread in bulk
// chunks (64 KiB written, 16 KiB read per transfer), with the time left and the channel's
// cancel question between chunks. A time-out ends with -14 and the bytes moved; a stall
// clears the halt and ends with -200 (the connection stays open); a device gone ends with
// -25. isOpen stays true after an unplug until performClose has run, so close still posts
// its notice and the channels tracker's count comes back down.
class DMUSBConnectionProvider : public ADMConnectionProvider {
public:
    static constexpr std::uint64_t kWriteChunk = 64 * 1024;
    static constexpr std::uint64_t kReadChunk = 16 * 1024;

    bool initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info, void* device) override;
    std::string channelType() override;
    bool isOpen() override { return open_.load(std::memory_order_acquire); }
    DMTransportStatus performOpen() override;
    DMTransportStatus performClose() override;
    DMTransportStatus performRead() override;
    DMTransportStatus performWrite() override;

private:
    DMTransportStatus transfer(ADMConnectionProviderAsyncTicket* ticket, bool isRead);

    std::shared_ptr<USBBackend> backend_;
    std::uint32_t location_ = 0;
    USBInterfaceInfo interface_;
    std::shared_ptr<USBDeviceHandle> handle_;
    std::atomic<bool> open_{false};
};

class DMUSBDataChannel : public ADMDuplexDataChannelBase {
public:
    std::int32_t createAndOpenProviderWithTimeout(double seconds) override;
};
