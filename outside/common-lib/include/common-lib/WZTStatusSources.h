// Status sources of the status monitor: a device status and the supplies of a printer
// connection, answering the state names of the monitor's configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common-lib/WZTTransport.h"

class ADMDeviceStatus;
class ADMSuppliesStatus;

// The interfaces a supply answers besides its states ("WZTSupplyStatus" followed by a name).
inline constexpr std::string_view kWZTSupplyStatusLocalizedColorProtocol = "WZTSupplyStatusLocalizedColor";
inline constexpr std::string_view kWZTSupplyStatusColorProtocol = "WZTSupplyStatusColor";
inline constexpr std::string_view kWZTSupplyStatusProtocolPrefix = "WZTSupplyStatus";

// The state-name table, share/orvane/common-lib/StatusNames.plist, read once per process.
class WZTStatusNames {
public:
    static const WZTStatusNames& shared();
    // The device-state numbers of N; nothing for a name the table lacks.
    const std::vector<std::int64_t>* deviceStates(std::string_view name) const;
    // The supply-state texts of N; nothing for a name the table lacks.
    const std::vector<std::string>* supplyStates(std::string_view name) const;
    const std::string& supplyOKState() const { return ok_; }

private:
    WZTStatusNames();
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> device_;
    std::vector<std::pair<std::string, std::vector<std::string>>> supply_;
    std::string ok_ = "ok";
};

// A device's status: update() refreshes it from the device (synchronously), then "is"N answers.
// One thread at a time (the updater's).
class WZTDeviceStatusObject {
public:
    explicit WZTDeviceStatusObject(std::shared_ptr<ADMDeviceStatus> status) : status_(std::move(status)) {}
    // Waits (at most the connection's status time-out) for the device's latest answer.
    void update();
    // True while the device does not answer its status.
    bool isStopped() const;
    // "is"N: true or false, or nothing when N is not a state name of the table.
    std::optional<bool> is(std::string_view stateName) const;

private:
    std::shared_ptr<ADMDeviceStatus> status_;
};

// One supply of a device, fixed when the supplies were listed.
class WZTSupply {
public:
    WZTSupply(std::shared_ptr<ADMSuppliesStatus> status, std::string identifier);
    const std::string& identifier() const { return identifier_; }
    // kWZTInkSupplyType, kWZTPrintheadSypplyType, kWZTTonerSupplyType, kWZTDrumSupplyType, or "".
    const std::string& type() const { return type_; }
    const std::string& localizedName() const { return name_; }
    // This supply when it answers the protocol (the colour protocols when it has a colour, a
    // state protocol when the table knows the name), else nothing.
    const WZTSupply* queryInterface(std::string_view protocol) const;
    const std::string& localizedColor() const { return localizedColor_; }
    const std::string& color() const { return color_; }  // a kWZTSupplyColorName… constant, or ""
    bool isStopped() const;
    // The supply's state is the table's "fine" text; nothing while the device does not say.
    std::optional<bool> isOK() const;
    std::optional<bool> is(std::string_view stateName) const;

private:
    std::optional<std::string> state() const;
    std::shared_ptr<ADMSuppliesStatus> status_;
    std::string identifier_, type_, name_, localizedColor_, color_;
};

class WZTDeviceStatusFactory {
public:
    // The device status of the connection, or nothing when Core cannot reach the device.
    [[nodiscard]] static std::shared_ptr<WZTDeviceStatusObject> deviceStatusWithPrinterConnection(
        const std::shared_ptr<WZTTransport>& connection);
};

class WZTSuppliesStatusFactory {
public:
    // The device's supplies in its order, or nothing when the device does not answer.
    [[nodiscard]] static std::optional<std::vector<std::shared_ptr<WZTSupply>>> suppliesWithPrinterConnection(
        const std::shared_ptr<WZTTransport>& connection);
};
