// ADMServiceInfo: the service record, the handle on one service of one printer that the rest
// of Core and the programs pass around; with its device-info protocol and resolve delegate.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ADMBaseObject.h"
#include "core/services/DMServiceConstants.h"
#include "core/services/IDMDevice.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMCoreModelInfo;
class ADMIOProvider;
class ADMObjectCache;
class ADMServiceInfo;

// Resolution results. Every method is optional: respondsTo() tells once, when the delegate
// is set, which ones the record calls (default: all three).
class ADMServiceInfoDelegate {
public:
    enum : unsigned {
        kRespondsToWillResolve = 1u << 0,
        kRespondsToDidResolve = 1u << 1,
        kRespondsToDidNotResolve = 1u << 2,
    };
    virtual ~ADMServiceInfoDelegate() = default;
    virtual unsigned respondsTo() const { return kRespondsToWillResolve | kRespondsToDidResolve | kRespondsToDidNotResolve; }
    // On the thread that asked for the resolution, inside the record's lock.
    virtual void serviceInfoWillResolve(const std::shared_ptr<ADMServiceInfo>&) {}
    // On the record's run loop, in a mode scheduled when the resolution started; no lock held.
    virtual void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) {}
    // serviceInfo:didNotResolve: - as above; error is the resolver's error dictionary or none.
    virtual void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<platform::Dictionary>&) {}
};

// The device-info protocol: what a record tells about the device behind it.
class ADMDeviceInfo {
public:
    virtual ~ADMDeviceInfo() = default;
    virtual std::optional<std::string> deviceName() = 0;
    virtual std::optional<std::string> deviceClass() const = 0;
    virtual std::vector<std::string> supportedDeviceClasses() = 0;
    virtual std::optional<std::string> modelName() = 0;
    virtual std::optional<std::string> vendorName() = 0;
    virtual std::optional<std::string> connectionType() const = 0;
    virtual std::optional<platform::Dictionary> connectionParams() const = 0;
    virtual std::shared_ptr<ADMCoreModelInfo> modelInfo() = 0;
    virtual bool isEqualToDeviceInfo(const std::shared_ptr<ADMServiceInfo>& other) = 0;
    virtual bool isReachable() = 0;
    virtual bool shouldUpdateDeviceName() const = 0;
    virtual void setShouldUpdateDeviceName(bool update) = 0;
};

// Used by resolvers and discovery.
class IDMCoreServiceInfo {
public:
    virtual ~IDMCoreServiceInfo() = default;
    virtual void setDevice(std::shared_ptr<IDMDevice> device) = 0;
    virtual std::shared_ptr<IDMDevice> device() = 0;
    virtual void setResolvedSpec(const platform::Dictionary& spec) = 0;
};

// Contract:
// - A class-cluster front: the factories and create() hand back an ADMServiceInfoImp, which
//   holds all state. The front's own accessors answer none, 0 or false.
// - Records may be used from any thread (see ADMServiceInfoImp for the locking).
// - Change callbacks ("deviceName", "shouldUpdateDeviceName") run on the storing thread after
//   the value is stored, outside the record's lock.
class ADMServiceInfo : public ADMBaseObject, public ADMDeviceInfo {
public:
    using ChangeCallback = std::function<void(const std::shared_ptr<ADMServiceInfo>& record, std::string_view key)>;

