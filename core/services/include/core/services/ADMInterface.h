// The service-interface protocols: objects made for one service record that carry the
// caller's parameters and the last error, and tell whether their service is available.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class IDMAuthenticationContext;

class ADMInterface {
public:
    virtual ~ADMInterface() = default;
    virtual bool isAvailable() = 0;
    virtual std::optional<platform::Dictionary> lastError() = 0;
    virtual std::shared_ptr<ADMServiceInfo> serviceInfo() = 0;
    virtual std::optional<platform::Dictionary> parameters() = 0;
    virtual void setParameters(std::optional<platform::Dictionary> parameters) = 0;
};

class IDMAuthenticableInterface : public virtual ADMInterface {
public:
    virtual std::shared_ptr<IDMAuthenticationContext> authenticationContext() = 0;
};

class IDMServiceInterface : public virtual IDMAuthenticableInterface {
public:
    // copyWithZone: a new interface for the same record.
    virtual std::shared_ptr<IDMServiceInterface> copy() = 0;
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) = 0;
};

DM_EXPORT_END
