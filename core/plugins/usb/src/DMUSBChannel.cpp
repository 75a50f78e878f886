#include "core/plugins/usb/DMUSBChannel.h"

#include <algorithm>

#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

bool DMUSBConnectionProvider::initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info,
                                             void* device) {
    if (!ADMConnectionProvider::initWithParent(parent, info, device)) return false;
    backend_ = USBBackend::shared();
    const auto record = parent->serviceInfo();
    const auto params = record ? record->connectionParams() : std::nullopt;
    if (!params) return false;
    const platform::Value* location = params->find(kUSBLocationIDParam);
    if (!location || !location->isNumber()) return false;
    location_ = static_cast<std::uint32_t>(location->toInt());
    const platform::Value* number = params->find(kInterfaceNumberParam);
    for (const auto& dev : backend_->devices()) {
        if (USBLocationID(dev) != location_) continue;
        for (const auto& itf : dev.interfaces) {
            if (itf.interfaceClass != kUSBPrinterClass || !itf.bulkOut) continue;
            if (number && number->isNumber() && number->toInt() != itf.number) continue;
            interface_ = itf;
            return true;
        }
    }
    return false;
}

std::string DMUSBConnectionProvider::channelType() { return std::string(kDMChannelTypeUSB); }

DMTransportStatus DMUSBConnectionProvider::performOpen() {
    auto handle = backend_->open(location_, interface_.number, interface_.alternate);
    if (!handle) return kDMStatusNotConnected;
    handle_ = std::move(handle);
    setMaxReadPacketSize(kReadChunk);
    setMaxWritePacketSize(kWriteChunk);
    open_.store(true, std::memory_order_release);
    return kDMStatusSuccess;
}

DMTransportStatus DMUSBConnectionProvider::performClose() {
    open_.store(false, std::memory_order_release);
    handle_.reset();
    return kDMStatusSuccess;
}

DMTransportStatus DMUSBConnectionProvider::performRead() { return transfer(readTicket(), true); }
DMTransportStatus DMUSBConnectionProvider::performWrite() { return transfer(writeTicket(), false); }

// On the caller's thread without the channel lock: works on a copy of the armed ticket and
// stores the progress under the lock, so a close racing the transfer never sees a torn one.
DMTransportStatus DMUSBConnectionProvider::transfer(ADMConnectionProviderAsyncTicket* ticket, bool isRead) {
    std::shared_ptr<USBDeviceHandle> handle;
    ADMConnectionProviderAsyncTicket armed;
    std::uint64_t serial;
    {
        std::lock_guard guard(*this);
        handle = handle_;
        armed.data = ticket->data;
        armed.size = ticket->size;
        armed.arg = ticket->arg;
        armed.timeout = ticket->timeout;
        armed.start = ticket->start;
        serial = ticket->serial;
    }
    if (!handle) return kDMStatusNotConnected;
    const auto store = [&] {
        std::lock_guard guard(*this);
        if (ticket->serial == serial && !ticket->isIdle()) ticket->offset = armed.offset;
    };
    const std::uint8_t endpoint = isRead ? interface_.bulkIn : interface_.bulkOut;
    if (!endpoint) return kDMStatusNotConnected;
    const std::uint64_t packet = std::max<std::uint64_t>(interface_.maxPacketSize, 1);
    const std::uint64_t chunkLimit = isRead ? kReadChunk : kWriteChunk;
    auto parent = this->parent();
    while (armed.offset < armed.size) {
        unsigned timeoutMs = 0;
        if (armed.timeout >= 0) {
            const std::int64_t left = std::int64_t{armed.timeout} - DMElapsedMicroseconds(armed.start);
            if (left <= 0) return kDMStatusTimedOut;
            timeoutMs = static_cast<unsigned>(std::max<std::int64_t>(1, left / 1000));
        }
        if (parent && (isRead ? parent->shouldCancelRead() : parent->shouldCancelWrite())) return kDMStatusNotConnected;
        std::uint64_t want = std::min(armed.size - armed.offset, chunkLimit);
        // Reads ask for whole packets so the device never overruns the buffer.
        if (isRead && want >= packet) want -= want % packet;
        std::size_t moved = 0;
        const USBStatus status = handle->bulkTransfer(endpoint, armed.data + armed.offset, want, &moved, timeoutMs);
        armed.offset += moved;
        store();
        switch (status) {
        case USBStatus::ok: break;
        case USBStatus::timeout: return kDMStatusTimedOut;
        case USBStatus::stall:
            handle->clearHalt(endpoint);
            return kDMStatusPlugInKeepsOpen;
        case USBStatus::noDevice:
        case USBStatus::error: return kDMStatusNotConnected;
        }
        // A zero-length packet is no data: keep waiting within the time left.
        if (isRead && moved > 0 && armed.arg == 0) return kDMStatusSuccess;
    }
    return kDMStatusSuccess;
}

std::int32_t DMUSBDataChannel::createAndOpenProviderWithTimeout(double) {
    const auto record = serviceInfo();
    auto* core = dynamic_cast<IDMCoreServiceInfo*>(record.get());
    const auto device = core ? core->device() : nullptr;
    auto provider = ADMConnectionProvider::createWithParent<DMUSBConnectionProvider>(
        std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this()), record.get(), device.get());
    if (!provider) return -1;
    setProvider(provider);
    return provider->open();
}
