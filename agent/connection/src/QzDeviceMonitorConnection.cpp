// The agent connection's requests: decoded, checked and run against the settings store.
#include "agent/connection/QzDeviceMonitorConnection.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace agent {

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using Kind = QzDeviceMonitorRequest::Kind;

namespace {

constexpr std::string_view kRequestErrorDomain = "com.orvane.devicemonitor.connection";

// One row per request. Decoding and registration both walk this table, so a new request needs a
// row here, a case in the decoder and a case in handle().
struct Member {
    const char* selector;
    Kind kind;
    std::size_t arguments;
};

constexpr Member kMembers[] = {
    {"resolveLegacySettingsFromDeviceURIsToSerialNumbers:", Kind::ResolveLegacySettingsFromURIs, 1},
    {"settingsForFeature:forDeviceWithSerialNumber:", Kind::SettingsForFeature, 2},
    {"setSettings:forFeature:forDeviceWithSerialNumber:", Kind::SetSettings, 3},
    {"disableAllFeaturesForDeviceWithSerialNumber:", Kind::DisableAllFeaturesForDevice, 1},
    {"disableAllFeaturesForDevicesExcludedFromSet:", Kind::DisableAllFeaturesExcluded, 1},
    {"serialNumberForDeviceWithURI:", Kind::SerialNumberForURI, 1},
    {"noteSetupAssistantIsRunning:", Kind::NoteSetupAssistantIsRunning, 1},
    {"addObserver:device:alerts:", Kind::AddObserver, 3},
    {"removeAlertsObserver:device:", Kind::RemoveAlertsObserver, 2},
};

// Returns false so that start() can return the result directly; the decoder ignores it and returns
// nullopt itself.
bool fail(Error* error, const std::string& what) {
    platform::setError(error, Error::withDescription(std::string(kRequestErrorDomain), 1, what));
    return false;
}

// Leaves out untouched when the value is not a string, so the callers can chain these calls with
// && and stop at the first mismatch.
bool takeString(const Value& v, std::string& out) {
    if (!v.string()) return false;
    out = *v.string();
    return true;
}

// {"busName": s, "path": s}, both usable on the bus.
bool takeObserver(const Value& v, QzDeviceMonitorRequest& r) {
    const Dictionary* d = v.dictionary();
    // The exact size means an extra key is refused as well as a missing one.
    if (!d || d->size() != 2) return false;
    const Value* name = d->find("busName");
    const Value* path = d->find("path");
    if (!name || !path || !takeString(*name, r.observerBusName) || !takeString(*path, r.observerPath)) return false;
    return QzDistantAlertObserver::isValidBusName(r.observerBusName) &&
           QzDistantAlertObserver::isValidObjectPath(r.observerPath);
}

}  // namespace

// An empty user gives an empty name, which start() takes as its sign to refuse. Otherwise the user
// name is escaped into one name element: "test user_1" ends the name as "test_20user_5F1".
std::string deviceMonitorConnectionName(std::string_view userName) {
    if (userName.empty()) return {};
    return std::string(kQzDeviceMonitorConnectionPrefix) + "." + platform::BusService::escapeBusNameElement(userName);
}

