// The search step's validation of the chosen device: re-resolution at its address, the
// direct-print and adapter checks of a device at its own access point's fixed address, the
// administrator password and availability, the printer connection, and the USB device's
// Ethernet and wireless state.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include <QDialog>
#include <QString>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WayfinderBundle.h"
#include "common-lib/WZTAddressFormatChecking.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTTransport.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Alert.h"

namespace {

// Passed through TestClock::scaledSeconds where it is used, so tests can shorten it.
constexpr double kResolveTimeout = 20.0;  // seconds

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string libText(std::string_view key) { return com_orvane_ch_localizedStringForKey(key, ""); }
// Falls back to the key itself when the bundle has no text, so an alert is not left blank. libText
// has no such fallback here and passes an empty default.
std::string ownText(std::string_view key) {
    std::string text = WayfinderLocalizedString(key);
    return text.empty() ? std::string(key) : text;
}

// kWZTServiceInfoResolvedStateKey: records have no association bag, so the marks live here,
// held weakly. Main thread only; nothing but the tests reads it.
std::vector<std::weak_ptr<ADMServiceInfo>>& resolvedMarks() {
    static std::vector<std::weak_ptr<ADMServiceInfo>> marks;
    return marks;
}
void markResolved(const std::shared_ptr<ADMServiceInfo>& record) {
    auto& marks = resolvedMarks();
    // Expired entries are dropped whenever one is added, so the list does not keep growing with
    // records that are gone. Holding the marks weakly means a mark does not keep a record alive.
    std::erase_if(marks, [](const auto& w) { return w.expired(); });
    marks.push_back(record);
}

// Reads the record's list of addresses in its stored order. Missing parameters, a missing list or
// a value that is not a list give an empty result, and entries that are not strings are left out.
std::vector<std::string> addressList(const std::shared_ptr<ADMServiceInfo>& service) {
    std::vector<std::string> out;
    const auto params = service->connectionParams().value_or(platform::Dictionary{});
    if (const auto* list = params.find(kAllIPAddressesParam); list && list->array())
        for (const auto& a : *list->array())
            if (const auto* s = a.string()) out.push_back(*s);
    return out;
}

}  // namespace

// ---- the delegate of every validation object ----

class WZTDeviceDiscoverySearchAssistantTaskController::ValidationDelegate final
    : public ADMServiceInfoDelegate,
      public IDMDeviceConfigurationDelegate,
      public IDMIOManagementDelegate,
      public IDMWifiAdapterManagementDelegate {
public:
    // The step owns this delegate through validationDelegate_, so a strong reference back would
    // form a cycle. With the weak one, callbacks that arrive after the step is gone do nothing.
    explicit ValidationDelegate(std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> step)
        : step_(std::move(step)) {}
    // Announces the two outcomes of a resolution, success and failure. Both are passed to
    // serviceDidResolve, with the last argument telling them apart.
    unsigned respondsTo() const override { return kRespondsToDidResolve | kRespondsToDidNotResolve; }
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>& record) override {
        if (auto step = step_.lock()) step->serviceDidResolve(record.get(), record, true);
    }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>& record, const std::optional<platform::Dictionary>&) override {
        if (auto step = step_.lock()) step->serviceDidResolve(record.get(), record, false);
    }
    void deviceConfiguration(IDMDeviceConfiguration& configuration, const std::optional<IDMFeatureSettings>& settings,
                             const platform::Error& error) override {
        if (auto step = step_.lock()) step->featureSettingsArrived(configuration, settings, error);
    }
    void IOManagement(IDMIOManagement& management, const std::vector<std::string>& identifiers,
                      const platform::Error& error) override {
        if (auto step = step_.lock()) step->adapterIdentifiersArrived(management, identifiers, error);
    }
    void WifiAdapter(IDMWifiAdapterManagement& adapter, const std::optional<platform::Dictionary>& information,
                     const platform::Error& error) override {
        if (auto step = step_.lock()) step->adapterInformationArrived(adapter, information, error);
    }

private:
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> step_;
};

// ---- holding the step in flight ----

template <class T>
std::shared_ptr<T> WZTDeviceDiscoverySearchAssistantTaskController::heldAs(ValidationKind kind) const {
    // validation_ has lost its static type, and the kind is the record of what it points to. The
    // cast is valid because the kind is compared first; a mismatch gives null.
    return validationKind_ == kind ? std::static_pointer_cast<T>(validation_) : nullptr;
}

