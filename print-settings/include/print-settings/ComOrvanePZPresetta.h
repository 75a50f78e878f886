// ComOrvanePZPresetta: the one public class of the print-settings library, and the delegate
// interface through which its caller approves and follows setting changes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/printing/PrintCore.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"
#include "print-settings/ComOrvanePZSettingProtocols.h"

class ComOrvanePZPresetta;
class ComOrvaneAPZConcreteSetting;
class ComOrvaneAPZConcreteSettingGroup;
class ComOrvaneAPZPrintDialogHost;
class PrintInfo;

// The caller's delegate. Every operation is optional: respondsTo() tells, once, when the
// delegate is set, which ones it answers. The object never owns its delegate.
class ComOrvaneIPZPresettaDelegate {
public:
    struct RespondsTo {
        bool shouldChangeSetting = false;
        bool settingsDidChange = false;
        bool settingDidNotChange = false;
        bool presentValidationError = false;
        bool willChangeSettingWithName = false;
        bool willChangeSetting = false;
    };
    virtual ~ComOrvaneIPZPresettaDelegate() = default;
    virtual RespondsTo respondsTo() const = 0;

    // The changing setting, its current and new value objects (null where the plug-in's
    // report named none the object could make), and per affected setting its values before
    // and after the change.
    virtual bool presettaShouldChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting*,
                                             const PZValuePtr& /*value*/, const PZValuePtr& /*newValue*/,
                                             const std::vector<std::string>& /*affectedSettingNames*/,
                                             const std::map<std::string, PZValuePtr>& /*before*/,
                                             const std::map<std::string, PZValuePtr>& /*after*/) {
        return true;
    }
    virtual void presettaSettingsDidChange(ComOrvanePZPresetta*, const std::vector<ComOrvaneAPZConcreteSetting*>&) {}
    virtual void presettaSettingDidNotChange(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting*) {}
    virtual void presettaPresentValidationError(ComOrvanePZPresetta*, platform::Error&) {}
    virtual bool presettaWillChangeSettingWithName(ComOrvanePZPresetta*, const std::string&, const std::string&) {
        return true;
    }
    virtual bool presettaWillChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting*, const PZValuePtr&) {
        return true;
    }
};

// Contract:
// - Objects come from the class operations (null when no variant applies) and are used
//   from one thread, which also receives the plug-in's notifications.
// - Operations a kind of object does not provide report an unsupported operation on
//   standard error and answer NO, null or nothing.
class ComOrvanePZPresetta : public ComOrvaneAPZPlugInNotificationHandler,
                            public std::enable_shared_from_this<ComOrvanePZPresetta> {
public:
    static long long version();
    static long long frameworkVersion();
    static bool isAvailableForPrinterWithName(const std::string& name);
    [[nodiscard]] static std::shared_ptr<ComOrvanePZPresetta> presettaWithPrinter(PMPrinter printer,
                                                                                  PMPrintSettings printSettings,
                                                                                  PMPageFormat pageFormat);
    [[nodiscard]] static std::shared_ptr<ComOrvanePZPresetta> presettaWithPrintInfo(const PrintInfo& printInfo);
    // The print-dialog variant: empty (opened later) or opened over a dialog's host.
    [[nodiscard]] static std::shared_ptr<ComOrvanePZPresetta> presetta();
    [[nodiscard]] static std::shared_ptr<ComOrvanePZPresetta> presettaWithHostInfo(
        ComOrvaneAPZPrintDialogHost* host, std::shared_ptr<platform::Bundle> PDEBundle);

    ~ComOrvanePZPresetta() override = default;

    // A new print information for the printer with copies of the settings, or null.
    virtual std::unique_ptr<PrintInfo> printInfo();

    // Copies owned by the caller (PMRelease); either out-argument may be null.
    virtual bool getPrintSettingsCopy(PMPrintSettings* printSettings, PMPageFormat* pageFormat);
    virtual bool updateFromPrintSettings(PMPrintSettings printSettings, PMPageFormat pageFormat,
                                         platform::Error* error = nullptr);
    virtual platform::Value supportedSettingNames();
    virtual platform::Value topLevelSettingGroupNames();
    virtual ComOrvaneAPZConcreteSetting* settingForName(const std::string& name);
    // The settings of the supported names, in order.
    virtual std::vector<ComOrvaneAPZConcreteSetting*> supportedSettings();
    virtual std::vector<ComOrvaneAPZConcreteSettingGroup*> topLevelSettingGroups();
    virtual ComOrvaneAPZConcreteSettingGroup* settingGroupForName(const std::string& name);
    // The print-dialog operations (the dialog variant provides them).
    virtual bool openSessionWithHostInfo(ComOrvaneAPZPrintDialogHost* host, std::shared_ptr<platform::Bundle> PDEBundle);
    virtual void closeSession();
    virtual bool saveSettingsToHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error* error = nullptr);
    virtual bool restoreSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error* error = nullptr);
    virtual bool restoreSettingsAccordingToSystemSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost* host,
                                                                      platform::Error* error = nullptr);
    virtual void PPDOptionDidChange(const std::string& option, const std::string& choice,
                                    ComOrvaneAPZPrintDialogHost* host);
    virtual platform::Value supportedSettingNamesInPDE();
    virtual std::vector<ComOrvaneAPZConcreteSetting*> supportedSettingsInPDE();
    virtual ComOrvaneIPZPresettaDelegate* delegate() const;
    virtual void setDelegate(ComOrvaneIPZPresettaDelegate* delegate);
    virtual platform::Value driverVersion();
    virtual platform::Value driverName();
    virtual bool updateAlerts();
    virtual bool cancelAlertsUpdate();
    platform::Value handlePlugInNotificationWithName(const std::string& name, const platform::Value& info) override;

protected:
    ComOrvanePZPresetta() = default;
    static void unsupported(const char* operation);
};
