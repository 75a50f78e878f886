// ADMDiscovery: the discovery operations programs use, with the filter and delegate
// protocols of discovery.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/IDMDevice.h"  // DMParameterKeys
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMDiscovery;

// isAcceptedService: asked on the sessions' thread for every found and removed service.
class ADMDiscoveryFilter {
public:
    virtual ~ADMDiscoveryFilter() = default;
    virtual bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& record) = 0;
};

// Every method is optional; respondsTo() says once, when the delegate is set, which ones
// the reporter calls (default: all). "discovery" is the object that reports.
class ADMDiscoveryDelegate {
public:
    enum : unsigned {
        kRespondsToWillStart = 1u << 0,
        kRespondsToDidStop = 1u << 1,
        kRespondsToDidFindService = 1u << 2,
        kRespondsToDidRemoveService = 1u << 3,
        kRespondsToDidNotDiscover = 1u << 4,
        kRespondsToFilterDidChange = 1u << 5,
        kRespondsToAll = (1u << 6) - 1,
    };
    virtual ~ADMDiscoveryDelegate() = default;
    virtual unsigned respondsTo() const { return kRespondsToAll; }
    virtual void discoveryWillStart(const std::shared_ptr<ADMDiscovery>&) {}
    virtual void discoveryDidStop(const std::shared_ptr<ADMDiscovery>&) {}
    // discovery:didFindService:
    virtual void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>&, const std::shared_ptr<ADMServiceInfo>&) {}
    // discovery:didRemoveService:
    virtual void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>&,
                                           const std::shared_ptr<ADMServiceInfo>&) {}
    // discovery:didNotDiscover: with {"DMErrorDescription": text}.
    virtual void discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>&, const platform::Dictionary&) {}
    virtual void discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>&) {}
};

using DMConnectionTypes = std::optional<std::vector<std::string>>;  // none: every available type

class ADMDiscovery {
public:
    virtual ~ADMDiscovery() = default;
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
    // Keys or none, for connectionType.
    virtual void setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) = 0;
    virtual void scheduleDiscovery() = 0;
    virtual void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) = 0;
    virtual void stop() = 0;
    // Seconds; records in no particular order.
    virtual std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryWithTimeout(double timeout) = 0;
    virtual std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryForConnectionTypes(
        const DMConnectionTypes& types, double timeout) = 0;
    virtual std::vector<std::string> availableConnectionTypes() = 0;
    virtual std::shared_ptr<ADMDiscoveryFilter> filter() = 0;
    virtual void setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) = 0;
    virtual std::shared_ptr<ADMDiscoveryDelegate> delegate() = 0;
    // Not owned (held weakly).
    virtual void setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) = 0;
    virtual platform::Dictionary parameters() = 0;
    virtual void setParameters(const platform::Dictionary& parameters) = 0;
};

DM_EXPORT_END
