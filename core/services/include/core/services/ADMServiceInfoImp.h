// ADMServiceInfoImp: the service record's implementation: spec, device object, IO provider,
// resolution and the device-name refresh.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/services/ADMIOProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceResolver.h"

namespace platform {
class Port;
}

// Contract:
// - The record lock (shared with the default IO provider, DMServiceSpec::lock) guards the
//   spec, delegate, run loop and modes, flags, model information and resolver; the device
//   lock guards the device object. Lock order: record lock, then device lock.
// - Resolution results reach the delegate on the scheduled run loop, in a mode scheduled
//   when the resolution started, outside the lock; serviceInfoWillResolve runs on the caller's
//   thread inside the lock. At most one result per resolution, none after stop().
// - While shouldUpdateDeviceName is true and a device name is stored, the record is
//   registered with the shared update-queue manager every 30 s (test-clock scaled); the name
//   refresh runs on that queue's threads.
// - Archives hold strings, numbers, booleans, arrays and dictionaries; archives read from
//   outside are size-capped and drop entries of other types.
// - Make records through the factories (they are owned by std::shared_ptr).
class ADMServiceInfoImp final : public ADMServiceInfo,
                                public IDMCoreServiceInfo,
                                public ADMServiceResolverDelegate {
public:
    // Service states (bits 3 to 5 of the flags).
    enum State : int { kStateUnknown = 0, kStatePresent = 1, kStateGone = 2 };
    // Largest archive accepted from outside.
    static constexpr std::size_t kMaxArchiveSize = 1u << 20;

    ~ADMServiceInfoImp() override;

    // ---- Initialisers ----
    // The designated one; empty for an empty spec or a URI that neither parses nor has a
    // mock IO provider for its scheme.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfoImp> initWithSpec(
        const platform::Dictionary& spec, std::shared_ptr<ADMIOProvider> ioProvider = nullptr);
    [[nodiscard]] static std::shared_ptr<ADMServiceInfoImp> initWithURI(
        std::string_view uri, std::optional<std::string> deviceClass, std::shared_ptr<ADMIOProvider> ioProvider = nullptr);
    // Empty for no data; an archive that holds no dictionary gives an empty record.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfoImp> initWithData(const platform::Data& data);
    // An empty record.
    [[nodiscard]] static std::shared_ptr<ADMServiceInfoImp> makeEmpty();

    // "Scan" and "Qz-Nollard" give "com.qz.scanner", everything else "com.qz.printer".
    static std::string deviceClassForServiceName(const std::optional<std::string>& serviceName);
    // The parameter keys resolveWithTimeout() asks for, per connection type (none: nullopt).
    static DMParameterKeys defaultResolutionParameters(std::string_view connectionType);

    // ---- ADMDeviceInfo ----
    std::optional<std::string> deviceName() override;
    std::optional<std::string> deviceClass() const override;
    std::vector<std::string> supportedDeviceClasses() override;
    std::optional<std::string> modelName() override;
    std::optional<std::string> vendorName() override;
    std::optional<std::string> connectionType() const override;
    std::optional<platform::Dictionary> connectionParams() const override;
    std::shared_ptr<ADMCoreModelInfo> modelInfo() override;
    bool isEqualToDeviceInfo(const std::shared_ptr<ADMServiceInfo>& other) override;
    bool isReachable() override;
    bool shouldUpdateDeviceName() const override;
    void setShouldUpdateDeviceName(bool update) override;

    // ---- ADMServiceInfo ----
    std::shared_ptr<ADMServiceInfo> copy() override;
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void resolveWithTimeout(double timeout) override;
    void resolveServiceWithParameters(const DMParameterKeys& parameters, double timeout) override;
    void stop() override;
    std::optional<std::string> universalURIWithScheme(std::string_view scheme) override;
    bool isEqualToServiceInfo(const std::shared_ptr<ADMServiceInfo>& other) override;
    bool isEqual(const std::shared_ptr<ADMServiceInfo>& other) override;
    std::uint64_t hash() override;
    std::optional<platform::Data> dataRepresentation() override;
    std::optional<std::string> uri() override;
    std::optional<std::string> serviceName() const override;
    int serviceState() const override;
    std::shared_ptr<ADMIOProvider> ioProvider() override;
    std::shared_ptr<ADMServiceInfoDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<ADMServiceInfoDelegate> delegate) override;
    std::shared_ptr<ADMObjectCache> cache() override;
    bool hasStandardURI() override;
    std::uint64_t addChangeObserver(ChangeCallback callback) override;
    void removeChangeObserver(std::uint64_t token) override;

    // ---- IDMCoreServiceInfo ----
    void setDevice(std::shared_ptr<IDMDevice> device) override;
    // The device object, made on first need through the IO provider; empty when none can be.
    std::shared_ptr<IDMDevice> device() override;
    // Takes model, vendor, parameters and name from spec when its vendor is Orvane (state 1),
    // else only sets state 2.
    void setResolvedSpec(const platform::Dictionary& spec) override;

    // ---- ADMServiceResolverDelegate ----
    void serviceResolverDidFinish(const std::shared_ptr<ADMServiceResolverProtocol>& resolver) override;

    // ---- Setters used by resolution and discovery (each under the lock) ----
    void setDeviceName(const std::optional<std::string>& name);
    void setModelName(const std::optional<std::string>& name);
    void setVendorName(const std::optional<std::string>& name);
    void setConnectionParams(const std::optional<platform::Dictionary>& params);
    void setServiceState(int state);
    void setModelInfo(std::shared_ptr<ADMCoreModelInfo> info);
    void setIoProvider(std::shared_ptr<ADMIOProvider> provider);

    // A copy of the spec, taken under the lock.
    platform::Dictionary spec() const;
    // Appends the archive to buffer.
    void serializeToData(platform::Data& buffer);
    // Replaces the spec from an archive holding a dictionary and parses its URI.
    void deserializeFromData(const platform::Data& data);

    // A new device object of the IO provider's "IDMDevice" class, made from a copy of the
    // spec (or from deviceSpec); not kept by the record.
    std::shared_ptr<IDMDevice> locateDeviceWithHandler(IDMDeviceHandler* handler);
    std::shared_ptr<IDMDevice> locateDeviceWithHandler(IDMDeviceHandler* handler, const platform::Dictionary& deviceSpec);

    // The 30-s refresh: reads the device's name and stores it when it changed.
    void updateDeviceName();
    // The delegate-flag bits 0 to 2 (for tests and diagnostics).
    unsigned delegateFlags() const;

