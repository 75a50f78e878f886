// The driver-based variant: applicability, construction and driver information.
#include "print-settings/ComOrvaneAPZCalveraConcretePresetta.h"

#include <strings.h>

#include "print-settings/ComOrvaneAPZHostInfo.h"
#include "print-settings/ComOrvaneAPZPPDReader.h"

using platform::Value;

namespace {

// A value that holds no string, null included, compares as false rather than raising an error.
bool equalsIgnoringCase(const Value& v, const char* text) {
    return v.string() && ::strcasecmp(v.string()->c_str(), text) == 0;
}

}  // namespace

// The driver description is checked first, since the last step loads the plug-in bundle, which a
// printer of another manufacturer does not need.
bool ComOrvaneAPZCalveraConcretePresetta::isApplicableForPrinter(PMPrinter printer) {
    auto reader = ComOrvaneAPZPPDReader::PPDReaderForPrinter(printer);
    if (!reader) return false;
    const Value manufacturer = reader->attributeForName("Manufacturer");
    if (!manufacturer.string() || *manufacturer.string() != "Orvane") return false;
    // A driver with OVNPrinterFile skips the fax test. Without it, cupsFax must be absent or read
    // "True" in any letter case, so "true" passes and "False" is refused.
    if (reader->attributeForName("OVNPrinterFile").isNull()) {
        const Value fax = reader->attributeForName("cupsFax");
        if (!fax.isNull() && !equalsIgnoringCase(fax, "True")) return false;
    }
    return plugInBundleForPrinter(printer) != nullptr;
}

std::shared_ptr<platform::Bundle> ComOrvaneAPZCalveraConcretePresetta::plugInBundleForPrinter(PMPrinter printer,
                                                                                              std::string* PDEPath) {
    // Cleared up front so that the failure return below leaves the caller with an empty path and
    // not an old one.
    if (PDEPath) PDEPath->clear();
    auto host = ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(printer);
    auto bundle = host ? host->plugInBundle() : nullptr;
    if (!bundle || !bundle->load()) return nullptr;
    if (PDEPath) *PDEPath = host->PDEPath();
    return bundle;
}

// Builds the object in steps and returns null at the first one that fails. The shared pointers
// then release whatever was made so far.
std::shared_ptr<ComOrvaneAPZConcretePresetta> ComOrvaneAPZCalveraConcretePresetta::initWithPrinter(
    PMPrinter printer, PMPrintSettings printSettings, PMPageFormat pageFormat) {
    auto host = ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(printer);
    if (!host) return nullptr;
    auto bundle = host->plugInBundle();
    const std::string pde = host->PDEPath();
    if (!bundle || pde.empty()) return nullptr;
    std::shared_ptr<ComOrvaneAPZCalveraConcretePresetta> object(new ComOrvaneAPZCalveraConcretePresetta);
    // The object must exist before its provider, which reports back to it. The link back is weak
    // because the object will own the provider, and two strong links would keep both alive.
    auto provider = ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(
        std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler>(object), bundle);
    if (!provider || provider->plugInVersion() < 30) return nullptr;
    auto context = ComOrvaneAPZPMObjectsInteractionContext::interactionContextWithPrinter(
        printer, printSettings, pageFormat, provider->usesCustomAttributesContainer());
    if (!context) return nullptr;
    auto reader = ComOrvaneAPZPPDReader::PPDReaderForPrinter(printer);
    // A printer without a reader yields an empty model name, which is still stored under its key.
    const std::string model = reader ? reader->attributeForName("ModelName").stringOr() : std::string();
    object->driverBundlePath_ = host->driverBundlePath();
    if (object->driverBundlePath_.empty()) return nullptr;
    const std::string pmPath = "file://" + object->driverBundlePath_;
    const std::string plugInPath = bundle->path();
    if (!context->setStringAttribute(&model, kPZPrintModelNameKey) || !context->setStringAttribute(&pde, kPZPDEPathKey) ||
        !context->setStringAttribute(&pmPath, kPZPMPathKey) ||
        !context->setStringAttribute(&plugInPath, kPZPrintSettingsBundlePathKey))
        return nullptr;
    // The attributes are set before this move, after which the local context pointer is empty.
    provider->setContext(std::move(context));
    object->setInteractionProvider(std::move(provider));
    return object->interactionProvider() ? object : nullptr;
}

void ComOrvaneAPZCalveraConcretePresetta::readDriverInformation() {
    // Reads the driver bundle on demand. A field that is still null after a read is tried again on
    // the next call, while a known one is kept.
    if ((!driverVersion_.isNull() && !driverName_.isNull()) || driverBundlePath_.empty()) return;
    auto bundle = platform::Bundle::open(driverBundlePath_);
    if (!bundle) return;
    if (driverVersion_.isNull() && !bundle->version().empty()) driverVersion_ = bundle->version();
    if (driverName_.isNull()) {
        const Value info = bundle->objectForInfoDictionaryKey("CFBundleGetInfoString");
        if (info.string()) driverName_ = info;
    }
}

Value ComOrvaneAPZCalveraConcretePresetta::driverVersion() {
    readDriverInformation();
    return driverVersion_;
}

Value ComOrvaneAPZCalveraConcretePresetta::driverName() {
    readDriverInformation();
    return driverName_;
}

Value ComOrvaneAPZCalveraConcretePresetta::driverSettingNamesOfPlugIn() {
    Value names = ComOrvaneAPZConcretePresetta::driverSettingNamesOfPlugIn();
    // The name is added to the returned value on every call, after the base class has filled its
    // own cache from the plug-in. A result without an array passes through unchanged.
    if (platform::Array* a = names.mutableArray()) a->push_back("PZColorMatchingMode");
    return names;
}

bool ComOrvaneAPZCalveraConcretePresetta::supportsCustomColorMatching() {
    auto* context = interactionProvider() ? interactionProvider()->context().get() : nullptr;
    ppd_file_s* ppd = context ? context->PPDFile() : nullptr;
    return equalsIgnoringCase(ComOrvaneAPZPPDReader::attributeInPPD(ppd, "APSupportsCustomColorMatching", false),
                              "True");
}
