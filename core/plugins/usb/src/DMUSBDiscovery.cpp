/*
 * Announces USB printers to the parent session as service records when they appear and withdraws
 * them when they go. The start and stop calls only hand an action to the session; startOnThread
 * then connects the backend's hot-plug reports and descriptors to the run loop, or sets a
 * repeating timer where there are no reports. Both ways end in rescan, which compares the
 * backend's device list with records_ and announces the difference. recordSpec decides whether a
 * device gets a record and what goes into it.
 */
#include "core/plugins/usb/DMUSBDiscovery.h"

#include <set>

#include "core/plugins/usb/DMUSBDevice.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURI.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"

using platform::Dictionary;

namespace {

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative char values, which bytes above 127
    // can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<Dictionary> DMUSBDiscoveryProvider::recordSpec(USBBackend& backend, const USBDeviceInfo& info) {
    const auto itf = USBPrinterInterface(info);
    if (!itf) return std::nullopt;
    // The empty deleter gives a shared_ptr that does not own the backend. That holds only because
    // the device is local and ends before the caller's reference does.
    auto device = std::make_shared<DMUSBDevice>(std::shared_ptr<USBBackend>(&backend, [](USBBackend*) {}));
    // Passing the IDs along with the location rejects a different model plugged into the port
    // since info was listed.
    const Dictionary lookup{{std::string(kParamsProp),
                             Dictionary{{std::string(kUSBLocationIDParam), static_cast<long long>(USBLocationID(info))},
                                        {std::string(kUSBVendorIDParam), unsigned{info.vendorID}},
                                        {std::string(kUSBProductIDParam), unsigned{info.productID}}}}};
    if (!device->initFromInfo(lookup, nullptr)) return std::nullopt;
    auto spec = device->retrieveParameters(std::nullopt, nullptr);
    if (!spec) return std::nullopt;
    // The unchecked lookups here rely on retrieveParameters putting vendor, model and a serial
    // number into every dictionary it returns. The pointers reach into spec, so the URI is built
    // from them before spec is changed.
    const std::string* vendor = spec->find(kVendorNameProp)->string();
    if (!vendor || !sameText(*vendor, kDMDefaultDeviceVendor)) return std::nullopt;  // another maker's
    const std::string* model = spec->find(kModelNameProp)->string();
    const std::string* serial = (*spec)[kParamsProp].dictionary()->find(kSerialNumberParam)->string();
    auto uri = ADMServiceURI::USBServiceURIWithProductName(*model, *vendor, *serial);
    if (!uri) return std::nullopt;
    spec->set(std::string(kURIProp), uri->stringRepresentation());
    spec->set(std::string(kConnectionTypeProp), kUSBConnectionType);
    spec->set(std::string(kDeviceClassProp), "com.qz.printer");
    return spec;
}

DMUSBDiscoveryProvider::~DMUSBDiscoveryProvider() { *alive_ = false; }

// 0 means the start was handed to the session, not that discovery runs: startOnThread can still
// give up when the run loop is gone. 1 means there is no session or run loop.
int DMUSBDiscoveryProvider::startDiscovery(const std::optional<std::string>&, const std::optional<std::string>&) {
    auto session = parent();
    if (!session || !session->runloop()) return 1;
    session->performAction(&DMUSBDiscoveryProvider::startOnThread, this);
    return 0;
}

int DMUSBDiscoveryProvider::stopDiscovery() {
    auto session = parent();
    if (!session) return 1;
    session->performAction(&DMUSBDiscoveryProvider::stopOnThread, this);
    return 0;
}

