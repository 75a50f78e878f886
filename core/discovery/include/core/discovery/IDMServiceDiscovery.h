// IDMServiceDiscovery: one discovery session of a plug-in (a connection type and a channel
// name), and IDMServiceDiscoveryDelegate, the engine side that receives its announcements.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <string>

#include "core/services/IDMDevice.h"  // DMParameterKeys
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;
class IDMServiceDiscovery;

// Called by sessions on the thread that makes the announcement (normally the shared
// discovery thread), synchronously.
class IDMServiceDiscoveryDelegate {
public:
    virtual ~IDMServiceDiscoveryDelegate() = default;
    // serviceDiscovery:didFindService:
    virtual void serviceDiscoveryDidFindService(IDMServiceDiscovery& session,
                                                const std::shared_ptr<ADMServiceInfo>& record) = 0;
    // serviceDiscovery:didDisappearService:
    virtual void serviceDiscoveryDidDisappearService(IDMServiceDiscovery& session,
                                                     const std::shared_ptr<ADMServiceInfo>& record) = 0;
};

// Contract (what the engine calls, in this order): initWithServiceName, setParametersToResolve,
// setDelegate (the engine), startServiceDiscovery; later willInterrupt, setDelegate(empty)
// and stop. A session reports each service once found and once gone, and nothing after stop.
// Classes are made by name through the plug-in manager, hence platform::Object.
class IDMServiceDiscovery : public platform::Object {
public:
    // False when the session cannot be made (the engine drops it).
    virtual bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                                     const platform::Dictionary& parameters) = 0;
    virtual void setParametersToResolve(DMParameterKeys keys) = 0;
    // Held weakly: an engine dropped without stop is destroyed and stops its sessions.
    virtual void setDelegate(std::weak_ptr<IDMServiceDiscoveryDelegate> delegate) = 0;
    virtual std::shared_ptr<IDMServiceDiscoveryDelegate> delegate() const = 0;
    // True once the session browses; on failure *error (when given) receives
    // {"DMErrorDescription", "DMErrorCode"}.
    virtual bool startServiceDiscovery(platform::Dictionary* error = nullptr) = 0;
    virtual void willInterrupt() = 0;
    virtual void stop() = 0;
};

DM_EXPORT_END
