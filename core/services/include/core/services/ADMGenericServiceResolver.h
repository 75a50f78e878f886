// ADMGenericServiceResolver: the resolver of every connection type without a class of its
// own: locates the device through the record's IO provider, retrying every second.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <chrono>
#include <string_view>

#include "core/services/ADMThreadedServiceResolver.h"
#include "platform/foundation/Timer.h"

// Contract: as ADMThreadedServiceResolver; findService() and the handler answers run on the
// resolution thread. Registered with the shared factory by load(), once per process.
class ADMGenericServiceResolver : public ADMThreadedServiceResolver, public IDMDeviceHandler {
public:
    static std::string_view connectionType() { return ""; }
    // Registers the class with the shared factory (once per process).
    static void load();

    void resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout, DMParameterKeys parameters,
                        const std::shared_ptr<platform::RunLoop>& runLoop,
                        const std::set<std::string>& modes) override;
    void findService() override;

    bool isCanceledForDevice(const IDMDevice& device) override;
    // timeLeftForResolving: the time-out minus the time since the start (negative after it).
    bool isCanceledForDevice(const IDMDevice& device, double* timeLeftForResolving) override;
    bool respondsToTimeLeft() const override { return true; }

private:
    mutable std::mutex startLock_;  // guards start_
    platform::TimePoint start_{};
};

DM_EXPORT_END
