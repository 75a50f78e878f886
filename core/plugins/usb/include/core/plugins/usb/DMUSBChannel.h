// The USB print channel: bulk transfers on the printer-class interface of the record's device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/channels/ADMConnectionProvider.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/plugins/usb/USBBackend.h"

// Contract: as ADMConnectionProvider, with a private I/O thread per direction (made at each
// open, ended by the close) that serves every transfer, synchronous ones handed over.
// Transfers move bulk chunks (64 KiB written, 16 KiB read per transfer) through a buffer of
// the thread's own, with the time left and the channel's cancel question between chunks.
// A time-out ends with -14 and the bytes moved; a stall clears the halt and ends with -200
// (the connection stays open); a device gone ends with -25. Zero-length packets are no data.
// isOpen stays true after an unplug until performClose has run, so close still posts its
// notice and the channels tracker's count comes back down. performClose cancels the
// transfers under way and ends the waiting callers with -25.
class DMUSBConnectionProvider : public ADMConnectionProvider {
public:
    static constexpr std::uint64_t kWriteChunk = 64 * 1024;
    static constexpr std::uint64_t kReadChunk = 16 * 1024;

    ~DMUSBConnectionProvider() override;
    bool initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info, void* device) override;
    std::string channelType() override;
    bool hasPrivateAsyncThread() override { return true; }
    bool isOpen() override { return open_.load(std::memory_order_acquire); }
    DMTransportStatus performOpen() override;
    DMTransportStatus performClose() override;
    DMTransportStatus performRead() override;
    DMTransportStatus performWrite() override;
    // The interface and alternate setting the channel works on.
    const USBInterfaceInfo& interfaceInfo() const { return interface_; }

protected:
    void didArmTicket(ADMConnectionProviderAsyncTicket* ticket) override;

private:
    // What the I/O threads of one opening share; they hold it, not the provider.
    struct IOState {
        std::mutex mutex;
        std::condition_variable wake;
        std::uint64_t arms[2] = {0, 0};  // [0] writes, [1] reads
        bool stopping = false;
    };
    static void serve(std::weak_ptr<DMUSBConnectionProvider> weak, std::shared_ptr<IOState> state, bool isRead);
    DMTransportStatus transfer(ADMConnectionProviderAsyncTicket* ticket, bool isRead);

    std::shared_ptr<USBBackend> backend_;
    std::uint32_t location_ = 0;
    USBInterfaceInfo interface_;
    std::shared_ptr<USBDeviceHandle> handle_;
    std::shared_ptr<IOState> io_;  // under the provider lock
    std::atomic<bool> open_{false};
};

class DMUSBDataChannel : public ADMDuplexDataChannelBase {
public:
    // Only "Print" is served over USB.
    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override;
    std::int32_t createAndOpenProviderWithTimeout(double seconds) override;
};
