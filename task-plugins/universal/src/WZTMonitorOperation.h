// WZTMonitorOperation and its two updaters: device and supplies state as lines and alerts,
// worded by the monitor configuration.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common-lib/WZTInfo.h"
#include "common-lib/WZTStatusSources.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/OperationQueue.h"

namespace platform {
class Bundle;
}

// Contract:
// - An updater is made for one run: queued once on the poller's queue, run on a thread of it,
//   read once after completion. main() touches only the updater's own fields, the status
//   objects it fetched and the read-only configuration.
// - It asks whether it is cancelled before it fetches the status and before each state.
// - Texts come from the plug-in bundle's "Localizable" table.
class WZTMonitorOperation : public platform::Operation {
public:
    WZTMonitorOperation(std::shared_ptr<WZTTransport> printerConnection, std::shared_ptr<platform::Bundle> bundle);

    const std::vector<std::string>& alerts() const { return alerts_; }
    const std::vector<std::string>& alertsExplanations() const { return alertsExplanations_; }
    // Appends to both lists, so equal positions belong together.
    void addAlert(std::string title, std::string explanation);

    std::shared_ptr<WZTTransport> printerConnection() const;
    void setPrinterConnection(std::shared_ptr<WZTTransport> connection);

protected:
    std::string localized(std::string_view key) const;
    const std::shared_ptr<platform::Bundle>& bundle() const { return bundle_; }

private:
    std::vector<std::string> alerts_;
    std::vector<std::string> alertsExplanations_;
    mutable std::mutex connectionLock_;  // guards printerConnection_
    std::shared_ptr<WZTTransport> printerConnection_;
    const std::shared_ptr<platform::Bundle> bundle_;
};

class WZTDeviceStateUpdater : public WZTMonitorOperation {
public:
    // config: the whole monitor configuration (may be empty); keeps the children of "DeviceStates".
    WZTDeviceStateUpdater(std::shared_ptr<WZTTransport> printerConnection, const std::shared_ptr<WZTInfo>& config,
                          std::shared_ptr<platform::Bundle> bundle);

    const std::vector<std::string>& deviceStateStrings() const { return deviceStateStrings_; }
    bool isCartridgesUnknown() const { return isCartridgesUnknown_; }
    void setCartridgesStateToUnknown() { isCartridgesUnknown_ = true; }

protected:
    void main() override;
    // The device status of the connection (the library's factory); a seam for tests.
    virtual std::shared_ptr<WZTDeviceStatusObject> deviceStatus();

private:
    void evaluateDeviceStates();
    // The configured "action" by name; unknown names do nothing.
    void performAction(const std::string& name);

    std::vector<std::string> deviceStateStrings_;
    WZTInfoList stateInfos_;
    bool isCartridgesUnknown_ = false;
};

class WZTSuppliesStateUpdater : public WZTMonitorOperation {
public:
    // config: the whole monitor configuration (may be empty); keeps its "SuppliesStates".
    WZTSuppliesStateUpdater(std::shared_ptr<WZTTransport> printerConnection, const std::shared_ptr<WZTInfo>& config,
                            std::shared_ptr<platform::Bundle> bundle);

    const std::vector<std::string>& cartridgesStateStrings() const { return cartridgesStateStrings_; }
    const std::vector<std::string>& printheadsStateStrings() const { return printheadsStateStrings_; }

    // The configuration's key of a supply type or colour name; nothing when the table lacks it.
    static std::optional<std::string> getXMLSupplyTypeKeyForSupplyType(std::string_view type);
    static std::optional<std::string> getXMLColorKeyFromSupplyColor(std::string_view color);
    static std::optional<std::string> consumableCodeForSupply(const WZTSupply& supply);
    void addString(const std::string& line, std::string_view supplyType);

protected:
    void main() override;
    // The supplies of the connection (the library's factory); a seam for tests.
    virtual std::optional<std::vector<std::shared_ptr<WZTSupply>>> supplies();

private:
    void evaluateSupplies();

    std::vector<std::string> cartridgesStateStrings_;
    std::vector<std::string> printheadsStateStrings_;
    std::shared_ptr<WZTInfo> suppliesConfig_;
};
