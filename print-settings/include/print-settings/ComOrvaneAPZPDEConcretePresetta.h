// The print-dialog-extension variant of the print-settings object: made for the printer,
// session, settings and page format of an open print dialog and driven by its events.
#pragma once

#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZHostInfo.h"

// The sender of the print system's local notifications: whatever answers the print session
// it belongs to (a dialog panel answers its window's). Posted as the notification's object.
class ComOrvaneAPZPrintSessionOwner {
public:
    virtual ~ComOrvaneAPZPrintSessionOwner() = default;
    virtual PMPrintSession printSession() = 0;  // may be null
};

inline constexpr std::string_view kPMPrintDestinationPaperDidChangeNotification =
    "PMPrintDestinationPaperDidChangeNotification";
inline constexpr std::string_view kPMPrintTicketInfoChangedNotification = "PMPrintTicketInfoChangedNotification";
inline constexpr std::string_view kPMPrintColorMatchingTypeDidChangeNotification =
    "PMPrintColorMatchingTypeDidChangeNotification";
inline constexpr std::string_view kPMPrintDuplexChangedNotification = "PMPrintDuplexChangedNotification";

// Contract: opened with a host object that outlives the session; the four print-system
// notifications arrive through platform::NotificationCenter::defaultCenter() on the
// posting thread, which must be the object's thread.
class ComOrvaneAPZPDEConcretePresetta : public ComOrvaneAPZConcretePresetta {
public:
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPDEConcretePresetta> presetta();
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZPDEConcretePresetta> presettaWithHostInfo(
        ComOrvaneAPZPrintDialogHost* host, std::shared_ptr<platform::Bundle> PDEBundle);
    ~ComOrvaneAPZPDEConcretePresetta() override;

    bool openSessionWithHostInfo(ComOrvaneAPZPrintDialogHost* host, std::shared_ptr<platform::Bundle> PDEBundle) override;
    void closeSession() override;
    bool saveSettingsToHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error* error = nullptr) override;
    bool restoreSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error* error = nullptr) override;
    bool restoreSettingsAccordingToSystemSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost* host,
                                                              platform::Error* error = nullptr) override;
    void PPDOptionDidChange(const std::string& option, const std::string& choice,
                            ComOrvaneAPZPrintDialogHost* host) override;
    platform::Value supportedSettingNamesInPDE() override { return supportedSettingNames(); }
    std::vector<ComOrvaneAPZConcreteSetting*> supportedSettingsInPDE() override { return supportedSettings(); }

    platform::Value supportedSettingNames() override { return driverSettingNames(); }
    platform::Value driverVersion() override;
    platform::Value driverName() override { return driverName_; }
    bool getPrintSettingsCopy(PMPrintSettings*, PMPageFormat*) override;
    std::unique_ptr<PrintInfo> printInfo() override {
        unsupported("printInfo");
        return nullptr;
    }
    bool updateFromPrintSettings(PMPrintSettings, PMPageFormat, platform::Error* = nullptr) override;

    // Whether a print-system notification concerns this dialog.
    bool shouldHandleNotification(const platform::Notification& notification);

protected:
    ComOrvaneAPZPDEConcretePresetta() = default;

private:
    bool isOpenedWith(ComOrvaneAPZPrintDialogHost* host) const;
    void handleNotification(const platform::Notification& notification);

    platform::Value driverName_;
    PMPrinter printer_ = nullptr;             // the dialog's, not owned
    PMPrintSession printSession_ = nullptr;   // the dialog's, not owned
    std::vector<platform::NotificationCenter::Observer> observers_;
};

// The dialog variant as print dialog extensions name it; nothing of its own.
class ComOrvanePZPDEConcretePresetta : public ComOrvaneAPZPDEConcretePresetta {};