// Sets the one object that the step is waiting for, together with its kind, so the two stay in
// agreement. A null object resets the kind to None. The delegate is created with the first object,
// which is why callers hold an object before they pass validationDelegate_ to it.
void WZTDeviceDiscoverySearchAssistantTaskController::holdValidation(ValidationKind kind, std::shared_ptr<void> object) {
    if (object && !validationDelegate_) validationDelegate_ = std::make_shared<ValidationDelegate>(self());
    validationKind_ = object ? kind : ValidationKind::None;
    validation_ = std::move(object);
}

bool WZTDeviceDiscoverySearchAssistantTaskController::takeValidation(const void* object) {
    // A callback counts only if it comes from the object now held. An answer from a request that
    // was cancelled or replaced fails this comparison, and the caller returns without acting.
    if (!validation_ || validation_.get() != object) return false;
    const auto loop = platform::RunLoop::current();
    switch (validationKind_) {
    case ValidationKind::Resolving: {
        auto r = std::static_pointer_cast<ADMServiceInfo>(validation_);
        // The object has delivered its answer, so it is detached from the step and from the run
        // loop. No cancel is needed here, unlike in cancelDeviceValidation().
        r->setDelegate({});
        r->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        break;
    }
    case ValidationKind::Configuration: {
        auto c = std::static_pointer_cast<IDMDeviceConfiguration>(validation_);
        c->setDelegate({});
        c->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        break;
    }
    case ValidationKind::IOManagement: {
        auto m = std::static_pointer_cast<IDMIOManagement>(validation_);
        m->setDelegate({});
        m->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        break;
    }
    case ValidationKind::WifiAdapter: {
        auto w = std::static_pointer_cast<IDMWifiAdapterManagement>(validation_);
        w->setDelegate({});
        w->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        break;
    }
    // Background operations do not come through this method. Their main-queue blocks compare
    // validation_ with the operation themselves.
    default:
        break;
    }
    // Kept alive by the caller's reference until its callback returns.
    holdValidation(ValidationKind::None, nullptr);
    return true;
}

// Abandons whatever is in flight. Requests are stopped first, then the object is taken off the run
// loop and its delegate cleared. Clearing validation_ at the end makes answers that are already
// queued fail their identity check.
void WZTDeviceDiscoverySearchAssistantTaskController::cancelDeviceValidation() {
    if (!validation_) return;
    const auto loop = platform::RunLoop::current();
    switch (validationKind_) {
    case ValidationKind::Operation:
        // The worker cannot be interrupted inside a call. It reads this flag between its stages
        // and returns at the next one.
        std::static_pointer_cast<BlockOperation>(validation_)->cancelled = true;
        break;
    case ValidationKind::Resolving: {
        auto r = std::static_pointer_cast<ADMServiceInfo>(validation_);
        r->stop();
        r->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        r->setDelegate({});
        break;
    }
    case ValidationKind::Configuration: {
        auto c = std::static_pointer_cast<IDMDeviceConfiguration>(validation_);
        c->cancelAllRequests();
        c->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        c->setDelegate({});
        break;
    }
    case ValidationKind::IOManagement: {
        auto m = std::static_pointer_cast<IDMIOManagement>(validation_);
        m->cancelAllRequests();
        m->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        m->setDelegate({});
        break;
    }
    case ValidationKind::WifiAdapter: {
        auto w = std::static_pointer_cast<IDMWifiAdapterManagement>(validation_);
        w->cancelAllRequests();
        w->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
        w->setDelegate({});
        break;
    }
    case ValidationKind::None:
        break;
    }
    holdValidation(ValidationKind::None, nullptr);
}

// Takes back the printer connection that step 6 stores in the assistant, so a failed or cancelled
// validation does not leave a result for the following steps.
void WZTDeviceDiscoverySearchAssistantTaskController::removeCachedResult() {
    if (auto assistant = assistantController()) assistant->removeCachedObjectForKey(kWZTResultPrinterConnectionCacheKey);
}

bool WZTDeviceDiscoverySearchAssistantTaskController::isMarkedResolved(const std::shared_ptr<ADMServiceInfo>& record) {
    for (const auto& w : resolvedMarks())
        if (auto r = w.lock(); r && r == record) return true;
    return false;
}

