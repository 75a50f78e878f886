// Printer connections over Core's service records and the umbrella's status interfaces.
#include "common-lib/WZTTransport.h"

#include <chrono>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTReachabilityVerifier.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/NotificationCenter.h"

// Joins a device description with Core's service record for its URI and answers questions about
// the printer from the two, taking the device's own value first and the record's as a fallback.
// One mutex guards the queue ID, the feature cache, the status interfaces and the reconnect flags.
// Waiting for a status, checking reachability and invalidating interfaces happen with that mutex
// free. A reconnect blocks the calling thread in a polling loop, which stop or stopReconnect ends
// from another thread.
bool WZTTransport::isURISupported(std::string_view uri) {
    return !uri.empty() && ADMServiceInfo::serviceInfoWithURI(uri) != nullptr;
}

// Null for a missing device or a URI Core has no record for, so the other methods use device_ and
// record_ unchecked. The shared pointer matters, because reconnect calls shared_from_this.
std::shared_ptr<WZTTransport> WZTTransport::transportWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) {
    if (!device) return nullptr;
    auto record = ADMServiceInfo::serviceInfoWithURI(device->uri());
    if (!record) return nullptr;
    return std::shared_ptr<WZTTransport>(new WZTTransport(device, std::move(record)));
}

// The queue ID is read through device_, since the parameter has been moved from by then; device_
// must therefore stay declared before queueID_. setPrintQueueID later changes this copy and not
// the device.
WZTTransport::WZTTransport(std::shared_ptr<WZTDeviceInfo> device, std::shared_ptr<ADMServiceInfo> record)
    : device_(std::move(device)), record_(std::move(record)), queueID_(device_->queueID()) {}

std::string WZTTransport::modelName() const {
    std::string model = device_->model();
    if (model.empty()) model = record_->modelName().value_or(std::string());
    return model;
}

std::string WZTTransport::printerName() const {
    std::string name = device_->name();
    if (name.empty()) name = record_->deviceName().value_or(std::string());
    return name;
}

std::string WZTTransport::serialNumber() const {
    std::string serial = device_->serialNumber();
    // The record is asked only when the device gives no serial number; a missing parameter leaves
    // the answer empty.
    if (serial.empty())
        if (auto params = record_->connectionParams())
            if (const platform::Value* s = params->find(kSerialNumberParam)) serial = s->stringOr();
    return serial;
}

int WZTTransport::connectionType() const { return device_->connectionType(); }

std::optional<std::string> WZTTransport::baseEwsUrl() const {
    const auto params = record_->connectionParams();
    if (!params) return std::nullopt;
    // Parameters may be stored as integers or as text. Both become text here, so one set of checks
    // serves both, and a missing key reads as empty.
    auto text = [&](std::string_view key) -> std::string {
        const platform::Value* v = params->find(key);
        if (!v) return {};
        return v->isInteger() ? std::to_string(v->toInt()) : v->stringOr();
    };
    std::string host = text(kIPAddressParam);
    if (host.empty()) host = text(kHostNameParam);
    // Values from the device: letters, digits, ".", "-" and ":" (IPv6) only, so nothing can
    // add a path, a user or another host to the address.
    if (host.empty() || host.size() > 253) return std::nullopt;
    // A colon marks an IPv6 address, which needs square brackets in a URL so that its colons are
    // not taken for the port separator.
    bool colon = false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return std::nullopt;
        colon = colon || c == ':';
    }
    std::string url = "http://" + (colon ? "[" + host + "]" : host);
    const std::string port = text("HTTPPort");
    if (!port.empty()) {
        // At most five digits reach std::stol, so it can neither throw nor overflow. "70000"
        // passes this test and fails the range check below; "-1" fails here on the sign.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const long n = std::stol(port);
        if (n <= 0 || n > 65535) return std::nullopt;
        // 80 is the default port of HTTP and is left out; 8080 would be added as ":8080".
        if (n != 80) url += ":" + port;
    }
    return url;
}

std::optional<IDMFeatureSettings> WZTTransport::featureWithName(std::string_view name, double timeout,
                                                              platform::Error* error) {
    auto factory = ADMCoreFactory::newConfigureFactory();
    auto configuration = factory ? factory->deviceConfigurationWithServiceInfo(record_) : nullptr;
    if (!configuration) {
        platform::setError(error, platform::Error::withDescription("com.orvane.commonlib.transport", 1,
                                                                   "The device cannot be configured."));
        return std::nullopt;
    }
    // Set before the query, so that the caller's timeout applies to it. The configuration is made
    // anew for each call and nothing is cached here.
    configuration->setParameters({{std::string(kDMParameterOperationTimeoutKey), timeout}});
    return configuration->featureSettingsForFeatureWithName(name, error);
}