    // ---- Factories (empty on failure) ----
    // A copy of spec with "DMSkipReachabilityCheckKey" = true added when missing.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> serviceInfoWithSpec(
        const platform::Dictionary& spec, std::shared_ptr<ADMIOProvider> ioProvider = nullptr);
    // {"deviceClass": "com.qz.printer", "URI": uri}; empty for no URI.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> serviceInfoWithURI(std::string_view uri);
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> serviceInfoWithURI(std::string_view uri,
                                                                          std::shared_ptr<ADMIOProvider> ioProvider);
    // serviceInfoWithURI:deviceClass: - without a class it follows from the service name.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> serviceInfoWithURIDeviceClass(
        std::string_view uri, std::optional<std::string> deviceClass);
    // From an archive (dataRepresentation of any process); empty unless it holds a dictionary.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> serviceInfoWithData(const platform::Data& data);
    // "LPD", "IP", "IPP" and "Rendezvous".
    static bool isNetworkConnectionType(std::string_view type);
    // The front's init: a new empty ADMServiceInfoImp.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfo> create();

    // ---- Operations the front implements ----
    // True for URIs containing "vantuprint" (any case) and Bluetooth records.
    bool shouldForceLegacyDeviceIDPath();
    // The front answers itself; records answer an equal record without delegate.
    virtual std::shared_ptr<ADMServiceInfo> copy();

    // ---- Device info (front: none) ----
    std::optional<std::string> deviceName() override { return std::nullopt; }
    std::optional<std::string> deviceClass() const override { return std::nullopt; }
    std::vector<std::string> supportedDeviceClasses() override { return {}; }
    std::optional<std::string> modelName() override { return std::nullopt; }
    std::optional<std::string> vendorName() override { return std::nullopt; }
    std::optional<std::string> connectionType() const override { return std::nullopt; }
    std::optional<platform::Dictionary> connectionParams() const override { return std::nullopt; }
    std::shared_ptr<ADMCoreModelInfo> modelInfo() override { return nullptr; }
    bool isEqualToDeviceInfo(const std::shared_ptr<ADMServiceInfo>&) override { return false; }
    bool isReachable() override { return false; }
    bool shouldUpdateDeviceName() const override { return false; }
    void setShouldUpdateDeviceName(bool) override {}

    // ---- Service info (front: none) ----
    // Resolution results arrive on loop (default: the caller's) in mode (default mode).
    virtual void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) {}
    virtual void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) {}
    // Resolves with the default parameter keys of the connection type.
    virtual void resolveWithTimeout(double) {}
    // Starts one resolution (ignored while one runs); timeout in seconds.
    virtual void resolveServiceWithParameters(const DMParameterKeys&, double) {}
    // Ends a resolution under way; no delegate call follows.
    virtual void stop() {}
    virtual std::optional<std::string> universalURIWithScheme(std::string_view) { return std::nullopt; }
    virtual bool isEqualToServiceInfo(const std::shared_ptr<ADMServiceInfo>&) { return false; }
    // Same class and isEqualToServiceInfo.
    virtual bool isEqual(const std::shared_ptr<ADMServiceInfo>&) { return false; }
    virtual std::uint64_t hash() { return 0; }
    virtual std::optional<platform::Data> dataRepresentation() { return std::nullopt; }
    virtual std::optional<std::string> uri() { return std::nullopt; }
    virtual std::optional<std::string> serviceName() const { return std::nullopt; }
    virtual int serviceState() const { return 0; }
    virtual std::shared_ptr<ADMIOProvider> ioProvider() { return nullptr; }
    virtual std::shared_ptr<ADMServiceInfoDelegate> delegate() const { return nullptr; }
    // Not owned (held weakly); the record notes respondsTo() now.
    virtual void setDelegate(std::weak_ptr<ADMServiceInfoDelegate>) {}
    virtual std::shared_ptr<ADMObjectCache> cache() { return nullptr; }
    virtual bool hasStandardURI() { return false; }

    // Change callbacks; the answer identifies the registration (0: none made).
    virtual std::uint64_t addChangeObserver(ChangeCallback) { return 0; }
    virtual void removeChangeObserver(std::uint64_t) {}

protected:
    ADMServiceInfo() = default;
    friend class ADMServiceInfoImp;
};

// For unordered containers of records: hash() and isEqual().
struct ADMServiceInfoHash {
    std::size_t operator()(const std::shared_ptr<ADMServiceInfo>& r) const { return r ? r->hash() : 0; }
};
struct ADMServiceInfoEqual {
    bool operator()(const std::shared_ptr<ADMServiceInfo>& a, const std::shared_ptr<ADMServiceInfo>& b) const {
        return a == b || (a && b && a->isEqual(b));
    }
};

DM_EXPORT_END
