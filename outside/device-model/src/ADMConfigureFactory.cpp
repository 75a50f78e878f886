// Configuration over the Configuration tree and the device's SetDate/SetFeature commands;
// scheduled requests answered on the scheduling loops.
#include "device-model/ADMConfigureFactory.h"

#include <algorithm>

#include "DMScheduledAnswers.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"

namespace {

// Reads a device's features and network adapters from its Configuration tree through an ADMStatus,
// and changes the date or a feature by sending commands. The factory at the end asks for that
// status and builds a configuration or IO management object on it; a Wi-Fi manager is made from
// the latter and reads through it. Direct calls return their result to the caller. The scheduled
// variants run the same direct methods as jobs of DMScheduledAnswers and hand the result to a
// weakly held delegate, so these objects must be owned by a shared_ptr for scheduling to do
// anything.
std::shared_ptr<ADMStatus> configurationStatus(const std::shared_ptr<ADMServiceInfo>& record) {
    ADMStatusFactory factory;
    return factory.interfaceForProtocol("ADMDeviceStatus", record);
}

// The code has meaning only within its domain: feature errors here use the umbrella's domain and
// its enum, adapter errors use the IO management domain with its own code.
platform::Error configError(std::string_view domain, long long code, std::string text) {
    return platform::Error::withDescription(std::string(domain), code, std::move(text));
}

// The match is exact, so "Ethernet" is not known. A type added to the constants must be added here
// too, or adapters() refuses the whole list of a device that has one.
bool isKnownAdapterType(std::string_view type) {
    return type == kDMEthernetAdapterType || type == kDMWifiEmbeddedAdapterType || type == kDMWifiAccessoryAdapterType;
}

// Takes in the accessory type as well, unlike wifiAdapterInformation(), which looks for the
// embedded adapter alone.
bool isWifiAdapterType(std::string_view type) {
    return type == kDMWifiEmbeddedAdapterType || type == kDMWifiAccessoryAdapterType;
}

// Three answers: true, false, or nullopt when the device gave no boolean. Callers must not read
// nullopt as disconnected.
std::optional<bool> connectedState(const platform::Value& v) {
    if (v.isBool()) return v.toBool();
    return std::nullopt;
}

}  // namespace

// --- Device configuration ---

IDMDeviceConfiguration::IDMDeviceConfiguration(std::shared_ptr<ADMStatus> status)
    : status_(std::move(status)), answers_(std::make_unique<DMScheduledAnswers>()) {}

// Defined here, where DMScheduledAnswers.h is included: deleting through the unique_ptr needs the
// complete type.
IDMDeviceConfiguration::~IDMDeviceConfiguration() = default;

void IDMDeviceConfiguration::setParameters(const platform::Dictionary& parameters) { status_->setParameters(parameters); }

std::shared_ptr<ADMServiceInfo> IDMDeviceConfiguration::serviceInfo() const { return status_->serviceInfo(); }

// The empty second argument is the place where SetFeature names its feature; a date change has no
// such target. The date travels as ISO 8601 text.
bool IDMDeviceConfiguration::changeDeviceDate(platform::Date date, platform::Error* error) {
    return status_->sendCommand("SetDate", {}, {{"date", date.iso8601()}}, error);
}

std::optional<IDMFeatureSettings> IDMDeviceConfiguration::featureSettingsForFeatureWithName(std::string_view name,
                                                                                           platform::Error* error) {
    // The tree is read only after this wait succeeds; otherwise a device that has not answered
    // would look like one without the feature.
    if (!status_->waitForStatus(error)) return std::nullopt;
    const platform::Value features = status_->valueForFeature("Configuration", "features");
    // A reference into the local features value, which therefore has to stay alive until the
    // settings are built.
    const platform::Value& feature = features[name];
    if (!feature.isDictionary()) {
        platform::setError(error, configError(kDMDeviceModelErrorDomain, kDMErrorBadArgument,
                                              "the device lists no feature " + std::string(name)));
        return std::nullopt;
    }
    return IDMFeatureSettings(std::string(name), feature["isSupported"].toBool(), feature["isEnabled"].toBool());
}

// The name is not looked up in the tree first, so an unknown feature is for the command to report.
// The flag is sent as the text "true" or "false".
bool IDMDeviceConfiguration::setFeatureEnabled(std::string_view name, bool enabled, platform::Error* error) {
    return status_->sendCommand("SetFeature", name, {{"enabled", enabled ? "true" : "false"}}, error);
}

// Held weakly: the caller keeps the delegate alive, and an answer that finds it gone is dropped.
void IDMDeviceConfiguration::setDelegate(std::weak_ptr<IDMDeviceConfigurationDelegate> delegate) {
    delegate_ = std::move(delegate);
}
void IDMDeviceConfiguration::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->scheduleInRunLoop(loop, mode);
}
void IDMDeviceConfiguration::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->removeFromRunLoop(loop, mode);
}
void IDMDeviceConfiguration::cancelAllRequests() { answers_->cancelAll(); }