// Builds the URI for a record at a literal address. An empty text, one longer than 255 characters
// or one that is not a numeric address gives an empty string, which the caller treats as a
// failure.
std::string WZTDeviceDiscoverySearchAssistantTaskController::socketURIForAddress(const std::string& address) {
    if (address.empty() || address.size() > 255) return {};
    addrinfo hints{};
    // Restricts getaddrinfo to numeric addresses, so no name lookup takes place that could block
    // the main thread.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    // Copied out because the list is freed on the next line.
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    if (family == AF_INET) return "socket://" + address + "/";
    if (family != AF_INET6) return {};
    std::string host = address;
    // An IPv6 address may carry a zone after a percent sign, which has to be escaped inside a URI:
    // "%en0" becomes "%25en0". The brackets keep the colons of the address from being read as a
    // port separator.
    if (const auto percent = host.find('%'); percent != std::string::npos) host.replace(percent, 1, "%25");
    return "socket://[" + host + "]/";
}

// ---- the start ----

int WZTDeviceDiscoverySearchAssistantTaskController::startConnectionValidationWithDiscoveryInfo(const InfoPtr& info) {
    // Returns 1 when the chosen info has no service to validate, and 0 when there is no info, an
    // alert was raised or a validation was begun. The outcome of a validation arrives later
    // through moveOn() or an alert.
    if (!info) return 0;
    if (const auto* network = info->SHCNetwork(); network && com_qz_ch_isQzDeviceAdminPasswordSet(*network)) {
        // The null service marks a dead end: the alert then has a single OK button and nothing
        // continues from it.
        displayAdminPasswordAlertWithServiceInfo(nullptr);
        return 0;
    }
    auto service = info->bestServiceInfo();
    if (!service) return 1;
    markResolved(service);
    const auto params = service->connectionParams().value_or(platform::Dictionary{});
    const auto* address = params.find(kIPAddressParam);
    // A socket service with a known address is resolved again through a fresh record built from
    // that address, so the checks use what the device reports now. Other services go straight on
    // to step 1.
    if (service->connectionType().value_or("") == kSocketConnectionType && address && address->string()) {
        startNavigationProgressPanel();
        const std::string uri = socketURIForAddress(*address->string());
        platform::Dictionary spec;
        spec.set(std::string(kURIProp), uri);
        if (auto model = service->modelName()) spec.set(std::string(kModelNameProp), *model);
        auto fresh = uri.empty() ? nullptr : ADMServiceInfo::serviceInfoWithSpec(spec);
        if (!fresh) {
            // No record for that address: say so instead of leaving the panel spinning.
            displayDeviceCommunicationErrorAlert();
            return 0;
        }
        // Held before the delegate is set, since holding the first object is what creates the
        // delegate.
        holdValidation(ValidationKind::Resolving, fresh);
        fresh->setDelegate(validationDelegate_);
        fresh->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
        // Asks for the MAC address as the parameter to resolve. Success and failure both end in
        // serviceDidResolve.
        fresh->resolveServiceWithParameters(std::vector<std::string>{std::string(kMACAddressParam)},
                                            platform::TestClock::scaledSeconds(kResolveTimeout));
        return 0;
    }
    startConnectionValidationWithServiceInfo(service);
    return 0;
}

void WZTDeviceDiscoverySearchAssistantTaskController::serviceDidResolve(ADMServiceInfo* record,
                                                                         const std::shared_ptr<ADMServiceInfo>& resolved,
                                                                         bool ok) {
    // takeValidation() clears validation_, which may be the last reference to the object whose
    // callback is running. This copy keeps it alive until the method returns. The other callbacks
    // below do the same.
    auto keep = validation_;
    if (!takeValidation(record)) return;
    if (ok && resolved) startConnectionValidationWithServiceInfo(resolved);
    else displayDeviceCommunicationErrorAlert();
}

// ---- step 1: the address ----

