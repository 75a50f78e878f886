// The print-dialog-extension variant.
#include "print-settings/ComOrvaneAPZPDEConcretePresetta.h"

using platform::Value;

// Runs a print-settings session for a print dialog host by joining the host's information, its
// plug-in bundle and an interaction provider. openSessionWithHostInfo builds these in order and
// installs the provider, which the other operations then reach through interactionProvider().
// Saving, restoring and PPD changes first check through isOpenedWith that the caller's host is the
// one the session was opened for. Print-system notifications are filtered against the stored
// session and printer and passed on as named requests. The object must be held by a shared_ptr, as
// presetta() arranges, because opening calls shared_from_this().
std::shared_ptr<ComOrvaneAPZPDEConcretePresetta> ComOrvaneAPZPDEConcretePresetta::presetta() {
    return std::shared_ptr<ComOrvaneAPZPDEConcretePresetta>(new ComOrvaneAPZPDEConcretePresetta);
}

// Returns null when the session does not open, so the caller gets either an opened object or
// nothing.
std::shared_ptr<ComOrvaneAPZPDEConcretePresetta> ComOrvaneAPZPDEConcretePresetta::presettaWithHostInfo(
    ComOrvaneAPZPrintDialogHost* host, std::shared_ptr<platform::Bundle> PDEBundle) {
    auto object = presetta();
    return object->openSessionWithHostInfo(host, std::move(PDEBundle)) ? object : nullptr;
}

// The observer callbacks capture a bare this, so they are dropped before the rest of the object
// goes away.
ComOrvaneAPZPDEConcretePresetta::~ComOrvaneAPZPDEConcretePresetta() { observers_.clear(); }

// A missing piece returns false at once. The observers come after the provider and context, so a
// failure before that point leaves no callback registered.
bool ComOrvaneAPZPDEConcretePresetta::openSessionWithHostInfo(ComOrvaneAPZPrintDialogHost* host,
                                                             std::shared_ptr<platform::Bundle> PDEBundle) {
    if (!host || !PDEBundle) return false;
    auto hostInfo = ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(host, PDEBundle->path());
    if (!hostInfo) return false;
    const std::string driverPath = hostInfo->driverBundlePath();
    auto driver = driverPath.empty() ? nullptr : platform::Bundle::open(driverPath);
    if (!driver) return false;
    driverName_ = driver->objectForInfoDictionaryKey("CFBundleGetInfoString");
    printer_ = host->PMPrinter();
    printSession_ = host->printSession();
    auto plugIn = hostInfo->plugInBundle();
    // The provider gets a weak reference to this object, so holding the provider here does not
    // form an ownership cycle.
    auto provider = plugIn ? ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(
                                 std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler>(
                                     std::static_pointer_cast<ComOrvaneAPZPlugInNotificationHandler>(
                                         std::static_pointer_cast<ComOrvanePZPresetta>(shared_from_this()))),
                                 plugIn)
                           : nullptr;
    if (!provider) return false;
    // The provider decides which attribute container the context uses, so it has to exist first.
    auto context = ComOrvaneAPZPDEInteractionContext::interactionContextWithHostInfo(
        hostInfo, provider->usesCustomAttributesContainer());
    if (!context) return false;
    const std::string model = hostInfo->printerModelName(), pde = PDEBundle->path(), pm = "file://" + driverPath,
                      plugInPath = plugIn->path();
    if (!context->setStringAttribute(&model, kPZPrintModelNameKey) || !context->setStringAttribute(&pde, kPZPDEPathKey) ||
        !context->setStringAttribute(&pm, kPZPMPathKey) ||
        !context->setStringAttribute(&plugInPath, kPZPrintSettingsBundlePathKey) ||
        !context->setBoolAttribute(true, kPZNotifyAboutChangedSettingsKey))
        return false;
    // The context goes in before the provider is installed, since isOpenedWith and driverVersion
    // look for it through the installed provider.
    provider->setContext(std::move(context));
    setInteractionProvider(provider);
    if (!interactionProvider()) return false;
    // The observers name no sender; picking out this session's notices is left to
    // shouldHandleNotification.
    for (std::string_view name : {kPMPrintDestinationPaperDidChangeNotification, kPMPrintTicketInfoChangedNotification,
                                  kPMPrintColorMatchingTypeDidChangeNotification, kPMPrintDuplexChangedNotification})
        observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const platform::Notification& n) { handleNotification(n); }));
    return interactionProvider()->openSession();
}

// The provider closes while it is still installed and is removed last. From then on isOpenedWith
// answers false, and a second call returns at once.
void ComOrvaneAPZPDEConcretePresetta::closeSession() {
    if (!interactionProvider()) return;
    interactionProvider()->closeSession();
    observers_.clear();
    setInteractionProvider(nullptr);
}

