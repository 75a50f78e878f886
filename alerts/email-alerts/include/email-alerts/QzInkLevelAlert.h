// QzInkLevelAlert: the text of an ink-level mail (low, very low, out) from the event, the
// printer's supplies and its network names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "email-alerts/QzMail.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;
class QzEmailDeviceServiceInfo;
class QzEvent;

// Contract:
// - Main thread. Each text is made on first use and kept. Texts come from the table
//   "Localizable" (a key without an entry is its own text); "<NAME_SUPPLY>", "<SUPPLY_TYPE>"
//   and "<APR>" are replaced.
// - The device record comes from the printer's first URI (the device notification centre,
//   up to 5 s); without one there is no network name, no device-page line and the pages
//   value is ": ?". When no supply of the printer has one of the event's colours the pages
//   value is ": ?" without asking the printer.
class QzInkLevelAlert {
public:
    struct Options {
        std::string stringsFolder;  // holds <lang>.lproj/Localizable.strings; empty: the program's data
        // The printer's URIs by serial number; null: the device notification centre.
        std::function<std::optional<std::vector<std::string>>(const std::string& serialNumber)> urisForDevice;
        // The device record of a service record; null: QzEmailDeviceServiceInfo::withService.
        std::function<std::unique_ptr<QzEmailDeviceServiceInfo>(std::shared_ptr<ADMServiceInfo>)> deviceRecord;
        // Remaining pages of the supply with one of the colours; null: the printer's supplies
        // status through the device-model umbrella.
        std::function<std::optional<long long>(const std::shared_ptr<ADMServiceInfo>&, const platform::Array& colors)>
            remainingPages;
    };

    explicit QzInkLevelAlert(std::shared_ptr<QzEvent> event);
    QzInkLevelAlert(std::shared_ptr<QzEvent> event, Options options);
    ~QzInkLevelAlert();

    bool canSupportEmailAlert() const;
    QzMail eventMail();

    const std::string& alertSummary();
    const std::string& alertDetail();
    const std::string& orderSupply();
    const std::string& approximatePagesInfo();
    const std::optional<std::string>& deviceInfo();
    std::optional<std::string> networkName();
    std::string supplyType() const;
    std::string supplyColor() const;
    std::string supplyName() const;
    std::optional<std::string> supplyPartNumber() const;

    // ": ?", ": --" or "*: N" for an answer of the printer.
    static std::string pagesValueText(std::optional<long long> pages);
    // The first supply identifier (in the printer's order) whose colour is one of colors.
    static std::optional<std::string> matchingSupplyIdentifier(
        const std::vector<std::string>& identifiers,
        const std::function<std::optional<std::string>(const std::string&)>& colorOf, const platform::Array& colors);

private:
    enum class Group { None, Low, VeryLow, Out };
    Group group() const;
    std::string localized(std::string_view key) const;
    void setDeviceServiceInfoForEvent();

    std::shared_ptr<QzEvent> event_;
    Options options_;
    std::unique_ptr<QzEmailDeviceServiceInfo> device_;
    std::optional<std::string> summary_, detail_, order_, pages_;
    std::optional<std::optional<std::string>> deviceInfo_;
    std::optional<std::string> content_;
};