void WZTDeviceDiscoverySearchAssistantTaskController::startConnectionValidationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    if (!service) return;
    // A USB device has no network address to examine, so steps 1 to 3 do not apply to it.
    if (service->connectionType().value_or("") == kUSBConnectionType) {
        startAdminPasswordOperationWithServiceInfo(service);
        return;
    }
    const auto list = addressList(service);
    const bool fixed = std::find(list.begin(), list.end(), kWZTQzDeviceFixedIPAddress) != list.end();
    // The access-point checks run in two cases: the fixed address is the single entry, or it is
    // one of two and the pair is not two valid IPv4 addresses, as with an IPv6 address beside it.
    // With three addresses, without the fixed one, or with two IPv4 addresses, the password step
    // follows directly.
    if (list.size() > 2 || !fixed ||
        (list.size() == 2 && WZTAddressFormatChecking::isIPv4AddressValid(list[0]) &&
         WZTAddressFormatChecking::isIPv4AddressValid(list[1]))) {
        startAdminPasswordOperationWithServiceInfo(service);
        return;
    }
    auto factory = ADMCoreFactory::newConfigureFactory();
    auto configuration = factory ? factory->deviceConfigurationWithServiceInfo(service) : nullptr;
    if (!configuration) {
        removeCachedResult();
        displayDeviceCommunicationErrorAlert();
        return;
    }
    holdValidation(ValidationKind::Configuration, configuration);
    // Marks that the adapter question is part of the address check. adapterIdentifiersArrived()
    // reads it to choose between the two uses of the same request, so the steps that leave this
    // path reset it.
    isValidatingDeviceConection_ = true;
    configuration->setDelegate(validationDelegate_);
    configuration->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMDirectPrintFeature));
    // After a re-resolution the panel is already showing; for a service that came here directly it
    // is not.
    if (!didStartNavigationProgressPanel_) startNavigationProgressPanel();
}

void WZTDeviceDiscoverySearchAssistantTaskController::featureSettingsArrived(
    IDMDeviceConfiguration& configuration, const std::optional<IDMFeatureSettings>& settings, const platform::Error& error) {
    auto keep = validation_;
    if (!takeValidation(&configuration)) return;
    if (error.code() != 0 || !settings) {
        removeCachedResult();
        displayDeviceCommunicationErrorAlert();
        return;
    }
    // One callback serves two requests. The direct-print answer belongs to step 1 and leads to
    // step 2. Any other feature is taken as the wireless question asked at the end for a USB
    // device.
    if (settings->featureName() == kDMDirectPrintFeature) {
        continueConnectionValidationWithServiceInfo(configuration.serviceInfo(), settings);
        return;
    }
    // Gives -1 when wireless is supported but switched off, and 1 otherwise, so both an enabled
    // one and a device without the feature give 1.
    moveOn(settings->isSupported() && !settings->isEnabled() ? -1 : 1);
}

// ---- step 2: direct print ----

void WZTDeviceDiscoverySearchAssistantTaskController::continueConnectionValidationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service, const std::optional<IDMFeatureSettings>& directPrint) {
    if (!directPrint) {
        displayDeviceCommunicationErrorAlert();
        return;
    }
    // Direct print being on accounts for the fixed address, so the adapters need not be examined
    // and the password step can follow.
    if (directPrint->isSupported() && directPrint->isEnabled()) {
        startAdminPasswordOperationWithServiceInfo(service);
        return;
    }
    auto factory = ADMCoreFactory::newConfigureFactory();
    auto io = factory ? factory->IOManagementWithServiceInfo(service) : nullptr;
    if (!io) {
        // If the adapters cannot be asked about, validation goes on instead of failing, since this
        // check can merely add a warning.
        startAdminPasswordOperationWithServiceInfo(service);
        return;
    }
    holdValidation(ValidationKind::IOManagement, io);
    io->setDelegate(validationDelegate_);
    io->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    // Wired and both wireless kinds are requested together, because step 3 first looks for a
    // connected Ethernet adapter and then counts the wireless ones.
    io->scheduleRetrieveAdapterIdentifiersForTypes({std::string(kDMEthernetAdapterType),
                                                    std::string(kDMWifiEmbeddedAdapterType),
                                                    std::string(kDMWifiAccessoryAdapterType)});
}

void WZTDeviceDiscoverySearchAssistantTaskController::adapterIdentifiersArrived(IDMIOManagement& management,
                                                                                 const std::vector<std::string>& identifiers,
                                                                                 const platform::Error& error) {
    auto keep = validation_;
    if (!takeValidation(&management)) return;
    // The next steps need shared ownership of the object that the callback passes by reference.
    // This works because the object was created as a shared pointer and keep still holds it.
    auto provider = management.shared_from_this();
    if (isValidatingDeviceConection_) continueConnectionValidationWithWiFiAdapterIdentifiers(identifiers, provider, error);
    else continueAdminPasswordOperationWithEthernetAdapterIndentifiers(identifiers, provider, error);
}

// ---- step 3: the adapters ----

