// ADMServiceInterfaceImp: the plain service-interface base of the umbrella's interfaces.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/foundation/ADMBaseObject.h"
#include "core/services/ADMInterface.h"
#include "core/services/ADMInterfaceInitialization.h"

// Contract: parameters and last error are read and written atomically (any thread); the
// record is set once by initWithServiceInfo or setServiceInfo. Available means the record is
// reachable. No authentication context and no run-loop scheduling in this base.
class ADMServiceInterfaceImp : public ADMBaseObject, public IDMServiceInterface, public ADMInterfaceInitialization {
public:
    ADMServiceInterfaceImp() = default;
    // A new interface for record; empty without one.
    static std::shared_ptr<ADMServiceInterfaceImp> create(const std::shared_ptr<ADMServiceInfo>& record);

    bool initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) override;

    bool isAvailable() override;
    std::optional<platform::Dictionary> lastError() override;
    void setLastError(std::optional<platform::Dictionary> error);
    std::shared_ptr<ADMServiceInfo> serviceInfo() override;
    void setServiceInfo(std::shared_ptr<ADMServiceInfo> record);
    std::optional<platform::Dictionary> parameters() override;
    void setParameters(std::optional<platform::Dictionary> parameters) override;
    bool shouldMultiplexRequests() const { return shouldMultiplexRequests_.load(); }
    void setShouldMultiplexRequests(bool multiplex) { shouldMultiplexRequests_.store(multiplex); }

    std::shared_ptr<IDMAuthenticationContext> authenticationContext() override { return nullptr; }
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) override {}
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) override {}

    // Same class, same record; parameters, last error and the multiplexing flag stay behind.
    std::shared_ptr<IDMServiceInterface> copy() override;

protected:
    // A fresh, uninitialised object of the receiver's class; subclasses answer their own.
    virtual std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::optional<platform::Dictionary> parameters_;
    std::optional<platform::Dictionary> lastError_;
    std::atomic<bool> shouldMultiplexRequests_{false};
};

DM_EXPORT_END