void IDMDeviceConfiguration::scheduleRetrieveSettingsForFeatureWithName(std::string name) {
    std::weak_ptr<IDMDeviceConfiguration> weak = weak_from_this();
    // A configuration object made outside a shared_ptr has nobody to answer.
    if (weak.expired()) return;
    // The job captures a weak pointer so that a waiting request does not keep the object alive. It
    // does the lookup, which may wait for the device, and returns a second function that does the
    // delivery.
    answers_->run([weak, name = std::move(name)](DMScheduledAnswers::Job&) -> DMScheduledAnswers::Answer {
        auto self = weak.lock();
        if (!self) return nullptr;
        platform::Error error;
        auto settings = self->featureSettingsForFeatureWithName(name, &error);
        // Settings and error are moved into the closure because it outlives the job's locals. The
        // object is locked anew, since it may have gone between the lookup and the delivery.
        return [weak, settings = std::move(settings), error = std::move(error)] {
            auto me = weak.lock();
            if (!me) return;
            if (auto delegate = me->delegate_.lock()) delegate->deviceConfiguration(*me, settings, error);
        };
    });
}

// --- IO management ---

IDMIOManagement::IDMIOManagement(std::shared_ptr<ADMStatus> status)
    : status_(std::move(status)), answers_(std::make_unique<DMScheduledAnswers>()) {}

IDMIOManagement::~IDMIOManagement() = default;

void IDMIOManagement::setParameters(const platform::Dictionary& parameters) { status_->setParameters(parameters); }

std::shared_ptr<ADMServiceInfo> IDMIOManagement::serviceInfo() const { return status_->serviceInfo(); }

// All or nothing: one adapter of unknown type empties the result. With eth0 as "ethernet" and x1
// as "other", the caller gets no adapters and kDMIOManagementAdaptersUnknownError, not a list
// holding eth0. A device with an empty adapters dictionary gives an empty list and no error from
// here, so the error tells the two apart.
std::vector<DMIOAdapter> IDMIOManagement::adapters(platform::Error* error) {
    std::vector<DMIOAdapter> list;
    if (!status_->waitForStatus(error)) return list;
    // Kept in a local because d and the entries below point into it.
    const platform::Value adapters = status_->valueForFeature("Configuration", "adapters");
    const platform::Dictionary* d = adapters.dictionary();
    if (!d) {
        platform::setError(error, configError(kDMIOManagementDomain, kDMIOManagementAdaptersUnknownError,
                                              "the device does not list its adapters"));
        return list;
    }
    for (const auto& [name, entry] : *d) {
        const platform::Dictionary* e = entry.dictionary();
        DMIOAdapter a;
        a.name = name;
        // An entry that is not a dictionary gets an empty type, which the next check refuses. That
        // return is what makes it valid to dereference e further down.
        a.type = e ? xdm::at(*e, "type").stringOr() : std::string();
        if (!isKnownAdapterType(a.type)) {
            platform::setError(error, configError(kDMIOManagementDomain, kDMIOManagementAdaptersUnknownError,
                                                  "the device does not tell what adapter " + name + " is"));
            return {};
        }
        a.connected = connectedState(xdm::at(*e, "connected"));
        // The two keys with fields of their own are left out; whatever else the device tells about
        // the adapter is passed on in info.
        for (const auto& [k, v] : *e)
            if (k != "type" && k != "connected") a.info.set(k, v);
        list.push_back(std::move(a));
    }
    return list;
}

// Gives the first embedded adapter in the order of the list. Nullopt without an error means the
// list was read but holds none; an accessory adapter is passed over.
std::optional<DMIOAdapter> IDMIOManagement::wifiAdapterInformation(platform::Error* error) {
    for (auto& a : adapters(error))
        if (a.type == kDMWifiEmbeddedAdapterType) return a;
    return std::nullopt;
}

// Does not call waitForStatus(), unlike adapters(), and judges this one entry, so another adapter
// of unknown type does not spoil the answer.
std::optional<std::string> IDMIOManagement::adapterTypeForIdentifier(std::string_view identifier) const {
    const platform::Value type = status_->valueForFeature("Configuration", "adapters")[identifier]["type"];
    if (const std::string* s = type.string(); s && isKnownAdapterType(*s)) return *s;
    return std::nullopt;
}

std::optional<bool> IDMIOManagement::adapterConnectedStateForIdentifier(std::string_view identifier) const {
    return connectedState(status_->valueForFeature("Configuration", "adapters")[identifier]["connected"]);
}