void WZTDeviceDiscoverySearchAssistantTaskController::continueConnectionValidationWithWiFiAdapterIdentifiers(
    const std::vector<std::string>& identifiers, const std::shared_ptr<IDMIOManagement>& provider,
    const platform::Error& error) {
    const auto service = provider->serviceInfo();
    if (error.code() != 0) {
        // A device that does not know its adapters is let through to the password step. Other
        // errors mean that the communication failed, so the result is dropped and the alert shown.
        if (error.domain() == kDMIOManagementDomain && error.code() == kDMIOManagementAdaptersUnknownError) {
            startAdminPasswordOperationWithServiceInfo(service);
        } else {
            removeCachedResult();
            displayDeviceCommunicationErrorAlert();
        }
        return;
    }
    std::vector<std::string> wireless;
    for (const auto& id : identifiers) {
        if (provider->adapterTypeForIdentifier(id) == kDMEthernetAdapterType) {
            // The connected state can also be unknown. Comparing with true lets an unknown state
            // count as not connected. A connected cable settles the question, so the loop ends and
            // the password step starts.
            if (provider->adapterConnectedStateForIdentifier(id) == true) {
                startAdminPasswordOperationWithServiceInfo(service);
                return;
            }
        } else {
            // Whatever is not Ethernet is counted as wireless. The order of the identifiers is
            // kept, since the decision below depends on which one is first and which is last.
            wireless.push_back(id);
        }
    }
    // With no cable connected, the number of wireless adapters decides. None or one goes on to the
    // password step, three or more give the cautious alert, and exactly two are judged by their
    // states.
    if (wireless.size() > 2) {
        displayPossibleAccessPointConnectionAlertWithServiceInfo(service);
    } else if (wireless.size() == 2) {
        // This state has three values: true, false and unknown. If the second adapter is
        // disconnected, validation goes on. Otherwise, a first adapter that is not known to be
        // connected gives the definite access-point alert.
        const auto second = provider->adapterConnectedStateForIdentifier(wireless.back());
        if (second == false) {
            startAdminPasswordOperationWithServiceInfo(service);
        } else if (provider->adapterConnectedStateForIdentifier(wireless.front()) != true) {
            displayAccessPointConnectionAlert();
        } else if (!second) {
            // Reached with the first adapter connected and the second unknown. The second one is
            // then asked for its details, and adapterInformationArrived() decides. If both are
            // known to be connected, the branch after this one shows the cautious alert.
            auto adapter = provider->WifiAdapterManagementForAdapterIdentifier(wireless.back());
            if (!adapter) {
                displayDeviceCommunicationErrorAlert();
                return;
            }
            holdValidation(ValidationKind::WifiAdapter, adapter);
            adapter->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
            adapter->setDelegate(validationDelegate_);
            adapter->scheduleUpdateAdapterInformation();
        } else {
            displayPossibleAccessPointConnectionAlertWithServiceInfo(service);
        }
    } else {
        startAdminPasswordOperationWithServiceInfo(service);
    }
}

void WZTDeviceDiscoverySearchAssistantTaskController::adapterInformationArrived(
    IDMWifiAdapterManagement& adapter, const std::optional<platform::Dictionary>& information, const platform::Error& error) {
    auto keep = validation_;
    if (!takeValidation(&adapter)) return;
    if (!information || error.code() != 0) {
        displayDeviceCommunicationErrorAlert();
        return;
    }
    // The adapter counts as associated if its state list contains the number 1 anywhere, so a list
    // of 0 and 1 is enough. A missing state, or one that is not a list, leaves this false and
    // leads to the cautious alert.
    bool associated = false;
    if (const auto* state = information->find("state"); state && state->array())
        for (const auto& v : *state->array()) associated = associated || v == platform::Value(1);
    if (associated) startAdminPasswordOperationWithServiceInfo(adapter.serviceInfo());
    else displayPossibleAccessPointConnectionAlertWithServiceInfo(adapter.serviceInfo());
}

// ---- step 4: the access-point alerts ----

void WZTDeviceDiscoverySearchAssistantTaskController::displayAccessPointConnectionAlert() {
    // This alert ends the validation: there is an OK button and no handler, so the user has to
    // change something and start again.
    isValidatingDeviceConection_ = false;
    if (didStartNavigationProgressPanel_) {
        if (auto assistant = assistantController()) assistant->stopNavigationProgressPanel();
        // Cleared along with the panel. If it stayed true, a later step would believe the panel
        // was still up and not start one.
        didStartNavigationProgressPanel_ = false;
    }
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setMessageText(qs(libText(kWayfinderAccessPointTitle)));
    alert->setInformativeText(qs(libText(kWayfinderAccessPointMessage)));
    alert->addButton(qs(libText(kWZTOKButtonTitle)));
    showStepAlert(std::move(alert), nullptr);
}

