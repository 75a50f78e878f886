/*
 * Wraps a device record and tells its kind of connection, its Bonjour name and its host name. The
 * names come from connection parameters, which connectionParameters obtains by running the current
 * run loop until the record is resolved or time runs out. The outcome is kept, even when empty, so
 * a later question does not wait again. An object made with parameters already at hand skips the
 * resolve.
 */
#include "email-alerts/QzEmailDeviceServiceInfo.h"

#include <algorithm>
#include <cctype>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "monitoring-common/DeviceServiceDelegate.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Log = QzAlerts_ActivityLogger;

// A missing dictionary, a missing key, a value of another type and an empty string all give
// nullopt, so callers have one case to test.
std::optional<std::string> param(const std::optional<platform::Dictionary>& p, std::string_view key) {
    if (!p) return std::nullopt;
    const platform::Value* v = p->find(key);
    if (!v || !v->string() || v->string()->empty()) return std::nullopt;
    return *v->string();
}

// Works byte by byte and keeps the length, which lets deviceHostName use one index for both the
// lowered and the original text. The unsigned char matters: std::tolower is undefined for negative
// values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::unique_ptr<QzEmailDeviceServiceInfo> QzEmailDeviceServiceInfo::withService(std::shared_ptr<ADMServiceInfo> record) {
    if (!record) return nullptr;
    return std::unique_ptr<QzEmailDeviceServiceInfo>(new QzEmailDeviceServiceInfo(std::move(record)));
}

std::unique_ptr<QzEmailDeviceServiceInfo> QzEmailDeviceServiceInfo::withResolvedService(
    std::shared_ptr<ADMServiceInfo> record, std::optional<platform::Dictionary> parameters) {
    auto info = withService(std::move(record));
    if (info) {
        // Marks even absent parameters as final, so connectionParameters will not start a resolve
        // for this object.
        info->resolved_ = true;
        info->parameters_ = std::move(parameters);
    }
    return info;
}

// Gives 1 for USB, 2 for Rendezvous or socket, 3 for Bluetooth, and 0 when the type is unknown or
// there is no record. Both name methods answer only for 2.
int QzEmailDeviceServiceInfo::connectivityType() const {
    const auto type = record_ ? record_->connectionType() : std::nullopt;
    if (!type) return 0;
    if (*type == kUSBConnectionType) return 1;
    if (*type == kRendezvousConnectionType || *type == kSocketConnectionType) return 2;
    if (*type == kBluetoothConnectionType) return 3;
    return 0;
}

std::optional<platform::Dictionary> QzEmailDeviceServiceInfo::connectionParameters() {
    if (resolved_ || !record_) return parameters_;
    // Set before the wait: a timeout is not retried, and a call made from inside the loop below
    // returns at once.
    resolved_ = true;
    auto loop = platform::RunLoop::current();
    auto delegate = std::make_shared<QzEmailDeviceServiceDelegate>();
    record_->setDelegate(delegate);
    // The mode must be the one the loop below runs, or the record's callbacks would not be served
    // during the wait.
    record_->scheduleInRunLoop(loop, kQzResolveRunLoopMode);
    const bool usb = connectivityType() == 1;
    const double seconds = usb ? kUSBResolveSeconds : kNetworkResolveSeconds;
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    if (usb) record_->resolveWithTimeout(seconds);
    else record_->resolveServiceWithParameters(std::vector<std::string>{std::string(kBonjourDomainNameParam)}, seconds);
    while (delegate->isResolving()) {
        if (platform::Clock::now() >= deadline) {
            Log::WriteNSStringToLog("stopping resolve as timeout occurred.");
            record_->stop();
            record_->removeFromRunLoop(loop, kQzResolveRunLoopMode);
            break;
        }
        // Waits in slices of 0.1 seconds so that the delegate's state and the deadline are looked
        // at again between them.
        loop->runMode(kQzResolveRunLoopMode, platform::secondsToDuration(0.1), true);
    }
    // The delegate is detached before this function lets go of it. After a timeout, whatever the
    // record holds by then is taken as the result.
    record_->setDelegate({});
    parameters_ = record_->connectionParams();
    return parameters_;
}

std::optional<std::string> QzEmailDeviceServiceInfo::bonjourDomainName() {
    if (connectivityType() != 2) return std::nullopt;
    const auto p = connectionParameters();
    Log::WriteNSStringToLog("Connection Parameters %@", {p ? platform::Value(*p) : platform::Value()});
    auto name = param(p, kBonjourDomainNameParam);
    Log::WriteNSStringToLog("Bonjour Domain Name = %@", {name ? platform::Value(*name) : platform::Value()});
    return name;
}

std::optional<std::string> QzEmailDeviceServiceInfo::deviceHostName() {
    if (connectivityType() != 2) return std::nullopt;
    const auto p = connectionParameters();
    auto name = param(p, kBonjourDomainNameParam);
    if (!name) return std::nullopt;
    if (const auto domain = param(p, kBonjourServiceDomainParam)) {
        // Every "." + domain, compared without regard to case.
        const std::string needle = lower("." + *domain);
        std::string out;
        const std::string low = lower(*name);
        for (std::size_t i = 0; i < name->size();) {
            // With the name "Laser.Local" and the domain "local", the needle ".local" matches at
            // index 5 and "Laser" remains. Near the end compare sees a shorter piece, which cannot
            // match.
            if (low.compare(i, needle.size(), needle) == 0) {
                i += needle.size();
            } else {
                out += (*name)[i];
                ++i;
            }
        }
        name = out;
    }
    Log::WriteNSStringToLog("Host Name = %@", {*name});
    return name;
}
