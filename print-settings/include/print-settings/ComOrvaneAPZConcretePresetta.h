// ComOrvaneAPZConcretePresetta: the print-settings object all variants share, the variant
// factory, the validation error and its recovery attempter.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print-settings/ComOrvaneAPZSessionBusListener.h"
#include "print-settings/ComOrvaneAPZSettingModel.h"
#include "print-settings/ComOrvaneAPZSpecialSettings.h"
#include "print-settings/ComOrvanePZPresetta.h"
#include "print-settings/PrintInfo.h"

// Contract: the object owns its provider (and so the plug-in session), hands out setting
// objects it keeps for its life, never owns its delegate, and is used from one thread.
class ComOrvaneAPZConcretePresetta : public ComOrvanePZPresetta {
public:
    static constexpr long long kFrameworkVersion = 580;
    static constexpr std::string_view kErrorDomain = "com.orvane.Presetta";
    static constexpr std::string_view kLibraryBundleIdentifier = "com.orvane.print.OrvanePresetta";

    ~ComOrvaneAPZConcretePresetta() override;

    // The library's bundle folder (Info.plist, Resources/PZPublicSettingNames.plist).
    static std::string libraryBundlePath();
    static void setLibraryBundlePathForTesting(std::string path);  // "" restores the default

    PMPrinter printer() const;
    // For the special settings: the driver-based variant answers them; every other variant
    // null and NO.
    virtual std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> paperSizes() { return nullptr; }
    virtual bool supportsCustomColorMatching() { return false; }
    platform::Value driverSettingNames();
    virtual platform::Value driverSettingNamesOfPlugIn();
    platform::Value supportedSettingNames() override;
    platform::Value topLevelSettingGroupNames() override;
    // Null for a name the plug-in does not report; the object keeps what it hands out.
    ComOrvaneAPZConcreteSetting* settingForName(const std::string& name) override;
    // Every setting object handed out so far, by name.
    const std::map<std::string, std::shared_ptr<ComOrvaneAPZConcreteSetting>>& requestedSettings() const {
        return requestedSettings_;
    }
    // The top-level groups (version 50 only; empty otherwise) and a group at any depth.
    std::vector<ComOrvaneAPZConcreteSetting*> supportedSettings() override;
    std::vector<ComOrvaneAPZConcreteSettingGroup*> topLevelSettingGroups() override;
    ComOrvaneAPZConcreteSettingGroup* settingGroupForName(const std::string& name) override;
    bool getPrintSettingsCopy(PMPrintSettings* printSettings, PMPageFormat* pageFormat) override;
    bool updateFromPrintSettings(PMPrintSettings printSettings, PMPageFormat pageFormat,
                                 platform::Error* error = nullptr) override;
    bool updateAlerts() override;
    bool cancelAlertsUpdate() override;
    std::unique_ptr<PrintInfo> printInfo() override;
    ComOrvaneIPZPresettaDelegate* delegate() const override { return delegate_; }
    void setDelegate(ComOrvaneIPZPresettaDelegate* delegate) override;
    platform::Value handlePlugInNotificationWithName(const std::string& name, const platform::Value& info) override;

    const std::shared_ptr<ComOrvaneAPZInteractionProvider>& interactionProvider() const { return provider_; }
    // Attaching the first provider subscribes to the colour-device notices and, for plug-ins
    // of version 40 or later, "QzDataStoreDidChangeNotification" (any sender); they are read
    // on entry to the public operations, on the caller's thread. Null unsubscribes.
    void setInteractionProvider(std::shared_ptr<ComOrvaneAPZInteractionProvider> provider);
    std::string description();
    // The printer's colour-device ID from the registry; 0 while unknown (asked again).
    std::uint32_t printerID();
    void deviceProfilesDidChange(const platform::Dictionary& userInfo);
    void handleNotification(const std::string& name);
    // Handles the distributed notices received so far.
    void drainNotifications();
    bool isSubscribed() const { return listener_ != nullptr; }
    std::vector<std::string> subscribedNames() const { return listener_ ? listener_->names() : std::vector<std::string>(); }

protected:
    ComOrvaneAPZConcretePresetta() = default;

private:
    platform::Value handleShouldChange(const platform::Value& info);
    platform::Value handleDidChange(const platform::Value& info);
    platform::Value handleDidChangeAttributes(const platform::Value& info);
    platform::Value handleChangeSettingApproval(const platform::Value& info);
    platform::Value handleWillChange(const platform::Value& info);
    void reportSupported(const std::vector<std::string>& names);
    bool isSupported(const std::string& name);

    ComOrvaneIPZPresettaDelegate* delegate_ = nullptr;
    ComOrvaneIPZPresettaDelegate::RespondsTo responds_;
    std::shared_ptr<ComOrvaneAPZInteractionProvider> provider_;
    std::optional<platform::Value> supportedSettingNames_, topLevelSettingGroupNames_, driverSettingNames_;
    std::map<std::string, std::shared_ptr<ComOrvaneAPZConcreteSetting>> requestedSettings_;
    std::uint32_t printerID_ = 0;
    std::optional<std::map<std::string, std::shared_ptr<ComOrvaneAPZConcreteSettingGroup>>> topLevelGroups_;
    std::unique_ptr<ComOrvaneAPZSessionBusListener> listener_;
};

// The variants, in registration order, and which one each printer got.
class ComOrvaneAPZConcretePresettaFactory {
public:
    struct Variant {
        std::string name;
        std::function<bool(PMPrinter)> isApplicableForPrinter;
        std::function<std::shared_ptr<ComOrvaneAPZConcretePresetta>(PMPrinter, PMPrintSettings, PMPageFormat)> make;
    };
    static ComOrvaneAPZConcretePresettaFactory& sharedFactory();
    void registerClass(Variant variant);
    bool isRegisteredClassForPrinter(PMPrinter printer);
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZConcretePresetta> presettaWithPrinter(PMPrinter printer,
                                                                                    PMPrintSettings printSettings,
                                                                                    PMPageFormat pageFormat);
    // The variant chosen for a printer ID, or "".
    std::string chosenVariant(const std::string& printerID) const;

private:
    ComOrvaneAPZConcretePresettaFactory();
    std::vector<Variant> registeredClasses_;          // "RegisteredClassesKey"
    std::map<std::string, std::size_t> requested_;    // "RequestedPrintersKey": printer ID -> variant
};

// The recovery of a validation error: the first option approves the change.
class ComOrvaneAPZValidationErrorRecoveryAttempter : public platform::ErrorRecoveryAttempter {
public:
    bool attemptRecovery(const platform::Error& error, long long optionIndex) override;
    bool shouldSetValue() const { return shouldSetValue_; }

private:
    bool shouldSetValue_ = true;
};

// An error of domain "com.orvane.Presetta", code -1, from a plug-in's approval request.
platform::Error ComOrvaneAPZValidationErrorWithInfo(const platform::Value& info,
                                                    std::shared_ptr<ComOrvaneAPZValidationErrorRecoveryAttempter>* attempter);
