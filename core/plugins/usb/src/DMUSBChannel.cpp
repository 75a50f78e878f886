#include "core/plugins/usb/DMUSBChannel.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/modelinfo/ADMModelInfo.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/plugins/usb/DMUSBDevice.h"
#include "core/plugins/usb/USBDeviceID.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

namespace {

// The alternate setting of the model's first "USB" entry of the printer class that is not
// ignored; -1 when the model names none (or is not known).
int modelAlternate(ADMServiceInfo* record) {
    auto model = record ? record->modelInfo() : nullptr;
    auto transport = model ? model->transportInfo() : nullptr;
    if (!transport) return -1;
    for (const auto& entry : transport->ioChannelInfos(std::string(kUSBConnectionType))) {
        if (!entry || ADMTransportInfo::ignored(*entry) == "true") continue;
        if (ADMTransportInfo::usbClass(*entry) != kUSBPrinterClass) continue;
        return ADMTransportInfo::usbAlternate(*entry);
    }
    return -1;
}

}  // namespace

bool DMUSBConnectionProvider::initWithParent(const std::shared_ptr<ADMDuplexDataChannelBase>& parent, void* info,
                                             void* device) {
    if (!ADMConnectionProvider::initWithParent(parent, info, device)) return false;
    backend_ = USBBackend::shared();
    const auto record = parent->serviceInfo();
    const platform::Dictionary params = (record ? record->connectionParams() : std::nullopt).value_or(platform::Dictionary{});
    // A record made from a URI names only the serial number: the device found it.
    const auto* usbDevice = dynamic_cast<DMUSBDevice*>(static_cast<IDMDevice*>(device));
    const platform::Value* location = params.find(kUSBLocationIDParam);
    if (location && location->isNumber()) {
        location_ = static_cast<std::uint32_t>(location->toInt());
    } else if (usbDevice && usbDevice->deviceInfo()) {
        location_ = USBLocationID(*usbDevice->deviceInfo());
    } else {
        return false;
    }
    const platform::Value* number = params.find(kInterfaceNumberParam);
    const int alternate = modelAlternate(record.get());
    for (const auto& dev : backend_->devices()) {
        if (USBLocationID(dev) != location_) continue;
        std::optional<USBInterfaceInfo> fallback;
        for (const auto& itf : dev.interfaces) {
            if (itf.interfaceClass != kUSBPrinterClass || !itf.bulkOut) continue;
            if (number && number->isNumber() && number->toInt() != itf.number) continue;
            if (alternate < 0 || itf.alternate == alternate) {
                interface_ = itf;
                return true;
            }
            if (!fallback) fallback = itf;
        }
        // The device lacks the alternate the model names: its first printer-class one.
        if (fallback) {
            interface_ = *fallback;
            return true;
        }
    }
    return false;
}

std::string DMUSBConnectionProvider::channelType() { return std::string(kDMChannelTypeUSB); }

DMUSBConnectionProvider::~DMUSBConnectionProvider() {
    if (io_) {
        {
            std::lock_guard lock(io_->mutex);
            io_->stopping = true;
        }
        io_->wake.notify_all();
    }
    if (handle_) handle_->cancelTransfers();
}

DMTransportStatus DMUSBConnectionProvider::performOpen() {
    auto handle = backend_->open(location_, interface_.number, interface_.alternate);
    if (!handle) return kDMStatusNotConnected;
    handle_ = std::move(handle);
    setMaxReadPacketSize(kReadChunk);
    setMaxWritePacketSize(kWriteChunk);
    io_ = std::make_shared<IOState>();
    const std::weak_ptr<DMUSBConnectionProvider> weak =
        std::static_pointer_cast<DMUSBConnectionProvider>(shared_from_this());
    try {
        std::thread(&DMUSBConnectionProvider::serve, weak, io_, true).detach();
        std::thread(&DMUSBConnectionProvider::serve, weak, io_, false).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(io_->mutex);
            io_->stopping = true;
        }
        io_->wake.notify_all();
        io_.reset();
        handle_.reset();
        return kDMStatusNotProvided;
    }
    open_.store(true, std::memory_order_release);
    return kDMStatusSuccess;
}

DMTransportStatus DMUSBConnectionProvider::performClose() {
    if (io_) {
        {
            std::lock_guard lock(io_->mutex);
            io_->stopping = true;
        }
        io_->wake.notify_all();
        io_.reset();
    }
    if (handle_) handle_->cancelTransfers();
    // Nobody serves the tickets any more: their callers hear -25 now.
    endServedTicketsLocked(kDMStatusNotConnected);
    open_.store(false, std::memory_order_release);
    handle_.reset();
    return kDMStatusSuccess;
}

// Inline transfers never happen with a private I/O thread; served there all the same.
DMTransportStatus DMUSBConnectionProvider::performRead() { return transfer(readTicket(), true); }
DMTransportStatus DMUSBConnectionProvider::performWrite() { return transfer(writeTicket(), false); }

