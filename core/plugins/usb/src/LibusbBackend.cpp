/*
 * Lists USB devices through libusb, opens an interface for control and bulk transfers, and reports
 * hotplug events. devices() turns list entries into plain values through describe(). open() walks
 * a new list, matches the location packed by USBLocationID, claims the interface and returns a
 * LibusbHandle that releases it when destroyed. Handles borrow the backend's context, so the
 * backend must outlive them. If libusb fails to start, context_ stays null and the calls that need
 * it answer empty, null or false, or do nothing. Hotplug callbacks run while a thread handles
 * events, for example in handleEvents or in bulkTransfer's loop.
 */
#include "core/plugins/usb/LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Copies what it reads into plain values, so the result holds no libusb reference. Only a failed
// device descriptor gives nullopt; an unreadable configuration is skipped and an unreadable serial
// number stays empty.
std::optional<USBDeviceInfo> describe(libusb_device* dev) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) return std::nullopt;
    USBDeviceInfo info;
    info.bus = libusb_get_bus_number(dev);
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    // Zero (no ports, as for a root hub) or a negative error code leaves the path empty.
    if (n > 0) info.portPath.assign(ports, ports + n);
    info.vendorID = desc.idVendor;
    info.productID = desc.idProduct;
    for (std::uint8_t c = 0; c < desc.bNumConfigurations; ++c) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(dev, c, &config) != LIBUSB_SUCCESS) continue;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& itf = config->interface[i];
            // Alternate settings of one interface can have different endpoints, so each gets an
            // entry of its own; open() takes the alternate to select.
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                USBInterfaceInfo out;
                out.configIndex = c;
                out.number = alt.bInterfaceNumber;
                out.alternate = alt.bAlternateSetting;
                out.interfaceClass = alt.bInterfaceClass;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    // The transfer type fills only part of bmAttributes, hence the mask before the
                    // comparison.
                    if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                    if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                        // The first bulk endpoint of a direction wins. The address keeps its
                        // direction bit, so an IN endpoint 1 is stored as 0x81.
                        if (!out.bulkIn) out.bulkIn = ep.bEndpointAddress;
                    } else if (!out.bulkOut) {
                        out.bulkOut = ep.bEndpointAddress;
                    }
                    if (ep.wMaxPacketSize) out.maxPacketSize = ep.wMaxPacketSize;
                }
                info.interfaces.push_back(out);
            }
        }
        libusb_free_config_descriptor(config);
    }
    // Index 0 means the device has no serial string. Reading one needs an open handle, which the
    // system may refuse; the device is listed all the same.
    if (desc.iSerialNumber) {
        libusb_device_handle* h = nullptr;
        if (libusb_open(dev, &h) == LIBUSB_SUCCESS) {
            unsigned char buf[256];
            const int len = libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, buf, sizeof buf);
            if (len > 0) info.serialNumber.assign(reinterpret_cast<char*>(buf), static_cast<std::size_t>(len));
            libusb_close(h);
        }
    }
    return info;
}

