// The udev scanner browser: USB devices that udev's rules mark as scanners.
#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "agent/devices/QzScannerBrowser.h"
#include "core/plugins/usb/USBBackend.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

namespace {

using Log = QzDeviceMonitor_ActivityLogger;

// libudev answers null for a property or attribute the device does not have; here that becomes an
// empty view, so callers compare without a null check. The view borrows udev's own string and must
// not outlive the reference to the device.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A USB interface of the still-image class, in udev's ":ccsspp:ccsspp:" list.
bool listsStillImageInterface(std::string_view interfaces) {
    // Each colon followed by "06" starts a match, which the colon after the six digits confirms.
    // In ":080650:060101:" the colon at 0 is followed by 08, the one at 7 by 06, and position 14
    // is a colon again, so the answer is true. An empty list never enters the loop.
    for (std::size_t i = 0; i + 3 <= interfaces.size(); ++i)
        if (interfaces[i] == ':' && interfaces.compare(i + 1, 2, "06") == 0 &&
            (i + 7 > interfaces.size() || interfaces[i + 7] == ':'))
            return true;
    return false;
}

// A USB device and each of its interfaces are separate entries in udev's usb subsystem. Taking
// whole devices alone keeps a scanner with several interfaces to one entry.
bool isScanner(udev_device* dev) {
    if (text(udev_device_get_devtype(dev)) != "usb_device") return false;
    // The scanner library's udev rules mark every device it drives, also those whose
    // scanner interface is vendor-specific.
    if (text(udev_device_get_property_value(dev, "libsane_matched")) == "yes") return true;
    return listsStillImageInterface(text(udev_device_get_property_value(dev, "ID_USB_INTERFACES")));
}

// The whole text has to be a number. from_chars stops quietly at the first character it can't use,
// so the end check is what turns down "1a"; the error code covers values too large for the type.
template <class Int>
bool parseNumber(std::string_view s, Int& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Bus number and port path as libusb reports them, from sysfs's "busnum" and "devpath"
// ("1.4": port 4 of the hub on root port 1). Root hubs ("0") and malformed values give none.
std::optional<USBDeviceInfo> usbPosition(udev_device* dev) {
    USBDeviceInfo info;
    unsigned bus = 0;
    // The range check comes before the narrowing below, where 256 would wrap to 0.
    if (!parseNumber(text(udev_device_get_sysattr_value(dev, "busnum")), bus) || bus == 0 || bus > 255)
        return std::nullopt;
    info.bus = static_cast<std::uint8_t>(bus);
    std::string_view path = text(udev_device_get_sysattr_value(dev, "devpath"));
    // "1.4" yields 1, drops "1.", then yields 4 and ends because no dot is left, giving the path
    // {1, 4}.
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        unsigned port = 0;
        if (!parseNumber(path.substr(0, dot), port) || port == 0 || port > 255) return std::nullopt;
        info.portPath.push_back(static_cast<std::uint8_t>(port));
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
        // A trailing dot, as in "1.", would otherwise end the loop looking like a complete path.
        if (path.empty()) return std::nullopt;
    }
    // A device without a "devpath" skips the loop and ends here.
    if (info.portPath.empty()) return std::nullopt;
    return info;
}

// The syspath serves as the key by which add() and receive() recognise a device. A device without
// a usable position is still reported, with its location left unset. The strings are copied, so
// the result outlives the udev device.
QzScanner scannerOf(udev_device* dev) {
    QzScanner s;
    s.identifier = text(udev_device_get_syspath(dev));
    if (auto position = usbPosition(dev)) s.usbLocationID = static_cast<std::int64_t>(USBLocationID(*position));
    std::string_view model = text(udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE"));
    if (model.empty()) model = text(udev_device_get_property_value(dev, "ID_MODEL"));
    s.name = model.empty() ? s.identifier : std::string(model);
    return s;
}

// Browses in two ways at once: a listing made at start and a udev monitor for later changes, both
// feeding one device list. No lock guards the state; the queued listing and the monitor's callback
// both run on the main run loop. Those callbacks hold the browser weakly, so it has to be owned by
// a shared_ptr for them to reach it.
class QzUdevScannerBrowser final : public QzScannerBrowser,
                                   public std::enable_shared_from_this<QzUdevScannerBrowser> {
public:
    explicit QzUdevScannerBrowser(std::uint32_t mask) : mask_(mask) {}
    ~QzUdevScannerBrowser() override { stop(); }
    QzUdevScannerBrowser(const QzUdevScannerBrowser&) = delete;
    QzUdevScannerBrowser& operator=(const QzUdevScannerBrowser&) = delete;

    void setDelegate(std::weak_ptr<QzScannerBrowserDelegate> delegate) override { delegate_ = std::move(delegate); }

    void start() override {
        if (browsing_) return;
        // Set before the mask and udev are checked, so isBrowsing() is true even when nothing can
        // be found, and stop() has to cope with null handles.
        browsing_ = true;
        ++generation_;
        // Every bit of the constant must be present in the mask; a partial overlap lists nothing.
        if ((mask_ & kQzScannerBrowserLocalScanners) != kQzScannerBrowserLocalScanners) return;
        udev_ = udev_new();
        if (!udev_) {
            Log::WriteToLog("Scanner browser: udev is not available");
            return;
        }
        // The monitor goes up before the listing, so no plug between the two is missed;
        // duplicates are dropped by identifier.
        openMonitor();
        std::vector<QzScanner> found;
        if (udev_enumerate* e = udev_enumerate_new(udev_)) {
            udev_enumerate_add_match_subsystem(e, "usb");
            udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
            udev_enumerate_scan_devices(e);
            // The entries belong to the enumeration, which is therefore released only after the
            // loop. A device unplugged since the scan can no longer be opened and is skipped.
            for (udev_list_entry* it = udev_enumerate_get_list_entry(e); it; it = udev_list_entry_get_next(it)) {
                udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(it));
                if (!dev) continue;
                if (isScanner(dev)) found.push_back(scannerOf(dev));
                udev_device_unref(dev);
            }
            udev_enumerate_unref(e);
        }
        // Reported from the run loop, never from inside start().
        std::weak_ptr<QzUdevScannerBrowser> weak = weak_from_this();
        // The generation is copied into the closure. If start() made it 1 and a stop and restart
        // raise it to 3 before the closure runs, the old listing is dropped although the browser
        // is browsing again.
        platform::RunLoop::main()->perform([weak, found = std::move(found), generation = generation_] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation || !self->browsing_) return;
            for (std::size_t i = 0; i < found.size(); ++i) {
                // Checked again for each scanner, because the delegate called from add() may have
                // stopped the browser.
                if (self->generation_ != generation || !self->browsing_) return;
                self->add(found[i], i + 1 < found.size());
            }
        });
    }

    // The list is emptied without telling the delegate of any removal. The run loop source goes
    // first, since it watches a descriptor that releasing the monitor closes.
    void stop() override {
        if (!browsing_) return;
        browsing_ = false;
        ++generation_;
        if (source_) {
            source_->invalidate();
            source_.reset();
        }
        if (monitor_) udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        if (udev_) udev_unref(udev_);
        udev_ = nullptr;
        devices_.clear();
    }

    bool isBrowsing() const override { return browsing_; }
    std::vector<QzScanner> devices() const override { return devices_; }