// Null for an ethernet adapter, an unknown type or an identifier that is not listed. The manager
// holds this object strongly, which is why it must itself be owned by a shared_ptr.
std::shared_ptr<IDMWifiAdapterManagement> IDMIOManagement::WifiAdapterManagementForAdapterIdentifier(
    std::string_view identifier) {
    const auto type = adapterTypeForIdentifier(identifier);
    if (!type || !isWifiAdapterType(*type)) return nullptr;
    return std::make_shared<IDMWifiAdapterManagement>(shared_from_this(), std::string(identifier));
}

void IDMIOManagement::setDelegate(std::weak_ptr<IDMIOManagementDelegate> delegate) { delegate_ = std::move(delegate); }
void IDMIOManagement::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->scheduleInRunLoop(loop, mode);
}
void IDMIOManagement::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->removeFromRunLoop(loop, mode);
}
void IDMIOManagement::cancelAllRequests() { answers_->cancelAll(); }

void IDMIOManagement::scheduleRetrieveAdapterIdentifiersForTypes(std::vector<std::string> types) {
    std::weak_ptr<IDMIOManagement> weak = weak_from_this();
    if (weak.expired()) return;
    answers_->run([weak, types = std::move(types)](DMScheduledAnswers::Job&) -> DMScheduledAnswers::Answer {
        auto self = weak.lock();
        if (!self) return nullptr;
        platform::Error error;
        std::vector<std::string> identifiers;
        // Goes through the list of adapters, not of types, so a type given twice does not repeat
        // an identifier. If adapters() fails, the delegate gets an empty list together with the
        // error.
        for (const auto& a : self->adapters(&error))
            if (std::find(types.begin(), types.end(), a.type) != types.end()) identifiers.push_back(a.name);
        return [weak, identifiers = std::move(identifiers), error = std::move(error)] {
            auto me = weak.lock();
            if (!me) return;
            if (auto delegate = me->delegate_.lock()) delegate->IOManagement(*me, identifiers, error);
        };
    });
}

// --- Wi-Fi adapter management ---

IDMWifiAdapterManagement::IDMWifiAdapterManagement(std::shared_ptr<IDMIOManagement> management, std::string identifier)
    : management_(std::move(management)), identifier_(std::move(identifier)),
      answers_(std::make_unique<DMScheduledAnswers>()) {}

IDMWifiAdapterManagement::~IDMWifiAdapterManagement() = default;

// Reads the adapters afresh on each call. The result is the adapter's info without its type, and
// with "connected" put back only when the device gave a boolean for it.
std::optional<platform::Dictionary> IDMWifiAdapterManagement::adapterInformation(platform::Error* error) {
    for (auto& a : management_->adapters(error)) {
        if (a.name != identifier_) continue;
        platform::Dictionary info = a.info;
        if (a.connected) info.set("connected", *a.connected);
        return info;
    }
    // An error already set by adapters() says more and is kept. This one covers a list that was
    // read well but no longer has the adapter.
    if (error && !*error)
        *error = configError(kDMIOManagementDomain, kDMIOManagementAdaptersUnknownError,
                             "the device no longer lists adapter " + identifier_);
    return std::nullopt;
}

void IDMWifiAdapterManagement::setDelegate(std::weak_ptr<IDMWifiAdapterManagementDelegate> delegate) {
    delegate_ = std::move(delegate);
}
void IDMWifiAdapterManagement::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->scheduleInRunLoop(loop, mode);
}
void IDMWifiAdapterManagement::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    answers_->removeFromRunLoop(loop, mode);
}
void IDMWifiAdapterManagement::cancelAllRequests() { answers_->cancelAll(); }

void IDMWifiAdapterManagement::scheduleUpdateAdapterInformation() {
    std::weak_ptr<IDMWifiAdapterManagement> weak = weak_from_this();
    if (weak.expired()) return;
    // Same two steps as the other scheduled requests; a null answer means the object went away and
    // there is nobody to tell.
    answers_->run([weak](DMScheduledAnswers::Job&) -> DMScheduledAnswers::Answer {
        auto self = weak.lock();
        if (!self) return nullptr;
        platform::Error error;
        auto info = self->adapterInformation(&error);
        return [weak, info = std::move(info), error = std::move(error)] {
            auto me = weak.lock();
            if (!me) return;
            if (auto delegate = me->delegate_.lock()) delegate->WifiAdapter(*me, info, error);
        };
    });
}

// --- Factory ---

std::shared_ptr<IDMDeviceConfiguration> ADMConfigureFactory::deviceConfigurationWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record) {
    // A null status must stop here: the methods of the configuration object use status_ without
    // checking it.
    auto status = configurationStatus(record);
    return status ? std::make_shared<IDMDeviceConfiguration>(status) : nullptr;
}

std::shared_ptr<IDMIOManagement> ADMConfigureFactory::IOManagementWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) {
    auto status = configurationStatus(record);
    return status ? std::make_shared<IDMIOManagement>(status) : nullptr;
}