// Owns an open device handle with one claimed interface. Build it only after the claim has
// succeeded, as the destructor releases the interface without a check.
class LibusbHandle : public USBDeviceHandle {
public:
    LibusbHandle(libusb_context* context, libusb_device_handle* h, int interfaceNumber)
        : context_(context), handle_(h), interface_(interfaceNumber) {}
    ~LibusbHandle() override {
        // The release needs the handle still open, so it comes before the close.
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }
    // A copy would release and close the same handle a second time.
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    // Blocks until the transfer ends or times out. Returns the bytes moved, or -1 with the reason
    // in *status, which is written either way and so must not be null.
    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length, unsigned timeoutMs, USBStatus* status) override {
        const int r = libusb_control_transfer(handle_, requestType, request, value, index, data, length, timeoutMs);
        *status = r < 0 ? LibusbBackend::statusOf(r) : USBStatus::ok;
        return r < 0 ? -1 : r;
    }

    // On libusb's asynchronous API, so a close can cancel a transfer under way; the calling
    // thread handles the context's events until its own transfer completes.
    USBStatus bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, std::size_t* transferred,
                           unsigned timeoutMs) override {
        *transferred = 0;
        // libusb takes the length as an int. A longer request is cut, and the caller learns of it
        // from the count in *transferred.
        if (length > static_cast<std::size_t>(INT32_MAX)) length = INT32_MAX;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return USBStatus::error;
        // libusb sets this stack variable through the callback, so once the transfer is submitted
        // the function must not return before it has completed.
        int completed = 0;
        libusb_fill_bulk_transfer(t, handle_, endpoint, data, static_cast<int>(length), &LibusbHandle::didComplete,
                                  &completed, timeoutMs);
        {
            // The check, the submit and the entry in inFlight_ are one step under the lock.
            // Otherwise cancelTransfers could run in between, miss this transfer and leave it
            // waiting for its time-out.
            std::lock_guard lock(inFlightLock_);
            if (canceled_) {
                libusb_free_transfer(t);
                return USBStatus::canceled;
            }
            const int r = libusb_submit_transfer(t);
            if (r != LIBUSB_SUCCESS) {
                libusb_free_transfer(t);
                return LibusbBackend::statusOf(r);
            }
            inFlight_.push_back(t);
        }
        while (!completed) {
            // Another thread handling events may complete this transfer. Passing &completed lets
            // libusb check the flag before it waits, so this thread does not sleep for an event
            // that has already been handled.
            const int r = libusb_handle_events_completed(context_, &completed);
            // An interrupted wait is simply repeated. After another error libusb still owns the
            // transfer, so it is cancelled and the loop runs on until the callback has come.
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(t);  // completes as cancelled
        }
        {
            // Taken off the list before it is freed below, so cancelTransfers, which walks the
            // list under the same lock, cannot reach a freed transfer.
            std::lock_guard lock(inFlightLock_);
            inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), t));
        }
        *transferred = t->actual_length > 0 ? static_cast<std::size_t>(t->actual_length) : 0;
        // The count above is reported whatever the status: a time-out after 300 bytes gives
        // timeout with *transferred at 300.
        USBStatus status;
        switch (t->status) {
        case LIBUSB_TRANSFER_COMPLETED: status = USBStatus::ok; break;
        case LIBUSB_TRANSFER_TIMED_OUT: status = USBStatus::timeout; break;
        case LIBUSB_TRANSFER_STALL: status = USBStatus::stall; break;
        case LIBUSB_TRANSFER_NO_DEVICE: status = USBStatus::noDevice; break;
        case LIBUSB_TRANSFER_CANCELLED: status = USBStatus::canceled; break;
        default: status = USBStatus::error; break;
        }
        libusb_free_transfer(t);
        return status;
    }

    // Ends the bulk transfers under way and refuses later ones: canceled_ is not reset, so further
    // bulk transfers need a new handle. A cancel is only a request; the waiting bulkTransfer calls
    // return once their own completion arrives.
    void cancelTransfers() override {
        std::lock_guard lock(inFlightLock_);
        canceled_ = true;
        for (libusb_transfer* t : inFlight_) libusb_cancel_transfer(t);
    }

    // A stalled bulk endpoint stays halted until this request clears it.
    USBStatus clearHalt(std::uint8_t endpoint) override {
        const int r = libusb_clear_halt(handle_, endpoint);
        return r == LIBUSB_SUCCESS ? USBStatus::ok : LibusbBackend::statusOf(r);
    }

private:
    // Runs on whichever thread is handling events. It takes no lock, so it cannot block against
    // cancelTransfers.
    static void LIBUSB_CALL didComplete(libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }

    libusb_context* context_;
    libusb_device_handle* handle_;
    int interface_;
    std::mutex inFlightLock_;  // guards inFlight_ and canceled_
    // Holds a transfer until its bulkTransfer call removes it, which can be shortly after it has
    // completed.
    std::vector<libusb_transfer*> inFlight_;
    bool canceled_ = false;
};

}  // namespace

LibusbBackend::LibusbBackend() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) context_ = nullptr;
}

LibusbBackend::~LibusbBackend() {
    if (!context_) return;
    // The registration carries a pointer to this object, so it goes before the context does.
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
    libusb_exit(context_);
}

// Maps libusb's return codes; the outcome of a finished bulk transfer is mapped in bulkTransfer
// from the transfer's own status. Codes without a counterpart become error.
USBStatus LibusbBackend::statusOf(int e) {
    switch (e) {
    case LIBUSB_SUCCESS: return USBStatus::ok;
    case LIBUSB_ERROR_TIMEOUT: return USBStatus::timeout;
    case LIBUSB_ERROR_PIPE: return USBStatus::stall;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return USBStatus::noDevice;
    default: return USBStatus::error;
    }
}

