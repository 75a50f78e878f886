// QzDeviceMonitorNotificationCenter: a program's view of one printer's event stream.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/DistributedNotificationCenter.h"

class ADMServiceInfo;
class QzDevice;
class QzDeviceMonitorNotificationCenter;

// Observers are called on worker threads and must be safe to call from any thread.
class QzDeviceNotificationObserver {
public:
    virtual ~QzDeviceNotificationObserver() = default;
    // context: the registration's 8 bytes, or null when it gave none.
    virtual void observeValueForEvent(const std::string& /*eventClassID*/,
                                      QzDeviceMonitorNotificationCenter& /*center*/,
                                      const platform::Dictionary& /*change*/, const void* /*context*/) {}
};

using QzEventContext = std::array<std::uint8_t, 8>;

// Contract:
// - A centre listens, from creation, to the agent's device-ID lists and status updates
//   for its serial number (session bus, main run loop); notices of other users are dropped.
// - Each received event is dispatched on a worker of a bounded concurrent pool to the
//   observers registered for its identifier, from a snapshot of the table taken under
//   the observer lock; no lock is held while an observer runs. A dispatch holds the centre.
// - Lock order: the observer lock, then the record lock; never the other way.
class QzDeviceMonitorNotificationCenter : public std::enable_shared_from_this<QzDeviceMonitorNotificationCenter> {
public:
    // Empty for an empty serial number. Listens, then posts one probe.
    [[nodiscard]] static std::shared_ptr<QzDeviceMonitorNotificationCenter> initForDeviceWithIdentifier(
        std::string_view serialNumber);

    // initForQzDevice: keeps the handle; the URI list holds its URI, the record and the serial
    // number are its own. Listens; no probe. Empty without a handle or serial number.
    [[nodiscard]] static std::shared_ptr<QzDeviceMonitorNotificationCenter> initForQzDevice(
        const std::shared_ptr<QzDevice>& device);
    // initForDevice: the URI list holds the record's URI; the serial number is read from the
    // device's status (60 s operation time-out, blocking). Listens; no probe. Empty without a
    // record, or when the device gives no serial number (the centre's names need one).
    [[nodiscard]] static std::shared_ptr<QzDeviceMonitorNotificationCenter> initForDevice(
        const std::shared_ptr<ADMServiceInfo>& record);

    // Probes twice and runs the current run loop in the default mode (0.1 s slices) until a
    // device-ID list arrives or 5 s pass; the URI list, or none when empty or unanswered.
    static std::optional<std::vector<std::string>> uriOfDeviceWithIdentifier(std::string_view serialNumber);

    ~QzDeviceMonitorNotificationCenter();
    QzDeviceMonitorNotificationCenter(const QzDeviceMonitorNotificationCenter&) = delete;
    QzDeviceMonitorNotificationCenter& operator=(const QzDeviceMonitorNotificationCenter&) = delete;

    // YES when a new entry was made and announced; NO for a missing argument or an
    // observer already registered for the identifier (its options are OR-ed in).
    bool addObserver(const std::shared_ptr<QzDeviceNotificationObserver>& observer, std::string_view eventClassID,
                     std::int64_t options, const void* context);
    // Parallel lists read over the identifiers' length; contexts of fewer than 8 bytes
    // are not kept. NO when the observer or identifier list is empty.
    bool addObservers(const std::vector<std::shared_ptr<QzDeviceNotificationObserver>>& observers,
                      const std::vector<std::string>& eventClassIDs, const std::vector<std::int64_t>& options,
                      const std::vector<std::optional<platform::Data>>& contexts);
    void removeObserver(const std::shared_ptr<QzDeviceNotificationObserver>& observer, std::string_view eventClassID);
    void removeObservers(const std::vector<std::shared_ptr<QzDeviceNotificationObserver>>& observers,
                         const std::vector<std::string>& eventClassIDs);
    void removeAllObserver();

    std::optional<std::string> deviceURI() const;
    std::optional<std::string> deviceModelName() const;
    std::shared_ptr<ADMServiceInfo> deviceServiceInfo() const;
    std::vector<std::string> deviceIDList() const;
    // The handle the centre was made for, or none; setQzDevice ignores a missing handle.
    std::shared_ptr<QzDevice> qzDevice() const;
    void setQzDevice(const std::shared_ptr<QzDevice>& device);
    const std::string& deviceID() const { return m_DeviceID; }
    bool shouldStopRunning() const { return m_bShouldStopRunning.load(); }

    // Posts (session, immediate delivery) only with a name and user information.
    static void postDistributedNotificationName(std::string_view name, std::string_view object,
                                                const std::optional<platform::Dictionary>& info);

    // Waits until every dispatch started so far has ended, or seconds pass; true when none runs.
    static bool waitForDispatches(double seconds);

    // The identifier programs put into "Context Info" (their main bundle identifier).
    static void setMainBundleIdentifier(std::string identifier);
    static std::string mainBundleIdentifier();

    // Called by the run loop's notice delivery; public for the agent's tests.
    void deviceIDListListener(const platform::DistributedNotification& notification);
    void deviceStatusUpdateListener(const platform::DistributedNotification& notification);

private:
    struct Entry {
        std::shared_ptr<QzDeviceNotificationObserver> observer;
        std::int64_t options = 0;
        std::optional<QzEventContext> context;
    };

    explicit QzDeviceMonitorNotificationCenter(std::string serial);
    void startListeningToMessages();
    void probeDeviceIDList();
    void dispatchEvent(const platform::Dictionary& event);
    platform::Dictionary subscriptionRecord(platform::Value eventClassIDs) const;
    static std::vector<Entry>::iterator findEntry(std::vector<Entry>& list, const QzDeviceNotificationObserver* o);

    // Insertion-ordered table: identifier to its ordered entries.
    std::vector<std::pair<std::string, std::vector<Entry>>> m_ObserverInfo;
    std::shared_ptr<ADMServiceInfo> m_DeviceServiceInfo;
    const std::string m_DeviceID;
    std::vector<std::string> m_DeviceIDList;
    std::atomic<bool> m_bShouldStopRunning{false};
    std::shared_ptr<QzDevice> m_Device;  // guarded by m_Lock
    mutable std::mutex m_Lock;  // guards m_DeviceIDList, m_DeviceServiceInfo and m_Device
    mutable std::mutex m_ObserverLock;
    std::vector<platform::DistributedNotificationCenter::Observer> listeners_;

    std::vector<Entry>* listFor(std::string_view id);
};

// The same centre under the names the event plug-ins give it.
using MCACfEventPlugin_DeviceNotificationCenter = QzDeviceMonitorNotificationCenter;
using QzSuppliesStatusEventPlugin_DeviceNotificationCenter = QzDeviceMonitorNotificationCenter;
using QzOutOfPaperEventPlugin_DeviceNotificationCenter = QzDeviceMonitorNotificationCenter;