void WZTDeviceDiscoverySearchAssistantTaskController::displayPossibleAccessPointConnectionAlertWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    isValidatingDeviceConection_ = false;
    if (didStartNavigationProgressPanel_) {
        if (auto assistant = assistantController()) assistant->stopNavigationProgressPanel();
        didStartNavigationProgressPanel_ = false;
    }
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setMessageText(qs(libText(kWayfinderAccessPointTitle)));
    alert->setInformativeText(qs(libText(kWayfinderProbableAccessPointMessage)));
    auto* proceed = alert->addButton(qs(libText(kWZTContinueButtonTitle)));
    // The Return key is taken from Continue and given to Cancel, so pressing Return does not carry
    // on with a connection that may be the device's own access point.
    alert->setKeyEquivalent(proceed, "");
    auto* cancel = alert->addButton(qs(libText(kWZTCancelButtonTitle)));
    alert->setKeyEquivalent(cancel, platform::gui::kReturnKeyEquivalent);
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    showStepAlert(std::move(alert), [weak, service](int code) {
        auto step = weak.lock();
        // The first button added is Continue. Cancel does nothing further, since the panel is
        // already closed and no request is held.
        if (step && code == platform::gui::kAlertFirstButtonReturn) step->startAdminPasswordOperationWithServiceInfo(service);
    });
}

// ---- step 5: the administrator password ----

void WZTDeviceDiscoverySearchAssistantTaskController::startAdminPasswordOperationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    // The address check is over. Adapter answers that arrive from here on belong to the USB
    // device's Ethernet question in step 7.
    isValidatingDeviceConection_ = false;
    // Serves both as a cancel flag for the worker and as an identity: the main-queue block accepts
    // the result only while this very object is held.
    auto operation = std::make_shared<BlockOperation>();
    holdValidation(ValidationKind::Operation, operation);
    if (!didStartNavigationProgressPanel_) startNavigationProgressPanel();
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    // Asking the device can block, so it is done off the main thread. The step is captured weakly,
    // which lets it go away while the worker is still waiting.
    platform::DispatchQueue::global()->async([weak, operation, service] {
        if (operation->cancelled) return;
        auto factory = ADMCoreFactory::newStatusFactory();
        auto status = factory ? factory->interfaceForProtocol<ADMDeviceStatus>(service) : nullptr;
        if (operation->cancelled) return;
        // The umbrella answers from its snapshot: wait for the first one (off the main thread).
        if (status) (void)status->waitForStatus();
        if (operation->cancelled) return;
        const bool protectedDevice = status && status->isAdminPasswordSet();
        if (operation->cancelled) return;
        // A password-protected device counts as usable without being asked whether it is
        // available. If no status object could be made, both values are false and the
        // communication error is shown.
        const bool usable = protectedDevice || (status && status->isAvailable());
        if (operation->cancelled) return;
        platform::DispatchQueue::main()->async([weak, operation, service, protectedDevice, usable] {
            auto step = weak.lock();
            // Drops the result if the step is gone, the user cancelled, or another validation has
            // replaced this one in the meantime.
            if (!step || step->validation_ != operation) return;
            // Released before going on, because the following step holds an operation of its own.
            step->holdValidation(ValidationKind::None, nullptr);
            // Remembered for finishConnectionValidationWithServiceInfo(), which skips the Ethernet
            // and wireless questions for a protected device.
            step->setDeviceHasPasswordProtection(protectedDevice);
            if (!usable) {
                step->displayDeviceCommunicationErrorAlert();
            } else if (!protectedDevice) {
                step->continueAfterAdminPasswordOperationWithServiceInfo(service);
            } else {
                // The panel is closed before the question is asked. On the unprotected path it
                // stays open and covers step 6 as well.
                if (auto assistant = step->assistantController()) assistant->stopNavigationProgressPanel();
                step->didStartNavigationProgressPanel_ = false;
                step->displayAdminPasswordAlertWithServiceInfo(service);
            }
        });
    });
}

