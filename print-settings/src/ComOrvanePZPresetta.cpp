// The public facade: class operations forward to the concrete object, instance operations
// of a kind that does not provide them report an unsupported operation.
#include "print-settings/ComOrvanePZPresetta.h"

#include <cstdio>

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZPDEConcretePresetta.h"
#include "print-settings/PrintInfo.h"

// Forms the entry point to print settings: static operations build a concrete object, and the
// instance operations here are defaults for kinds that lack their own. Such a default writes the
// operation's name to stderr and, where it has a result, returns null, false or an empty value
// without throwing. Creation from a printer goes to the shared factory, creation from a dialog
// host to the print-dialog variant. The result alone therefore does not tell an unsupported
// operation from an ordinary failure.
void ComOrvanePZPresetta::unsupported(const char* operation) {
    std::fprintf(stderr, "ComOrvanePZPresetta: unsupported operation %s\n", operation);
}

long long ComOrvanePZPresetta::frameworkVersion() { return ComOrvaneAPZConcretePresetta::kFrameworkVersion; }

// Returns 0 when the library bundle does not open or carries another identifier. atoll takes the
// leading whole number, so "12.3" gives 12 and text without leading digits gives 0.
long long ComOrvanePZPresetta::version() {
    auto bundle = platform::Bundle::open(ComOrvaneAPZConcretePresetta::libraryBundlePath());
    if (!bundle || bundle->bundleIdentifier() != ComOrvaneAPZConcretePresetta::kLibraryBundleIdentifier) return 0;
    return std::atoll(bundle->version().c_str());
}

// Compares the printer's name, not its ID, and the first printer with that name decides. An empty
// name or a failed listing counts as not available.
bool ComOrvanePZPresetta::isAvailableForPrinterWithName(const std::string& name) {
    if (name.empty()) return false;
    std::vector<PMPrinter> printers;
    if (PMServerCreatePrinterList(&printers) != kPMNoError) return false;
    bool available = false, decided = false;
    // The loop goes on after a match because each listed printer has to be released; leaving early
    // would leak the rest.
    for (PMPrinter p : printers) {
        if (!decided && PMPrinterGetName(p) == name) {
            decided = true;
            available = ComOrvaneAPZConcretePresettaFactory::sharedFactory().isRegisteredClassForPrinter(p);
        }
        PMRelease(p);
    }
    return available;
}

// Uses the same factory that isAvailableForPrinterWithName asks for a registered class.
std::shared_ptr<ComOrvanePZPresetta> ComOrvanePZPresetta::presettaWithPrinter(PMPrinter printer,
                                                                              PMPrintSettings printSettings,
                                                                              PMPageFormat pageFormat) {
    return ComOrvaneAPZConcretePresettaFactory::sharedFactory().presettaWithPrinter(printer, printSettings, pageFormat);
}

// Takes no references of its own; the three objects are passed on as printInfo returns them.
std::shared_ptr<ComOrvanePZPresetta> ComOrvanePZPresetta::presettaWithPrintInfo(const PrintInfo& printInfo) {
    return presettaWithPrinter(printInfo.com_orvane_PZPMPrinter(), printInfo.com_orvane_PZPMPrintSettings(),
                               printInfo.com_orvane_PZPMPageFormat());
}

// The object has no session yet: openSessionWithHostInfo must succeed on it before settings can be
// saved or restored.
std::shared_ptr<ComOrvanePZPresetta> ComOrvanePZPresetta::presetta() { return ComOrvaneAPZPDEConcretePresetta::presetta(); }

// Creates and opens in one step, and returns null if the opening fails.
std::shared_ptr<ComOrvanePZPresetta> ComOrvanePZPresetta::presettaWithHostInfo(ComOrvaneAPZPrintDialogHost* host,
                                                                               std::shared_ptr<platform::Bundle> PDEBundle) {
    return ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(host, std::move(PDEBundle));
}

std::unique_ptr<PrintInfo> ComOrvanePZPresetta::printInfo() {
    unsupported("printInfo");
    return nullptr;
}

