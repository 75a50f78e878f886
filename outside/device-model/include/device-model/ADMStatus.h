// ADMStatus and the seven status interfaces: a device's status read from a snapshot kept
// fresh by the device's refresher thread.
//
// Contract:
// - Getters and valueForFeature read the latest snapshot and never wait for the device;
//   before the first snapshot (or for an unknown identifier) they answer empty.
// - Observers are called only on the run loops (and modes) the interface is scheduled in,
//   through Core's message queue, once per change of the value they observe. While the
//   interface is scheduled nowhere no callback is queued.
// - Observers are held weakly. The owner calls invalidate() (or drops the interface) to stop.
// - Operations that ask the device (acknowledgements, actions) are synchronous and end at the
//   operation time-out (setParameters, kDMParameterOperationTimeoutKey; 60 s by default).
// - Any thread, unless a method says otherwise.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/ADMServiceInterfaceImp.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}
class ADMServiceInfo;
class ADMMessageQueue;
class DMDeviceRefresher;
struct DMDeviceSnapshot;
class ADMStatus;

// Status observers: each overload answers one registration form.
class ADMStatusObserver {
public:
    virtual ~ADMStatusObserver() = default;
    virtual void statusInterface(ADMStatus&, const std::string& /*feature*/, const platform::Value&) {}
    virtual void statusInterface(ADMStatus&, const std::string& /*feature*/, const std::string& /*property*/,
                                 const platform::Value&) {}
    virtual void statusInterface(ADMStatus&, const std::string& /*feature*/, const std::string& /*property*/,
                                 const std::string& /*identifier*/, const platform::Value&) {}
};

// Core's service-interface base carries the record, the parameters and the last error.
class ADMStatus : public ADMServiceInterfaceImp, public platform::Object {
public:
    ~ADMStatus() override;

    // Connects to the record's device (its shared refresher); false without a network address.
    bool initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) override;

    // Keeps the parameters; kDMParameterOperationTimeoutKey (seconds) sets the operation time-out.
    void setParameters(std::optional<platform::Dictionary> parameters) override;
    void setParameters(const platform::Dictionary& parameters) { setParameters(std::optional<platform::Dictionary>(parameters)); }
    double operationTimeout() const;
    // The device answered its trees the last time it was asked.
    bool isAvailable() override;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void invalidate();

    void addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature);
    void addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature, std::string_view property);
    void addObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature, std::string_view property,
                     std::string_view identifier);
    // Removes the registrations of observer for that key (feature only: every registration of the feature).
    void removeObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature);
    void removeObserver(const std::shared_ptr<ADMStatusObserver>& observer, std::string_view feature,
                        std::string_view property, std::optional<std::string_view> identifier = std::nullopt);
    // Every registration of observer.
    void removeObserver(const std::shared_ptr<ADMStatusObserver>& observer);

    platform::Value valueForFeature(std::string_view feature) const;
    platform::Value valueForFeature(std::string_view feature, std::string_view property) const;
    platform::Value valueForFeature(std::string_view feature, std::string_view property, std::string_view identifier) const;

    // False while the device has not answered (or stopped answering) its trees.
    bool isReachable() const;
    // Waits up to the operation time-out for the first snapshot; false and an error at the time-out.
    bool waitForStatus(platform::Error* error = nullptr) const;
    // Sends a command document (name, target, string parameters) within the time-out; true
    // when the device accepted it.
    bool sendCommand(std::string_view name, std::string_view target, const platform::Dictionary& params,
                     platform::Error* error = nullptr) const;

protected:
    ADMStatus() = default;
    std::shared_ptr<const DMDeviceSnapshot> snapshot() const;
    const platform::Dictionary* tree(const DMDeviceSnapshot& s, std::string_view name) const;
    std::vector<std::string> identifiersOf(std::string_view treeName) const;
    platform::Value field(std::string_view treeName, std::string_view identifier, std::string_view property) const;

private:
    struct Registration;
    struct Delivery;
    void snapshotDidChange(const std::shared_ptr<const DMDeviceSnapshot>& snapshot);
    void deliver(const std::any& object);
    void addRegistration(const std::shared_ptr<ADMStatusObserver>& observer, std::string feature,
                         std::optional<std::string> property, std::optional<std::string> identifier);
    static platform::Value valueIn(const DMDeviceSnapshot& s, const std::string& feature,
                                   const std::optional<std::string>& property, const std::optional<std::string>& identifier);

    std::shared_ptr<DMDeviceRefresher> refresher_;
    std::shared_ptr<const DMDeviceSnapshot> usbIdentity_;  // a USB record's fixed identity, else null
    std::uint64_t listener_ = 0;
    std::shared_ptr<ADMMessageQueue> queue_;

    mutable std::mutex lock_;  // guards everything below
    double timeout_ = 60.0;
    int scheduledCount_ = 0;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

class ADMDeviceStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMDeviceStatus> create() { return std::shared_ptr<ADMDeviceStatus>(new ADMDeviceStatus); }
    // Reachable, and the device says it is available.
    bool isAvailable() override;
    std::optional<std::string> deviceSerialNumber() const;
    std::optional<std::string> humanReadableModelName() const;
    std::vector<std::int64_t> allDeviceStates() const;
    bool isAdminPasswordSet() const;
    std::optional<std::string> serviceID() const;
    std::optional<std::string> productNumber() const;
    std::optional<std::int64_t> totalPrintedPages() const;  // only when the device reports it