// Compares the host by address. A true result also proves that a provider and a context exist, so
// callers use both without another check.
bool ComOrvaneAPZPDEConcretePresetta::isOpenedWith(ComOrvaneAPZPrintDialogHost* host) const {
    auto* context = interactionProvider()
                        ? dynamic_cast<ComOrvaneAPZPDEInteractionContext*>(interactionProvider()->context().get())
                        : nullptr;
    return host && context && context->hostInfo() && context->hostInfo()->hostInfo() == host;
}

bool ComOrvaneAPZPDEConcretePresetta::saveSettingsToHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error*) {
    return isOpenedWith(host) && interactionProvider()->saveSettingsAndReturnErrorData(nullptr);
}

bool ComOrvaneAPZPDEConcretePresetta::restoreSettingsFromHostInfo(ComOrvaneAPZPrintDialogHost* host, platform::Error*) {
    return isOpenedWith(host) && interactionProvider()->restoreSettingsAndReturnErrorData(nullptr);
}

// The standard-settings flag is on just for this restore. It is cleared before the result is
// returned, so a failed restore does not leave it set for the next one. If clearing fails, the
// call reports false even when the restore worked.
bool ComOrvaneAPZPDEConcretePresetta::restoreSettingsAccordingToSystemSettingsFromHostInfo(
    ComOrvaneAPZPrintDialogHost* host, platform::Error*) {
    if (!isOpenedWith(host)) return false;
    auto& context = interactionProvider()->context();
    if (!context->setBoolAttribute(true, kPZStandardPrintSettingsOnlyKey)) return false;
    const bool restored = interactionProvider()->restoreSettingsAndReturnErrorData(nullptr);
    if (!context->setBoolAttribute(false, kPZStandardPrintSettingsOnlyKey)) return false;
    return restored;
}

// Empty names and calls for a host other than the opened one are ignored without a report.
void ComOrvaneAPZPDEConcretePresetta::PPDOptionDidChange(const std::string& option, const std::string& choice,
                                                        ComOrvaneAPZPrintDialogHost* host) {
    if (option.empty() || choice.empty() || !isOpenedWith(host)) return;
    interactionProvider()->dispatchRequestWithName(
        "PZRequestNameUpdateSettingsAccordingToChangedPPDOption",
        platform::Dictionary{{"PZRequestInfoPPDOption", option}, {"PZRequestInfoPPDChoice", choice}});
}

// No session and an empty version string both give an empty Value, so callers have one case to
// test.
Value ComOrvaneAPZPDEConcretePresetta::driverVersion() {
    auto* context = interactionProvider()
                        ? dynamic_cast<ComOrvaneAPZPDEInteractionContext*>(interactionProvider()->context().get())
                        : nullptr;
    if (!context || !context->hostInfo()) return {};
    const std::string v = context->hostInfo()->driverVersion();
    return v.empty() ? Value() : Value(v);
}

bool ComOrvaneAPZPDEConcretePresetta::getPrintSettingsCopy(PMPrintSettings*, PMPageFormat*) {
    unsupported("getPrintSettingsCopy:pageFormatCopy:");
    return false;
}

bool ComOrvaneAPZPDEConcretePresetta::updateFromPrintSettings(PMPrintSettings, PMPageFormat, platform::Error*) {
    unsupported("updateFromPrintSettings:pageFormat:error:");
    return false;
}

// If the sender yields a session, both it and its current printer must equal those stored at
// opening, so the right session with another printer is refused. If it yields neither, the duplex
// notice alone is accepted. The sender is cast without a check, so objects posted under the
// observed names must be ComOrvaneAPZPrintSessionOwner instances.
bool ComOrvaneAPZPDEConcretePresetta::shouldHandleNotification(const platform::Notification& notification) {
    PMPrintSession session = nullptr;
    PMPrinter printer = nullptr;
    if (notification.object) {
        auto owner = std::static_pointer_cast<ComOrvaneAPZPrintSessionOwner>(notification.object);
        session = owner->printSession();
        if (session) (void)PMSessionGetCurrentPrinter(session, &printer);
    }
    if (session || printer) return session == printSession_ && printer == printer_;
    return notification.name == kPMPrintDuplexChangedNotification;
}

// A notice that arrives without an installed provider is dropped. The request carries the
// notification's name, not its sender.
void ComOrvaneAPZPDEConcretePresetta::handleNotification(const platform::Notification& notification) {
    if (!interactionProvider() || !shouldHandleNotification(notification)) return;
    interactionProvider()->dispatchRequestWithName("PZRequestNameHandleExternalNotification",
                                                   platform::Dictionary{{"PZRequestInfoNotificationName",
                                                                         notification.name}});
}