// The output pointers are left unwritten, so callers must not read them after false.
bool ComOrvanePZPresetta::getPrintSettingsCopy(PMPrintSettings*, PMPageFormat*) {
    unsupported("getPrintSettingsCopy:pageFormatCopy:");
    return false;
}
bool ComOrvanePZPresetta::updateFromPrintSettings(PMPrintSettings, PMPageFormat, platform::Error*) {
    unsupported("updateFromPrintSettings:pageFormat:error:");
    return false;
}
// Returns an empty Value, not an empty array, so callers must check the type before reading names
// from it.
platform::Value ComOrvanePZPresetta::supportedSettingNames() {
    unsupported("supportedSettingNames");
    return {};
}
platform::Value ComOrvanePZPresetta::topLevelSettingGroupNames() {
    unsupported("topLevelSettingGroupNames");
    return {};
}
ComOrvaneAPZConcreteSetting* ComOrvanePZPresetta::settingForName(const std::string&) {
    unsupported("settingForName:");
    return nullptr;
}
ComOrvaneIPZPresettaDelegate* ComOrvanePZPresetta::delegate() const {
    unsupported("delegate");
    return nullptr;
}
// The given delegate is not kept, and delegate() goes on returning null.
void ComOrvanePZPresetta::setDelegate(ComOrvaneIPZPresettaDelegate*) { unsupported("setDelegate:"); }
platform::Value ComOrvanePZPresetta::driverVersion() {
    unsupported("driverVersion");
    return {};
}
platform::Value ComOrvanePZPresetta::driverName() {
    unsupported("driverName");
    return {};
}
bool ComOrvanePZPresetta::updateAlerts() {
    unsupported("updateAlerts");
    return false;
}
bool ComOrvanePZPresetta::cancelAlertsUpdate() {
    unsupported("cancelAlertsUpdate");
    return false;
}
platform::Value ComOrvanePZPresetta::handlePlugInNotificationWithName(const std::string&, const platform::Value&) {
    unsupported("handlePlugInNotificationWithName:info:");
    return {};
}

// An empty list here can mean that the kind lacks the operation, not that the printer has no
// settings.
std::vector<ComOrvaneAPZConcreteSetting*> ComOrvanePZPresetta::supportedSettings() {
    unsupported("supportedSettings");
    return {};
}
std::vector<ComOrvaneAPZConcreteSettingGroup*> ComOrvanePZPresetta::topLevelSettingGroups() {
    unsupported("topLevelSettingGroups");
    return {};
}
ComOrvaneAPZConcreteSettingGroup* ComOrvanePZPresetta::settingGroupForName(const std::string&) {
    unsupported("settingGroupForName:");
    return nullptr;
}
// ComOrvaneAPZPDEConcretePresetta brings its own version of this operation and of closing, saving
// and restoring; a kind without a dialog session ends up here.
bool ComOrvanePZPresetta::openSessionWithHostInfo(ComOrvaneAPZPrintDialogHost*, std::shared_ptr<platform::Bundle>) {
    unsupported("openSessionWithHostInfo:PDEBundle:");
    return false;
}
void ComOrvanePZPresetta::closeSession() { unsupported("closeSession"); }
bool ComOrvanePZPresetta::saveSettingsToHostInfo(ComOrvaneAPZPrintDialogHost*, platform::Error*) {
    unsupported("saveSettingsToHostInfo:error:");
    return false;
}
bool ComOrvanePZPresetta::restoreSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost*, platform::Error*) {
    unsupported("restoreSettingsFromHostInfo:error:");
    return false;
}
bool ComOrvanePZPresetta::restoreSettingsAccordingToSystemSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost*,
                                                                              platform::Error*) {
    unsupported("restoreSettingsAccordingToSystemSettingsFromHostInfo:error:");
    return false;
}
// With no result to test, the line on stderr is the sole sign that the change was not taken.
void ComOrvanePZPresetta::PPDOptionDidChange(const std::string&, const std::string&, ComOrvaneAPZPrintDialogHost*) {
    unsupported("PPDOption:didChangeWithPPDChoice:forHostInfo:");
}
platform::Value ComOrvanePZPresetta::supportedSettingNamesInPDE() {
    unsupported("supportedSettingNamesInPDE");
    return {};
}
std::vector<ComOrvaneAPZConcreteSetting*> ComOrvanePZPresetta::supportedSettingsInPDE() {
    unsupported("supportedSettingsInPDE");
    return {};
}