std::vector<USBDeviceInfo> LibusbBackend::devices() {
    std::vector<USBDeviceInfo> out;
    if (!context_) return out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    // A negative count is an error code: the loop does not run and the result is empty.
    for (ssize_t i = 0; i < n; ++i)
        if (auto info = describe(list[i])) out.push_back(std::move(*info));
    // The 1 also drops the list's references to the devices, which is fine because describe() has
    // copied its values.
    if (list) libusb_free_device_list(list, 1);
    return out;
}

// Returns null at the first step that fails, after undoing the steps before it.
std::unique_ptr<USBDeviceHandle> LibusbBackend::open(std::uint32_t locationID, std::uint8_t interfaceNumber,
                                                     std::uint8_t alternate) {
    if (!context_) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    libusb_device_handle* handle = nullptr;
    // The first match that opens ends the search; a match that fails to open leaves handle null
    // and the search goes on.
    for (ssize_t i = 0; i < n && !handle; ++i) {
        USBDeviceInfo info;
        info.bus = libusb_get_bus_number(list[i]);
        std::uint8_t ports[8];
        const int np = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (np > 0) info.portPath.assign(ports, ports + np);
        if (USBLocationID(info) != locationID) continue;
        if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS) handle = nullptr;
    }
    // An open handle keeps its own reference to the device, so the list can go.
    if (list) libusb_free_device_list(list, 1);
    if (!handle) return nullptr;
    // Must come before the claim: the claim then detaches a kernel driver bound to the interface,
    // and the release attaches it again. Platforms without this feature answer with an error,
    // which does not stop the opening.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, interfaceNumber) != LIBUSB_SUCCESS) {
        libusb_close(handle);
        return nullptr;
    }
    // Selecting an alternate setting needs the claimed interface, so a failure here has both the
    // claim and the handle to undo.
    if (alternate != 0 && libusb_set_interface_alt_setting(handle, interfaceNumber, alternate) != LIBUSB_SUCCESS) {
        libusb_release_interface(handle, interfaceNumber);
        libusb_close(handle);
        return nullptr;
    }
    return std::make_unique<LibusbHandle>(context_, handle, interfaceNumber);
}

bool LibusbBackend::hasHotplug() const {
    return context_ && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG);
}

int LibusbBackend::hotplugCallback(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    auto* backend = static_cast<LibusbBackend*>(self);
    HotplugHandler handler;
    {
        // The handler is copied under the lock and called without it, so a handler that calls
        // setHotplugHandler does not wait for a lock its own thread holds.
        std::lock_guard lock(backend->mutex_);
        handler = backend->handler_;
    }
    if (!handler) return 0;
    // libusb allows no synchronous transfer inside this callback (a string descriptor read
    // is one), so the report carries the identity from descriptors and the location only.
    USBDeviceInfo info;
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) == LIBUSB_SUCCESS) {
        info.vendorID = desc.idVendor;
        info.productID = desc.idProduct;
    }
    // Bus and ports are also known for a device that has left, so USBLocationID gives the same
    // value for its arrival and its departure.
    info.bus = libusb_get_bus_number(dev);
    std::uint8_t ports[8];
    const int np = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (np > 0) info.portPath.assign(ports, ports + np);
    handler(info, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // Any other value would make libusb remove the registration.
    return 0;
}

// Registers with libusb once; later calls only swap the handler, and an empty one silences the
// reports. A failed registration returns false and is tried again on the next call.
bool LibusbBackend::setHotplugHandler(HotplugHandler handler) {
    if (!hasHotplug()) return false;
    {
        // Stored before the registration, so the first event already finds it.
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    if (!hotplugRegistered_) {
        // Without the enumerate flag, devices already attached are not reported; devices() lists
        // those.
        const int r = libusb_hotplug_register_callback(
            context_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &LibusbBackend::hotplugCallback, this, &hotplugHandle_);
        hotplugRegistered_ = r == LIBUSB_SUCCESS;
    }
    return hotplugRegistered_;
}

std::vector<int> LibusbBackend::pollFds() {
    std::vector<int> out;
    if (!context_) return out;
    const libusb_pollfd** fds = libusb_get_pollfds(context_);
    // The array ends with a null entry, and is itself null when libusb cannot supply descriptors.
    for (const libusb_pollfd** p = fds; p && *p; ++p) out.push_back((*p)->fd);
    libusb_free_pollfds(fds);
    return out;
}

void LibusbBackend::handleEvents() {
    if (!context_) return;
    // A zero time-out handles what is pending and returns without waiting.
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(context_, &zero, nullptr);
}