private:
    void openMonitor() {
        // Events from the "udev" group arrive after the rules have run, so the properties
        // isScanner() reads are already set. The filter is installed before receiving is enabled,
        // which keeps other events out of the queue.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            Log::WriteToLog("Scanner browser: no udev monitor; scanners plugged in later are not seen");
            if (monitor_) udev_monitor_unref(monitor_);
            monitor_ = nullptr;
            return;
        }
        std::weak_ptr<QzUdevScannerBrowser> weak = weak_from_this();
        source_ = platform::FdSource::create(udev_monitor_get_fd(monitor_), platform::FdSource::kReadable,
                                             [weak](int, std::uint32_t) {
                                                 if (auto self = weak.lock()) self->receive();
                                             });
        if (source_) platform::RunLoop::main()->addSource(source_, platform::kCommonRunLoopModes);
    }

    void receive() {
        if (!monitor_) return;
        // One event per readable pass; the descriptor stays readable while more wait.
        udev_device* dev = udev_monitor_receive_device(monitor_);
        if (!dev) return;
        // Both views point into the event's device, which is why it is released only at the very
        // end.
        const std::string_view action = text(udev_device_get_action(dev));
        const std::string_view syspath = text(udev_device_get_syspath(dev));
        auto listed = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const QzScanner& s) { return s.identifier == syspath; });
        // A removal is matched by path alone, as the attributes of an unplugged device can no
        // longer be relied on. Any other action may add a scanner that is not listed yet.
        if (action == "remove") {
            if (listed != devices_.end()) {
                // Copied because erasing invalidates the iterator. The delegate is called when the
                // list no longer holds the device.
                QzScanner gone = *listed;
                devices_.erase(listed);
                if (auto d = delegate_.lock()) d->deviceBrowserDidRemoveDevice(*this, gone, false);
            }
        } else if (listed == devices_.end() && isScanner(dev)) {
            add(scannerOf(dev), false);
        }
        udev_device_unref(dev);
    }

    void add(const QzScanner& scanner, bool moreComing) {
        if (std::any_of(devices_.begin(), devices_.end(),
                        [&](const QzScanner& s) { return s.identifier == scanner.identifier; }))
            return;
        // Stored before the delegate is told, so devices() already includes it during the call.
        // The delegate gets the caller's object and not the stored one, which a stop() from inside
        // the call would destroy.
        devices_.push_back(scanner);
        if (auto d = delegate_.lock()) d->deviceBrowserDidAddDevice(*this, scanner, moreComing);
    }

    const std::uint32_t mask_;
    std::weak_ptr<QzScannerBrowserDelegate> delegate_;
    bool browsing_ = false;
    std::uint64_t generation_ = 0;  // a stop or restart voids reports queued before it
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::shared_ptr<platform::FdSource> source_;
    std::vector<QzScanner> devices_;
};

}  // namespace

std::shared_ptr<QzScannerBrowser> QzUdevScannerBrowserCreate(std::uint32_t mask) {
    return std::make_shared<QzUdevScannerBrowser>(mask);
}