void WZTDeviceDiscoverySearchAssistantTaskController::displayAdminPasswordAlertWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    // Serves two situations. With a service the user may continue or cancel. Without one the alert
    // just informs and has an OK button.
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setAlertStyle(platform::gui::AlertStyle::Informational);
    alert->setMessageText(qs(ownText(kWayfinderAdminPasswordTitle)));
    if (service) {
        alert->setInformativeText(qs(ownText(kWayfinderAdminPasswordText)));
        alert->addButton(qs(libText(kWZTContinueButtonTitle)));
        alert->addButton(qs(libText(kWZTCancelButtonTitle)));
    } else {
        alert->setInformativeText(qs(ownText(kWayfinderAdminPasswordSHCText)));
        alert->addButton(qs(libText(kWZTOKButtonTitle)));
    }
    // Stays true while the alert is up and is reset by its end handler, whichever button was
    // pressed.
    passwordAlertShown_ = true;
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    showStepAlert(std::move(alert), [weak, service](int code) {
        auto step = weak.lock();
        if (!step) return;
        step->passwordAlertShown_ = false;
        // OK is also the first button in the form without a service, so the return code alone does
        // not mean that the user chose to continue.
        if (code == platform::gui::kAlertFirstButtonReturn && service)
            step->continueAfterAdminPasswordOperationWithServiceInfo(service);
    });
}

// ---- step 6: the printer connection ----

void WZTDeviceDiscoverySearchAssistantTaskController::continueAfterAdminPasswordOperationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    // Turns the record into a printer connection and stores it for the following steps. If the
    // record gives no device info, device stays null, the worker makes no connection, and the
    // main-queue block shows the communication error.
    isValidatingDeviceConection_ = false;
    std::shared_ptr<WZTDeviceInfo> device;
    if (auto base = WZTDeviceInfo::deviceInfoWithServiceInfo(service)) {
        platform::Dictionary fields = base->infoDictionary();
        // The previous step has found the device usable, so a copy of its fields is marked as
        // available and a new device info is built from it.
        fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
        device = WZTDeviceInfo::deviceInfoWithDictionary(fields);
    }
    auto operation = std::make_shared<BlockOperation>();
    holdValidation(ValidationKind::Operation, operation);
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    platform::DispatchQueue::global()->async([weak, operation, service, device] {
        if (operation->cancelled) return;
        auto connection = device ? WZTTransport::transportWithDeviceInfo(device) : nullptr;
        if (operation->cancelled) return;
        platform::DispatchQueue::main()->async([weak, operation, service, connection] {
            auto step = weak.lock();
            // The same test as in step 5: a connection made for a cancelled or replaced operation
            // is not stored.
            if (!step || step->validation_ != operation) return;
            step->holdValidation(ValidationKind::None, nullptr);
            if (!connection) {
                step->displayDeviceCommunicationErrorAlert();
                return;
            }
            // Stored before the last checks, because those may still fail. Their failure paths
            // therefore call removeCachedResult() to take it out again.
            if (auto assistant = step->assistantController())
                assistant->setCachedObject(connection, kWZTResultPrinterConnectionCacheKey);
            step->finishConnectionValidationWithServiceInfo(service);
        });
    });
}

// ---- steps 7 and 8: finishing ----

void WZTDeviceDiscoverySearchAssistantTaskController::finishConnectionValidationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    const bool usb = service->connectionType().value_or("") == kUSBConnectionType;
    const auto model = service->modelName().value_or("");
    // The wired and wireless questions apply to a USB device whose model has the "Skyhitch"
    // configuration and that has no administrator password. For the others the step is finished,
    // and -1 is handed to the workflow.
    if (usb && WZTConfig::configInfoForPrinterModel(model, "Skyhitch", 1) && !deviceHasPasswordProtection_) {
        auto factory = ADMCoreFactory::newConfigureFactory();
        auto io = factory ? factory->IOManagementWithServiceInfo(service) : nullptr;
        if (!io) {
            removeCachedResult();
            displayDeviceCommunicationErrorAlert();
            return;
        }
        holdValidation(ValidationKind::IOManagement, io);
        io->setDelegate(validationDelegate_);
        io->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
        // isValidatingDeviceConection_ is false by now, so the answer is routed to
        // continueAdminPasswordOperationWithEthernetAdapterIndentifiers().
        io->scheduleRetrieveAdapterIdentifiersForTypes({std::string(kDMEthernetAdapterType)});
        if (!didStartNavigationProgressPanel_) startNavigationProgressPanel();
        return;
    }
    moveOn(-1);
}