private:
    ADMServiceInfoImp();
    std::shared_ptr<ADMServiceInfoImp> self();
    // Adds the parser's components of the spec's URI; true when it parsed.
    bool parseURILocked();
    // setResolvedSpec without the change notice (the caller holds the lock and notifies after).
    void applyResolvedSpec(const platform::Dictionary& spec);
    void applyRefreshRule();
    void leaveRefresh();
    void notifyChange(std::string_view key);
    // The spec's value as a string under the lock.
    std::optional<std::string> stringForKey(std::string_view key) const;

    const std::shared_ptr<DMServiceSpec> spec_;  // spec and the record lock
    mutable std::recursive_mutex deviceLock_;   // guards device_
    std::shared_ptr<IDMDevice> device_;
    // Guarded by spec_->lock:
    std::shared_ptr<ADMIOProvider> ioProvider_;
    std::shared_ptr<ADMCoreModelInfo> modelInfo_;
    bool modelInfoMade_ = false;
    std::shared_ptr<ADMServiceResolverProtocol> resolver_;
    std::weak_ptr<ADMServiceInfoDelegate> delegate_;
    std::weak_ptr<platform::RunLoop> runLoop_;  // not owned
    std::set<std::string> modes_;
    std::shared_ptr<platform::Port> port_;  // keeps each scheduled mode non-empty
    std::uint32_t flags_ = 0;               // bits 0-2 delegate answers, 3-5 state
    std::atomic<std::uint64_t> hash_{0};
    std::shared_ptr<ADMObjectCache> cache_;
    bool refreshRegistered_ = false;  // registered with the update-queue manager
    bool refreshLeft_ = false;        // a failed resolution left the refresh until asked again
    bool pendingNameNotice_ = false;  // setResolvedSpec stored a new name inside the lock
    std::map<std::uint64_t, ChangeCallback> observers_;
    std::uint64_t nextObserver_ = 1;
};

DM_EXPORT_END
