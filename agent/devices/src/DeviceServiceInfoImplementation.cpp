/*
 * Answers questions about one printer from its Core service record, and turns to the device itself
 * only where the record can't tell. Getters take a snapshot through record() and use it outside
 * the record lock, so a refresh on another thread swaps the handle's pointer without disturbing
 * them. The first non-empty serial number is cached for the handle's life. Resolving pumps the
 * calling thread's run loop until the delegate reports an end or time runs out. The queue lookup
 * builds temporary handles for other queues and compares them with this one; the friendly name
 * starts from its result.
 */
#include "agent/devices/DeviceServiceInfoImplementation.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMPrintQueueManager.h"
#include "monitoring-common/DeviceServiceDelegate.h"
#include "monitoring-common/QzDeviceSerialNumberRead.h"
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using platform::Dictionary;
using Log = QzDeviceMonitor_ActivityLogger;

namespace {

constexpr double kUSBResolveTimeout = 3.0;
constexpr double kNetworkResolveTimeout = 10.0;
// Longest single run of the loop while resolving; after each slice the delegate's state and the
// deadline are checked again.
constexpr double kResolveSlice = 0.2;
constexpr double kSerialNumberOperationTimeout = 60.0;

std::mutex gHooksLock;  // guards the two hooks
DeviceServiceInfoImplementation::SerialNumberReader gSerialNumberReader;
DeviceServiceInfoImplementation::PrintQueueSource gPrintQueueSource;

// Gives none alike for a missing record, missing parameters, an absent key and a value that is not
// a string, so callers need only one test.
std::optional<std::string> stringParameter(const std::shared_ptr<ADMServiceInfo>& record, std::string_view key) {
    if (!record) return std::nullopt;
    auto params = record->connectionParams();
    if (!params) return std::nullopt;
    const platform::Value* v = params->find(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

bool isUSB(const std::shared_ptr<ADMServiceInfo>& record) {
    auto type = record ? record->connectionType() : std::nullopt;
    return type && *type == kUSBConnectionType;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Compares byte by byte. The casts matter: std::tolower is undefined for negative values, which a
// plain char above 127 can be.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Truncates, so 2.9 s is logged as 2 and anything under a second as 0.
long wholeSecondsSince(platform::TimePoint start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::now() - start).count());
}

}  // namespace

// Takes effect at the next device read; a handle that already has a serial number keeps it and
// doesn't ask the new reader.
void DeviceServiceInfoImplementation::setSerialNumberReader(SerialNumberReader reader) {
    std::lock_guard lock(gHooksLock);
    gSerialNumberReader = std::move(reader);
}

void DeviceServiceInfoImplementation::setPrintQueueSource(PrintQueueSource source) {
    std::lock_guard lock(gHooksLock);
    gPrintQueueSource = std::move(source);
}

DeviceServiceInfoImplementation::DeviceServiceInfoImplementation(std::shared_ptr<ADMServiceInfo> record)
    : mADMServiceInfo(std::move(record)) {}

std::shared_ptr<DeviceServiceInfoImplementation> DeviceServiceInfoImplementation::initWithService(
    std::shared_ptr<ADMServiceInfo> record) {
    if (!record) return nullptr;
    // The connection type and the serial number must be read here, before record is moved into the
    // handle.
    const bool usb = isUSB(record);
    auto serial = usb ? std::nullopt : stringParameter(record, kSerialNumberParam);
    std::shared_ptr<DeviceServiceInfoImplementation> handle(new DeviceServiceInfoImplementation(std::move(record)));
    // An empty parameter is not stored, so serialNumber() will still ask the device. No lock is
    // needed, as no other thread has the handle yet.
    if (serial && !serial->empty()) handle->mSerialNumber = std::move(serial);
    return handle;
}

std::shared_ptr<DeviceServiceInfoImplementation> DeviceServiceInfoImplementation::initWithDeviceURI(
    std::string_view uri, const std::optional<std::string>& modelName) {
    if (uri.empty()) return nullptr;
    Dictionary spec{{"URI", uri}};
    if (modelName) spec.set("modelName", *modelName);
    return initWithService(ADMServiceInfo::serviceInfoWithSpec(spec));
}

std::shared_ptr<ADMServiceInfo> DeviceServiceInfoImplementation::record() const {
    std::lock_guard lock(mRecordLock);
    return mADMServiceInfo;
}

std::shared_ptr<ADMServiceInfo> DeviceServiceInfoImplementation::serviceInfo() { return record(); }

// Replaces an unreachable record with a new one made from the same URI and model name. The
// reachability check and the creation run without the lock, so other threads can go on using the
// old record meanwhile.
void DeviceServiceInfoImplementation::refreshADMServiceInfoIfNotReachable() {
    auto current = record();
    if (!current || current->isReachable()) return;
    Dictionary spec;
    if (auto uri = current->uri()) spec.set("URI", *uri);
    if (auto model = current->modelName()) spec.set("modelName", *model);
    auto fresh = ADMServiceInfo::serviceInfoWithSpec(spec);
    // When Core makes no record, the old one stays, so a handle that had a record never loses it.
    if (!fresh) return;
    std::lock_guard lock(mRecordLock);
    // Another thread may have refreshed meanwhile; the record it put in stays.
    if (mADMServiceInfo == current) mADMServiceInfo = std::move(fresh);
}

std::optional<std::string> DeviceServiceInfoImplementation::deviceURI() {
    auto r = record();
    return r ? r->uri() : std::nullopt;
}

std::optional<std::string> DeviceServiceInfoImplementation::deviceName() {
    auto r = record();
    if (!r) return std::nullopt;
    // Over USB the model name stands in for the device name.
    return isUSB(r) ? r->modelName() : r->deviceName();
}

std::optional<std::string> DeviceServiceInfoImplementation::modelName() {
    auto r = record();
    return r ? r->modelName() : std::nullopt;
}

std::optional<std::string> DeviceServiceInfoImplementation::vendorName() {
    auto r = record();
    return r ? r->vendorName() : std::nullopt;
}

std::optional<std::string> DeviceServiceInfoImplementation::connectionType() {
    auto r = record();
    return r ? r->connectionType() : std::nullopt;
}

bool DeviceServiceInfoImplementation::isReachable() {
    auto r = record();
    const auto start = platform::Clock::now();
    const bool reachable = r && r->isReachable();
    Log::WriteNSStringToLog("Total time taken to check device [%@] reachability is [%d] seconds",
                            {r ? platform::Value(r->uri().value_or("")) : platform::Value(std::string("(null)")),
                             wholeSecondsSince(start)});
    return reachable;
}

std::int64_t DeviceServiceInfoImplementation::connectivityType() {
    return QzConnectivityCodeForConnectionType(connectionType());
}

std::optional<std::string> DeviceServiceInfoImplementation::serialNumber() {
    auto r = record();
    if (!r) return std::nullopt;
    // Held across the read: callers arriving meanwhile wait and take the cached answer.
    std::lock_guard lock(mSerialLock);
    // Tested under the lock, so a caller that waited for another thread's read returns here
    // without a second one.
    if (mSerialNumber) return mSerialNumber;
    // The hook is copied out so that gHooksLock is not held during a read that may take a minute,
    // which would block the setters and other handles.
    SerialNumberReader reader;
    {
        std::lock_guard hooks(gHooksLock);
        reader = gSerialNumberReader;
    }
    const auto start = platform::Clock::now();
    auto serial = reader ? reader(r) : QzReadDeviceSerialNumber(r, kSerialNumberOperationTimeout);
    // A failed or empty read is not cached: this call returns none and the next one asks the
    // device again.
    if (serial && !serial->empty()) {
        mSerialNumber = serial;
        Log::WriteNSStringToLog("Total time taken to retrieve serial number of the device is [%d] seconds",
                                {wholeSecondsSince(start)});
    }
    return mSerialNumber;
}

// Reports what the record holds now and starts no resolve; deviceIPAddressByResolvingDevice() is
// the variant that resolves first.
std::optional<std::string> DeviceServiceInfoImplementation::deviceIPAddress() {
    auto r = record();
    if (!r || isUSB(r)) return std::nullopt;
    return stringParameter(r, kIPAddressParam);
}

std::optional<std::string> DeviceServiceInfoImplementation::deviceIPAddressByResolvingDevice() {
    if (!resolveQzDevice()) return std::nullopt;
    return deviceIPAddress();
}

// Returns the delegate's verdict, which is false after a time-out. Both callers pass a non-null
// record. The run loop is the calling thread's own, so the call blocks that thread while still
// handling events of the private mode.
bool DeviceServiceInfoImplementation::waitForResolution(const std::shared_ptr<ADMServiceInfo>& r, bool askDomainName) {
    auto delegate = std::make_shared<DeviceServiceDelegate>();
    auto loop = platform::RunLoop::current();
    // This local pointer must live until the end of the wait, since the record is given the
    // delegate to hold weakly.
    r->setDelegate(delegate);
    // Scheduling comes before the resolve starts, so that its events have a mode to arrive in; the
    // loop below runs no other mode.
    r->scheduleInRunLoop(loop, kQzResolveRunLoopMode);
    const bool usb = isUSB(r);
    const double timeout = usb ? kUSBResolveTimeout : kNetworkResolveTimeout;
    // The domain name is requested only for non-USB records; a USB record gets the plain resolve
    // even when the caller asks for it.
    if (askDomainName && !usb)
        r->resolveServiceWithParameters(std::vector<std::string>{std::string(kBonjourDomainNameParam)}, timeout);
    else
        r->resolveWithTimeout(timeout);
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(timeout);
    // Each pass ends after at most 0.2 s or at the deadline, whichever is earlier. With the 3 s
    // USB limit, a pass starting at 2.9 s is cut to 0.1 s.
    while (delegate->isResolving() && platform::Clock::now() < deadline)
        loop->runMode(kQzResolveRunLoopMode, std::min(deadline, platform::Clock::now() + platform::secondsToDuration(kResolveSlice)));
    // Only a resolve that is still running has to be stopped and taken off the loop here. Without
    // this, its events could arrive after the wait has been given up.
    if (delegate->isResolving()) {
        Log::WriteToLog("stopping resolve as timeout occurred.");
        r->stop();
        r->removeFromRunLoop(loop, kQzResolveRunLoopMode);
    }
    const bool resolved = delegate->serviceResolved();
    // Detaches the delegate before it is destroyed on return, leaving the record free for the next
    // resolve.
    r->setDelegate(std::weak_ptr<ADMServiceInfoDelegate>());
    return resolved;
}

bool DeviceServiceInfoImplementation::resolveQzDevice() {
    Log::WriteToLog("resolveQzDevice");
    auto r = record();
    if (!r) return false;
    const bool resolved = waitForResolution(r, false);
    if (resolved) Log::WriteToLog("Resolve succeeded");
    return resolved;
}

std::optional<Dictionary> DeviceServiceInfoImplementation::connectionParameters() {
    auto r = record();
    if (!r) return std::nullopt;
    // The result is ignored on purpose: after a failed or timed-out resolve the caller still gets
    // the parameters the record already has.
    waitForResolution(r, true);
    return r->connectionParams();
}

// Looks for the first queue that has this device's URI, ignoring case, or failing that the same
// connection type and serial number. The cheap URI test comes first because the serial number may
// need a device read. No lock is held in the loop, so reading another handle's serial number can't
// deadlock with this one's.
std::optional<std::string> DeviceServiceInfoImplementation::printerQueueName() {
    PrintQueueSource source;
    {
        std::lock_guard hooks(gHooksLock);
        source = gPrintQueueSource;
    }
    auto queues = source ? source() : ADMPrintQueueManager::sharedManager()->printQueues();
    if (queues.empty()) return std::nullopt;
    Log::WriteNSStringToLog("Discovered %d print queues.", {static_cast<long long>(queues.size())});
    Log::WriteToLog(std::string(63, '-'));
    const auto ownURI = deviceURI();
    std::optional<std::int64_t> ownCode;
    std::optional<std::string> ownSerial;
    // Kept apart from ownSerial so that a failed read counts as done. Otherwise each further queue
    // of the same type could wait for the time-out again.
    bool ownRead = false;
    std::optional<std::string> result;
    for (const auto& queue : queues) {
        if (!queue) continue;
        Log::WriteNSStringToLog("Print queue uri - [%@] :: name - [%@]", {queue->uri(), queue->name()});
        // Fax queues are skipped before any comparison, since one could share its serial number
        // with the printer and win the match.
        if (startsWith(queue->uri(), "fax://") || startsWith(queue->uri(), "qzfax://")) {
            Log::WriteToLog("Fax queue. So ignore it.");
            continue;
        }
        bool match = ownURI && equalIgnoringCase(*ownURI, queue->uri());
        if (!match) {
            auto other = initWithDeviceURI(queue->uri(), std::nullopt);
            if (other) {
                if (!ownCode) ownCode = connectivityType();
                // Serial numbers are device reads: only for queues of the same connection.
                if (other->connectivityType() == *ownCode) {
                    if (!ownRead) {
                        ownSerial = serialNumber();
                        ownRead = true;
                    }
                    // Without an own serial number the other device is not read at all, and match
                    // stays false. This also keeps two unknown serial numbers from counting as
                    // equal.
                    auto otherSerial = ownSerial ? other->serialNumber() : std::nullopt;
                    match = otherSerial && *otherSerial == *ownSerial;
                }
            }
        }
        if (match) {
            Log::WriteToLog("Matching print queue found");
            result = queue->name();
            break;
        }
    }
    Log::WriteNSStringToLog("Printer Queue Name is: [%@]",
                            {result ? platform::Value(*result) : platform::Value(std::string("(null)"))});
    return result;
}

// Tries the print queue's name first, then the model name over USB or the Bonjour service name
// over Bonjour, and last the model with the serial number. Model "M1" with serial "A7" gives "M1
// [A7]".
std::optional<std::string> DeviceServiceInfoImplementation::userFriendlyName() {
    auto r = record();
    if (!r) return std::nullopt;
    auto name = printerQueueName();
    if (!name) {
        const auto type = r->connectionType();
        if (type && *type == kUSBConnectionType)
            name = r->modelName();
        else if (type && *type == kRendezvousConnectionType)
            name = stringParameter(r, kBonjourServiceNameParam);
    }
    if (!name) {
        // Both parts are required; with either missing the result is none rather than half a name.
        auto model = r->modelName();
        auto serial = serialNumber();
        if (model && serial) name = platform::formatText("%@ [%@]", {*model, *serial});
    }
    Log::WriteNSStringToLog("Device friendly name is: [%@]",
                            {name ? platform::Value(*name) : platform::Value(std::string("(null)"))});
    return name;
}