void WZTDeviceDiscoverySearchAssistantTaskController::continueAdminPasswordOperationWithEthernetAdapterIndentifiers(
    const std::vector<std::string>& identifiers, const std::shared_ptr<IDMIOManagement>& provider,
    const platform::Error& error) {
    if (error.code() == 0) {
        // The request was for Ethernet adapters alone, and the first one decides. If it is
        // connected, wireless does not matter and the step ends with -1.
        if (!identifiers.empty() && provider->adapterConnectedStateForIdentifier(identifiers.front()) == true) {
            moveOn(-1);
            return;
        }
        auto factory = ADMCoreFactory::newConfigureFactory();
        auto configuration = factory ? factory->deviceConfigurationWithServiceInfo(provider->serviceInfo()) : nullptr;
        if (configuration) {
            holdValidation(ValidationKind::Configuration, configuration);
            configuration->setDelegate(validationDelegate_);
            configuration->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
            // The answer comes back through featureSettingsArrived(), where the feature name sets
            // it apart from the direct-print one and it is turned into -1 or 1.
            configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMIOManagementWirelessFeature));
            return;
        }
    }
    // Reached when the adapter request failed or no configuration object could be made. The
    // connection cached in step 6 is withdrawn before the alert.
    removeCachedResult();
    displayDeviceCommunicationErrorAlert();
}

void WZTDeviceDiscoverySearchAssistantTaskController::moveOn(int code) {
    setCancelBlock();
    auto assistant = assistantController();
    auto workflow = assistant ? assistant->assistantWorkflowManager() : nullptr;
    if (!workflow) return;
    // The continue block is replaced by one that returns the finished code, and the workflow is
    // then told to continue. Setting the block first matters, because otherwise the block from the
    // start of the step would be in place. Without a workflow manager nothing is advanced.
    workflow->setContinueBlock([code] { return code; });
    workflow->forceContinueToNextStep();
}

// ---- panel, alerts ----

void WZTDeviceDiscoverySearchAssistantTaskController::startNavigationProgressPanel() {
    // Set before the assistant is looked up, so the flag records that the panel was asked for even
    // when there is no assistant to show it.
    didStartNavigationProgressPanel_ = true;
    auto assistant = assistantController();
    if (!assistant) return;
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    // Runs when the user cancels the panel. The step is captured weakly because the assistant
    // keeps this handler.
    assistant->startNavigationProgressPanelWithTitle(libText(kWZTConnectingToDeviceProgressTitle), [weak] {
        auto step = weak.lock();
        if (!step) return;
        // With a request in flight, that request is cancelled. With none, the validation is
        // already over, and the workflow's cancel block is cleared instead.
        if (step->validation_) {
            step->cancelDeviceValidation();
        } else if (auto a = step->assistantController()) {
            if (auto workflow = a->assistantWorkflowManager()) workflow->setCancelBlock(nullptr);
        }
        step->removeCachedResult();
        step->didStartNavigationProgressPanel_ = false;
        // Puts back the step's first continue block, so that the user can choose a device and
        // validate again after the cancel.
        step->setInitialContinueBlock();
    });
}

void WZTDeviceDiscoverySearchAssistantTaskController::displayDeviceCommunicationErrorAlert() {
    // The common end of failed validations. The panel is closed first so that it does not stay up
    // behind the alert, and the cleared flag lets the next attempt open it again.
    if (didStartNavigationProgressPanel_) {
        if (auto assistant = assistantController()) assistant->stopNavigationProgressPanel();
        didStartNavigationProgressPanel_ = false;
    }
    auto alert = std::make_unique<platform::gui::Alert>();
    alert->setAlertStyle(platform::gui::AlertStyle::Critical);
    alert->setMessageText(qs(ownText(kWayfinderDeviceCommunicationError)));
    alert->setInformativeText(qs(ownText(kWayfinderDeviceCommunicationErrorText)));
    alert->addButton(qs(libText(kWZTOKButtonTitle)));
    showStepAlert(std::move(alert), nullptr);
}

void WZTDeviceDiscoverySearchAssistantTaskController::showStepAlert(std::unique_ptr<platform::gui::Alert> alert,
                                                                    std::function<void(int)> didEnd) {
    // A plain pointer for looking at the alert while it is up; ownership goes to beginAlert()
    // below. It has to be read before the move, which leaves the unique pointer empty.
    shownAlert_ = alert.get();
    std::weak_ptr<WZTDeviceDiscoverySearchAssistantTaskController> weak = self();
    const bool shown = beginAlert(std::move(alert), [weak, didEnd = std::move(didEnd)](int code) {
        // Cleared before didEnd runs, since didEnd may lead to another alert. Clearing it
        // afterwards would wipe out the pointer to the new one.
        if (auto step = weak.lock()) step->shownAlert_ = nullptr;
        if (didEnd) didEnd(code);
    });
    // The end handler is not relied on when the alert could not be shown, so the pointer is
    // cleared here and does not go on naming an alert that was handed away.
    if (!shown) shownAlert_ = nullptr;
}