void DMUSBConnectionProvider::didArmTicket(ADMConnectionProviderAsyncTicket* ticket) {
    if (!io_) return;
    {
        std::lock_guard lock(io_->mutex);
        ++io_->arms[ticket == readTicket() ? 1 : 0];
    }
    io_->wake.notify_all();
}

// The I/O thread of one direction: waits for an armed ticket, serves it, until the opening
// it was made for is closed. It keeps the provider only while it serves.
void DMUSBConnectionProvider::serve(std::weak_ptr<DMUSBConnectionProvider> weak, std::shared_ptr<IOState> state,
                                    bool isRead) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || state->arms[isRead] != seen; });
            if (state->stopping) return;
            seen = state->arms[isRead];
        }
        auto self = weak.lock();
        if (!self) return;
        auto* ticket = isRead ? self->readTicket() : self->writeTicket();
        const DMTransportStatus status = self->transfer(ticket, isRead);
        if (status != kDMStatusInProgress) self->notifyParentOnTicket(ticket, status);
    }
}

namespace {

using Signal = ADMConnectionProviderAsyncTicket::Signal;

}  // namespace

// Runs the armed ticket to its end; kDMStatusInProgress when it was ended elsewhere (a close)
// or, asynchronous, by the report of its last bytes. Works through a buffer of its own and
// touches the ticket only under the lock, so a close that resets the ticket (and frees the
// buffer of an asynchronous read) never meets a transfer writing into it.
DMTransportStatus DMUSBConnectionProvider::transfer(ADMConnectionProviderAsyncTicket* ticket, bool isRead) {
    std::shared_ptr<USBDeviceHandle> handle;
    std::uint64_t serial;
    bool async;
    {
        std::lock_guard guard(*this);
        if (ticket->isIdle()) return kDMStatusInProgress;
        handle = handle_;
        serial = ticket->serial;
        async = ticket->signal == Signal::None;
    }
    if (!handle) return kDMStatusNotConnected;
    const auto mine = [&] { return ticket->serial == serial && !ticket->isIdle() && ticket->signal != Signal::NoWaiter; };
    const std::uint8_t endpoint = isRead ? interface_.bulkIn : interface_.bulkOut;
    if (!endpoint) return kDMStatusNotConnected;
    const std::uint64_t packet = std::max<std::uint64_t>(interface_.maxPacketSize, 1);
    const std::uint64_t chunkLimit = isRead ? kReadChunk : kWriteChunk;
    std::vector<std::uint8_t> buffer(chunkLimit);
    auto parent = this->parent();
    for (;;) {
        std::uint64_t want;
        unsigned timeoutMs = 0;
        std::int32_t arg;
        {
            std::lock_guard guard(*this);
            if (!mine()) return kDMStatusInProgress;
            if (ticket->offset >= ticket->size) return kDMStatusSuccess;
            if (ticket->timeout >= 0) {
                const std::int64_t left = std::int64_t{ticket->timeout} - ticket->elapsedTime();
                if (left <= 0) return kDMStatusTimedOut;
                timeoutMs = static_cast<unsigned>(std::max<std::int64_t>(1, left / 1000));
            }
            want = std::min(ticket->size - ticket->offset, chunkLimit);
            arg = ticket->arg;
            if (!isRead) std::memcpy(buffer.data(), ticket->data + ticket->offset, want);
        }
        if (parent && (isRead ? parent->shouldCancelRead() : parent->shouldCancelWrite())) return kDMStatusNotConnected;
        // Reads ask for whole packets so the device never overruns the buffer.
        if (isRead && want >= packet) want -= want % packet;
        std::size_t moved = 0;
        const USBStatus status = handle->bulkTransfer(endpoint, buffer.data(), want, &moved, timeoutMs);
        {
            std::lock_guard guard(*this);
            if (!mine()) return kDMStatusInProgress;
            moved = std::min<std::uint64_t>(moved, ticket->size - ticket->offset);
            if (isRead && moved) std::memcpy(ticket->data + ticket->offset, buffer.data(), moved);
            ticket->offset += moved;
        }
        switch (status) {
        case USBStatus::ok: break;
        case USBStatus::timeout: return kDMStatusTimedOut;
        case USBStatus::stall:
            handle->clearHalt(endpoint);
            return kDMStatusPlugInKeepsOpen;
        case USBStatus::noDevice:
        case USBStatus::canceled:
        case USBStatus::error: return kDMStatusNotConnected;
        }
        // A zero-length packet is no data: keep waiting within the time left.
        if (moved == 0) continue;
        if (async) {
            notifyParentOnTicket(ticket, kDMStatusSuccess);  // progress, or the end at its size
            continue;
        }
        if (isRead && arg == 0) return kDMStatusSuccess;
    }
}

bool DMUSBDataChannel::initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) {
    if (channelName != kDMPrintChannelName) return false;
    return ADMDuplexDataChannelBase::initWithServiceInfo(std::move(serviceInfo), channelName);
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