bool WZTTransport::getServiceConfigInfo() {
    auto status = statusInterfaceForProtocol("ADMDeviceStatus");
    // The wait is entered only if the interface is not already reachable, and it runs after
    // statusInterfaceForProtocol has released the mutex.
    return status && (status->isReachable() || status->waitForStatus());
}

bool WZTTransport::isOnline() {
    // The cache holds the base type. A cast of null gives null, so one check covers a missing
    // interface and one of another type.
    auto status = std::dynamic_pointer_cast<ADMDeviceStatus>(statusInterfaceForProtocol("ADMDeviceStatus"));
    if (!status) return false;
    if (!status->isReachable() && !status->waitForStatus()) return false;
    return status->isAvailable();
}

std::optional<std::string> WZTTransport::printQueueID() const {
    std::lock_guard lock(mutex_);
    return queueID_;
}

void WZTTransport::setPrintQueueID(std::optional<std::string> queueID) {
    std::lock_guard lock(mutex_);
    queueID_ = std::move(queueID);
}

long long WZTTransport::cachedFeatureForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = features_.find(key);
    // A key that was never stored reads as 0, the same as a stored 0.
    return it == features_.end() ? 0 : it->second;
}

void WZTTransport::setCachedFeature(std::string_view key, long long value) {
    std::lock_guard lock(mutex_);
    features_[std::string(key)] = value;
}

std::shared_ptr<ADMStatus> WZTTransport::statusInterfaceForProtocol(std::string_view protocol) {
    // Held over both the lookup and the creation, so two threads asking for the same protocol get
    // one interface. A failed creation is not remembered, and the next call tries again.
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(protocol); it != statuses_.end()) return it->second;
    auto factory = ADMCoreFactory::newStatusFactory();
    auto status = factory ? factory->interfaceForProtocol(protocol, record_) : nullptr;
    if (!status) return nullptr;
    status->setParameters(platform::Dictionary{{std::string(kDMParameterOperationTimeoutKey), kStatusTimeout}});
    statuses_.emplace(std::string(protocol), status);
    return status;
}

void WZTTransport::stop() {
    // Taken out under the lock and invalidated outside it, so invalidate may take its time or call
    // back into this object without blocking on the mutex.
    std::map<std::string, std::shared_ptr<ADMStatus>, std::less<>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(statuses_);
    }
    for (auto& [name, status] : dropped) status->invalidate();
    stopReconnect();
}

bool WZTTransport::isReconnecting() const {
    std::lock_guard lock(mutex_);
    return reconnecting_;
}

void WZTTransport::stopReconnect() {
    std::lock_guard lock(mutex_);
    // Without a running loop there is nothing to stop, and no flag is left behind for the next
    // one.
    if (!reconnecting_) return;
    stopReconnect_ = true;
    reconnectChanged_.notify_all();
}

// Returns 2 when the device answered, 1 when time ran out, and 0 when stopped or when another
// reconnect is already running. At least one check is made, even with a timeout of zero.
int WZTTransport::reconnect(double timeout) {
    {
        std::lock_guard lock(mutex_);
        if (reconnecting_) return 0;
        reconnecting_ = true;
        stopReconnect_ = false;
    }
    using Clock = std::chrono::steady_clock;
    auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const Clock::time_point giveUp = Clock::now() + seconds(timeout);
    int result = 1;
    for (;;) {
        // The check runs without the lock, so stop and stopReconnect never wait for it.
        const bool reachable = WZTReachabilityVerifier::isDeviceReachable(device_->uri());
        std::unique_lock lock(mutex_);
        // Tested before the result, so a stop that arrives during a check wins even if the device
        // was reached.
        if (stopReconnect_) {
            result = 0;
            break;
        }
        if (reachable) {
            result = 2;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= giveUp) break;
        // The last wait is cut to the deadline. With a timeout of 10 s and an interval of, say, 4
        // s, quick checks fall at about 0, 4, 8 and 10 s.
        const Clock::time_point next = std::min(giveUp, now + seconds(kReconnectInterval));
        // Releases the mutex while waiting; the predicate keeps a spurious wake-up from ending the
        // wait early.
        reconnectChanged_.wait_until(lock, next, [this] { return stopReconnect_; });
        if (stopReconnect_) {
            result = 0;
            break;
        }
    }
    {
        // The loop's own lock ended with the break, so the mutex can be taken again. The flags are
        // cleared before the notification, so an observer may start a new reconnect.
        std::lock_guard lock(mutex_);
        reconnecting_ = false;
        stopReconnect_ = false;
    }
    if (result == 2) {
        // Interfaces made while the device was away start afresh.
        std::map<std::string, std::shared_ptr<ADMStatus>, std::less<>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(statuses_);
        }
        for (auto& [name, status] : dropped) status->invalidate();
        platform::NotificationCenter::defaultCenter().post(kWZTDeviceDidReconnectNotification, shared_from_this());
    }
    return result;
}