// Turns a bus member and its arguments into a typed request in three steps: find the row, check
// the argument count, then check each argument's type. Every failure sets the error and returns
// nullopt, so a caller never sees a half-filled request.
std::optional<QzDeviceMonitorRequest> decodeDeviceMonitorRequest(std::string_view member, const Array& args,
                                                                 Error* error) {
    const Member* found = nullptr;
    // The table holds selectors, so each is converted to its bus member name before it is
    // compared. start() registers the same converted names.
    for (const Member& m : kMembers)
        if (platform::BusService::memberNameForSelector(m.selector) == member) found = &m;
    if (!found) {
        fail(error, "unknown request");
        return std::nullopt;
    }
    // Has to come before the switch: the cases index args[0] to args[2] without looking at the
    // size again.
    if (args.size() != found->arguments) {
        fail(error, "wrong number of arguments");
        return std::nullopt;
    }
    QzDeviceMonitorRequest r;
    r.kind = found->kind;
    bool ok = true;
    switch (r.kind) {
        case Kind::ResolveLegacySettingsFromURIs:
            // An empty dictionary is accepted and gives an empty map. One value that is not a
            // string rejects the whole request, including the pairs already copied.
            ok = args[0].isDictionary();
            if (ok)
                for (const auto& [serial, uri] : *args[0].dictionary()) {
                    if (!uri.string()) {
                        ok = false;
                        break;
                    }
                    r.serialNumberToURI[serial] = *uri.string();
                }
            break;
        case Kind::SettingsForFeature:
            ok = takeString(args[0], r.feature) && takeString(args[1], r.serialNumber);
            break;
        case Kind::SetSettings:
            ok = args[0].isDictionary() && takeString(args[1], r.feature) && takeString(args[2], r.serialNumber);
            // Copied only after the feature and serial number have also been accepted. The values
            // inside are not checked here, so a null passes through to the store.
            if (ok) r.settings = *args[0].dictionary();
            break;
        case Kind::DisableAllFeaturesForDevice:
            ok = takeString(args[0], r.serialNumber);
            break;
        case Kind::DisableAllFeaturesExcluded:
            // An empty array is well formed and yields an empty exclusion set.
            ok = args[0].isArray();
            if (ok)
                for (const Value& s : *args[0].array()) {
                    if (!s.string()) {
                        ok = false;
                        break;
                    }
                    r.serialNumbers.insert(*s.string());
                }
            break;
        case Kind::SerialNumberForURI:
            ok = takeString(args[0], r.uri);
            break;
        case Kind::NoteSetupAssistantIsRunning:
            ok = args[0].isBool();
            // toBool() is asked only of a real boolean; a string such as "yes" fails the request
            // instead of being converted.
            r.flag = ok && args[0].toBool();
            break;
        case Kind::AddObserver:
            // The observer and serial number are checked before the alert list is read. An empty
            // alert list is accepted.
            ok = takeObserver(args[0], r) && takeString(args[1], r.serialNumber) && args[2].isArray();
            if (ok)
                for (const Value& a : *args[2].array()) {
                    if (!a.string()) {
                        ok = false;
                        break;
                    }
                    r.alerts.insert(*a.string());
                }
            break;
        case Kind::RemoveAlertsObserver:
            ok = takeObserver(args[0], r) && takeString(args[1], r.serialNumber);
            break;
    }
    // All type mismatches meet here and share one error; the partly filled r is dropped.
    if (!ok) {
        fail(error, "malformed arguments");
        return std::nullopt;
    }
    return r;
}

QzDeviceMonitorConnection::QzDeviceMonitorConnection(std::shared_ptr<QzFeatureSettingsStore> store,
                                                     std::string userName)
    : store_(std::move(store)), busName_(deviceMonitorConnectionName(userName)) {}

// The registered handlers capture this, so the service has to be stopped before the members go
// away.
QzDeviceMonitorConnection::~QzDeviceMonitorConnection() { stop(); }

// Takes the bus name and begins to answer requests. On failure no service is left behind, so
// enqueue() then drops its tasks.
bool QzDeviceMonitorConnection::start(Error* error) {
    if (busName_.empty()) return fail(error, "no user name");
    service_ = std::make_unique<platform::BusService>(busName_);
    // Methods are added before the service starts, so no request can arrive while some are still
    // unregistered. All of them share one handler, which tells requests apart by the member name
    // in the call.
    for (const Member& m : kMembers)
        service_->addMethod(std::string(kQzDeviceMonitorConnectionPath),
                            platform::BusService::memberNameForSelector(m.selector),
                            [this](const platform::BusCall& call, Error* e) { return handle(call, e); });
    if (!service_->start(error)) {
        service_.reset();
        return false;
    }
    return true;
}

// May be called repeatedly or without a start: a null service is skipped.
void QzDeviceMonitorConnection::stop() {
    if (service_) service_->stop();
    service_.reset();
}

