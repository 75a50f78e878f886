#include "core/services/ADMGenericServiceResolver.h"

#include <algorithm>

#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Archive.h"

void ADMGenericServiceResolver::load() { (void)ADMServiceResolver::sharedFactory(); }

void ADMGenericServiceResolver::resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout,
                                               DMParameterKeys parameters,
                                               const std::shared_ptr<platform::RunLoop>& runLoop,
                                               const std::set<std::string>& modes) {
    {
        std::lock_guard guard(startLock_);
        start_ = platform::Clock::now();
    }
    ADMThreadedServiceResolver::resolveService(record, timeout, std::move(parameters), runLoop, modes);
}

void ADMGenericServiceResolver::findService() {
    // Once the resolution ended (time-out, stop) its error stays as it was set.
    const auto cannotResolve = [this] {
        std::lock_guard object(objectLock_);
        if (isResolving()) setLastError(errorWithDescription(kDMCannotResolveDeviceDescription));
    };
    const auto record = serviceInfo();
    if (!record) return cannotResolve();
    std::optional<platform::Dictionary> spec;
    if (const auto data = record->dataRepresentation())
        spec = platform::archive::unarchive(*data, nullptr, ADMServiceInfoImp::kMaxArchiveSize);
    if (!spec) return cannotResolve();
    const DMParameterKeys keys = parameters();
    if (keys && std::find(keys->begin(), keys->end(), kDMSkipReachabilityCheckProp) != keys->end())
        spec->set(std::string(kDMSkipReachabilityCheckProp), true);

    std::shared_ptr<ADMIOProvider> provider;
    if (auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(record)) provider = imp->ioProvider();
    // The fresh record names the device class; the device itself is made from the record's
    // own spec. Parsing the URI again gives only what the URI carries, and would lose the
    // parameters the record learnt since (a discovered agent's SNMP port, a printing port).
    const auto fresh = ADMServiceInfoImp::initWithSpec(*spec, provider);
    const auto device = fresh ? fresh->locateDeviceWithHandler(this, *spec) : nullptr;
    if (!device) return cannotResolve();

    auto answer = device->retrieveParameters(keys, this);
    std::lock_guard object(objectLock_);
    if (!isResolving()) return;  // too late: the answer is dropped
    setResolvedInfo(answer ? std::move(*answer) : platform::Dictionary{}, device);
    setLastError(std::nullopt);
}

bool ADMGenericServiceResolver::isCanceledForDevice(const IDMDevice&) { return !isResolving(); }

bool ADMGenericServiceResolver::isCanceledForDevice(const IDMDevice&, double* timeLeftForResolving) {
    if (timeLeftForResolving) {
        platform::TimePoint start;
        {
            std::lock_guard guard(startLock_);
            start = start_;
        }
        const double elapsed = std::chrono::duration<double>(platform::Clock::now() - start).count();
        *timeLeftForResolving = timeout() - elapsed;
    }
    return !isResolving();
}