void DMUSBDiscoveryProvider::startOnThread(void* p) {
    auto* self = static_cast<DMUSBDiscoveryProvider*>(p);
    // A second start does nothing; it would otherwise add the sources and the timer twice.
    if (self->running_) return;
    auto session = self->parent();
    auto loop = session ? session->runloop() : nullptr;
    if (!loop) return;
    self->backend_ = USBBackend::shared();
    self->running_ = true;
    // The callbacks hold the provider as a bare pointer, so they test alive before they touch
    // running_. The loop is held weakly so that a registered handler does not keep it from ending.
    std::weak_ptr<bool> alive = self->alive_;
    std::weak_ptr<platform::RunLoop> weakLoop = loop;
    // The reported device is ignored, because a report may lack the interfaces and serial number;
    // rescan lists the devices afresh.
    const bool hotplug = self->backend_->setHotplugHandler([self, alive, weakLoop](const USBDeviceInfo&, bool) {
        // Reports may come on any thread; the look happens on the shared one.
        if (auto l = weakLoop.lock())
            l->perform([self, alive] {
                if (!alive.expired() && self->running_) self->rescan();
            });
    });
    for (int fd : self->backend_->pollFds()) {
        // Each source holds its own reference, so the backend lives as long as a source may call
        // it.
        auto backend = self->backend_;
        // FdSource's own bits, not epoll's. Readable is what libusb's event descriptor
        // (hot-plug reports) signals; device descriptors belong to the channels' I/O threads.
        auto source = platform::FdSource::create(fd, platform::FdSource::kReadable, [backend](int, std::uint32_t) {
            backend->handleEvents();
        });
        loop->addSource(source, platform::kDefaultRunLoopMode);
        self->sources_.push_back(source);
    }
    if (!hotplug) {
        const auto interval = platform::TestClock::scaled(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(kRescanInterval)));
        self->timer_ = platform::Timer::createWithDelay(interval, true, [self, alive](platform::Timer&) {
            if (!alive.expired() && self->running_) self->rescan();
        });
        loop->addTimer(self->timer_, platform::kDefaultRunLoopMode);
    }
    // The first look comes after the handler is registered: a device plugged before it is in the
    // list, one plugged later is reported. A device caught by both is announced once, since rescan
    // skips locations that have a record.
    self->rescan();
}

void DMUSBDiscoveryProvider::stopOnThread(void* p) {
    auto* self = static_cast<DMUSBDiscoveryProvider*>(p);
    if (!self->running_) return;
    // Cleared first, so a rescan already queued on the loop finds it false and does nothing.
    self->running_ = false;
    self->backend_->setHotplugHandler({});
    auto session = self->parent();
    auto loop = session ? session->runloop() : nullptr;
    if (loop) {
        for (auto& s : self->sources_) loop->removeSource(s, platform::kDefaultRunLoopMode);
        if (self->timer_) loop->removeTimer(self->timer_, platform::kDefaultRunLoopMode);
    }
    self->sources_.clear();
    self->timer_.reset();
    // No removals are announced here; the next start announces the devices as new.
    self->records_.clear();
}

// Records are keyed by location. With records for A and B and devices at B and C, C is announced
// as added, then A as removed, and B is left alone.
void DMUSBDiscoveryProvider::rescan() {
    auto session = parent();
    std::set<std::uint32_t> present;
    for (const auto& info : backend_->devices()) {
        const std::uint32_t location = USBLocationID(info);
        if (!USBPrinterInterface(info)) continue;
        present.insert(location);
        // This check comes before recordSpec, which opens the device to read its ID, so a device
        // that has a record is not opened again. One that yielded no record is tried at each
        // rescan.
        if (records_.contains(location)) continue;
        auto spec = recordSpec(*backend_, info);
        if (!spec) continue;
        auto record = ADMServiceInfo::serviceInfoWithSpec(*spec);
        if (!record) continue;
        // The URI's own parameters replace the spec's; the USB keys go back on top.
        if (auto* imp = dynamic_cast<ADMServiceInfoImp*>(record.get()))
            imp->setConnectionParams(*(*spec)[kParamsProp].dictionary());
        records_[location] = record;
        if (session) session->announceService(record, false);
    }
    for (auto it = records_.begin(); it != records_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        // The copy keeps the record alive past the erase, for the announcement; erase also returns
        // the next valid iterator.
        auto record = it->second;
        it = records_.erase(it);
        if (session) session->announceService(record, true);
    }
}

bool DMUSBServiceDiscovery::initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                                                const Dictionary& parameters) {
    if (!ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters)) return false;
    auto me = std::static_pointer_cast<ADMServiceDiscoveryBase>(
        std::static_pointer_cast<ADMBaseObject>(shared_from_this()));
    // The provider reaches its session through this parent, so the base must be initialized first.
    // Without a provider the whole initialization fails.
    setDiscovery(ADMDiscoveryProvider::makeWithParent<DMUSBDiscoveryProvider>(me));
    return discovery() != nullptr;
}