// Runs one request and builds its reply. Nullopt means an error reply, an empty array means done
// with nothing to return, and the two queries answer with exactly one value.
std::optional<Array> QzDeviceMonitorConnection::handle(const platform::BusCall& call, Error* error) {
    auto request = decodeDeviceMonitorRequest(call.member, call.arguments, error);
    if (!request) return std::nullopt;
    QzDeviceMonitorRequest& r = *request;
    switch (r.kind) {
        case Kind::ResolveLegacySettingsFromURIs:
            store_->resolveLegacySettingsFromDeviceURIsToSerialNumbers(r.serialNumberToURI);
            break;
        case Kind::SettingsForFeature: {
            auto settings = store_->settingsForFeature(r.feature, r.serialNumber);
            if (settingsReadHook_) settingsReadHook_();
            // Missing settings are answered with a single null value, so the client can tell
            // "nothing stored" from a failed request.
            return Array{settings ? Value(std::move(*settings)) : Value()};
        }
        case Kind::SetSettings:
            store_->setSettings(r.settings, r.feature, r.serialNumber);
            break;
        case Kind::DisableAllFeaturesForDevice:
            store_->disableAllFeaturesForDevice(r.serialNumber);
            break;
        case Kind::DisableAllFeaturesExcluded:
            store_->disableAllFeaturesForDevicesExcludedFromSet(r.serialNumbers);
            break;
        case Kind::SerialNumberForURI: {
            auto serial = store_->serialNumberForDeviceWithURI(r.uri);
            // An unknown URI is answered in the same way, with one null value.
            return Array{serial ? Value(*serial) : Value()};
        }
        case Kind::NoteSetupAssistantIsRunning: {
            const bool running = r.flag;
            // The flag is compared and changed on the main run loop, not on the thread that
            // handles the request. The reply may therefore reach the client before the
            // notification is posted.
            platform::RunLoop::main()->perform([this, running] {
                // Only a change is announced: true, true, false posts one launch and one
                // terminate.
                if (running == setupRunning_) return;
                setupRunning_ = running;
                (void)platform::DistributedNotificationCenter::defaultCenter().post(
                    running ? "WZTSetupAssistantDidLaunchNotification" : "WZTSetupAssistantDidTerminateNotification",
                    "", {}, platform::DistributedNotificationCenter::kDeliverImmediately);
            });
            break;
        }
        case Kind::AddObserver:
        case Kind::RemoveAlertsObserver: {
            // A local copy of the pointer goes into the task, so the task keeps the effects object
            // alive and does not need this connection.
            auto effects = alertObserverEffects_;
            auto observer = QzDistantAlertObserver::create(r.observerBusName, r.observerPath);
            // Without an effects object the request is still answered with an empty array, and
            // nothing is queued.
            if (!effects || !observer) break;
            const bool add = r.kind == Kind::AddObserver;
            // Serial number and alerts are captured by value because the request is destroyed when
            // handle() returns, possibly before the main loop runs the task.
            platform::RunLoop::main()->perform([effects, observer, add, serial = r.serialNumber, alerts = r.alerts] {
                if (add) effects->addObserver(observer, serial, alerts);
                else effects->removeAlertsObserver(observer, serial);
            });
            break;
        }
    }
    return Array{};
}

// Hands internal work to the run loop of the service, so it takes its turn there with the bus
// requests. The task is dropped silently when the service is not running, that is before start()
// succeeds or after stop().
void QzDeviceMonitorConnection::enqueue(std::function<void()> task) {
    if (service_ && service_->runLoop())
        service_->runLoop()->perform(std::move(task));
}

void QzDeviceMonitorConnection::postDisableScanningToComputerUnlessConfiguredForNetworkConnections(
    const std::string& serialNumber) {
    // The task holds the store itself and not this, so the store lives until the task has run. The
    // two posts below do the same.
    enqueue([store = store_, serialNumber] {
        store->disableScanningToComputerUnlessConfiguredForNetworkConnections(serialNumber);
    });
}

void QzDeviceMonitorConnection::postUpdateURI(const std::string& uri, std::optional<std::string> modelName,
                                              const std::string& serialNumber) {
    // The optional model name is passed on as it is, so an absent name reaches the store as absent
    // and not as an empty string.
    enqueue([store = store_, uri, modelName = std::move(modelName), serialNumber] {
        store->updateURI(uri, modelName, serialNumber);
    });
}

void QzDeviceMonitorConnection::postResolveLegacySettings(const std::string& identifier,
                                                          const std::string& serialNumber) {
    enqueue([store = store_, identifier, serialNumber] {
        store->resolveLegacySettingsFromDeviceURIIdentifier(identifier, serialNumber);
    });
}

}  // namespace agent