protected:
    ADMDeviceStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

// What waits for the user on a supply, and the answers to it (one device command each).
class ADMSuppliesStateAcknowledgment {
public:
    virtual ~ADMSuppliesStateAcknowledgment() = default;
    virtual std::vector<std::string> supplyStatesThatRequireActionForIdentifier(std::string_view identifier,
                                                                                platform::Error* error = nullptr) = 0;
    // The actions the device takes for state on the supply (kDMSupplyStateAction...), in its order;
    // empty when it lists none.
    virtual std::vector<std::string> availableActionsForState(std::string_view state, std::string_view identifier,
                                                              platform::Error* error = nullptr) = 0;
    // actions[i] answers states[i] of identifiers[i]; true when the device took every one.
    virtual bool performActions(const std::vector<std::string>& actions, const std::vector<std::string>& states,
                                const std::vector<std::string>& identifiers, platform::Error* error = nullptr) = 0;
};
class IDMSuppliesSupportMessagesManagement {
public:
    virtual ~IDMSuppliesSupportMessagesManagement() = default;
    virtual std::vector<std::string> supportMessagesThatRequireActionForIdentifier(std::string_view identifier,
                                                                                   platform::Error* error = nullptr) = 0;
    virtual bool performActions(const std::vector<std::string>& actions, const std::vector<std::string>& messages,
                                const std::vector<std::string>& identifiers, platform::Error* error = nullptr) = 0;
};

class ADMSuppliesStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMSuppliesStatus> create() { return std::shared_ptr<ADMSuppliesStatus>(new ADMSuppliesStatus); }
    std::vector<std::string> suppliesIdentifiers() const;  // the device's order
    std::optional<std::string> supplyColorNameForIdentifier(std::string_view id) const;
    int supplyTypeForIdentifier(std::string_view id) const;  // kDMSupplyType...
    std::optional<std::int64_t> supplyRemainingPagesForIdentifier(std::string_view id) const;
    // The supply's substates in the device's order; empty when it reports none.
    std::vector<std::int64_t> supplySubstateForIdentifier(std::string_view id) const;
    std::optional<std::string> supplyStateForIdentifier(std::string_view id) const;
    std::optional<std::int64_t> supplyLevelForIdentifier(std::string_view id) const;
    // {partNumber, selectabilityNumber, colorName}; empty for an unknown supply.
    platform::Dictionary supplyConsumableInfoForIdentifier(std::string_view id) const;
    std::shared_ptr<ADMSuppliesStateAcknowledgment> suppliesStateAcknowledgment();
    std::shared_ptr<IDMSuppliesSupportMessagesManagement> suppliesSupportMessagesManagement();
protected:
    ADMSuppliesStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

class ADMCoversStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMCoversStatus> create() { return std::shared_ptr<ADMCoversStatus>(new ADMCoversStatus); }
    std::vector<std::string> coversIdentifiers() const;
    std::optional<std::int64_t> coverStateForIdentifier(std::string_view id) const;  // 1 open
    std::optional<std::string> coverNameForIdentifier(std::string_view id) const;
protected:
    ADMCoversStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

class ADMTraysStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMTraysStatus> create() { return std::shared_ptr<ADMTraysStatus>(new ADMTraysStatus); }
    std::vector<std::string> trayIdentifiers() const;
    std::vector<std::string> trayStatesForIdentifier(std::string_view id) const;
    std::optional<std::string> trayNameForIdentifier(std::string_view id) const;
protected:
    ADMTraysStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

class ADMCDPrintingStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMCDPrintingStatus> create() { return std::shared_ptr<ADMCDPrintingStatus>(new ADMCDPrintingStatus); }
    bool isCDPrintingSupported() const;
    std::optional<std::string> trayState() const;
protected:
    ADMCDPrintingStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

// Specialty media (the CD tray on the QX90): the same tree, as the specialty-printing interface.
class ADMSpecialtyPrintingStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMSpecialtyPrintingStatus> create() {
        return std::shared_ptr<ADMSpecialtyPrintingStatus>(new ADMSpecialtyPrintingStatus);
    }
    bool isSpecialtyPrintingSupported() const;
protected:
    ADMSpecialtyPrintingStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

class ADMAlertsStatus : public ADMStatus {
public:
    [[nodiscard]] static std::shared_ptr<ADMAlertsStatus> create() { return std::shared_ptr<ADMAlertsStatus>(new ADMAlertsStatus); }
    std::vector<std::string> alertsIdentifiers() const;
    std::optional<std::string> alertTypeForIdentifier(std::string_view id) const;
    std::optional<std::string> alertLocalizationIDForIdentifier(std::string_view id) const;
    std::optional<std::int64_t> alertSeverityForIdentifier(std::string_view id) const;
    platform::Dictionary alertDetailsForIdentifier(std::string_view id) const;
    std::optional<std::uint64_t> alertSequenceNumberForIdentifier(std::string_view id) const;
protected:
    ADMAlertsStatus() = default;
    std::shared_ptr<ADMServiceInterfaceImp> makeInstance() const override { return create(); }
};

DM_EXPORT_END
