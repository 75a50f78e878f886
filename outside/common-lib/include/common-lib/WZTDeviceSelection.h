// WZTDeviceSelection: the user's devices: print queues of supported models and devices added
// from discovery or by address.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/printing/PrintSystem.h"

// The windows that add devices (the library's discovery and manual-add windows).
class WZTDeviceSelectionWindowControllerProtocol;

// The defaults key of the added devices: an array of record dictionaries.
inline constexpr std::string_view kWZTDeviceSelectionAddedDevicesKey = "WZTAddedDevices";

// Contract:
// - The list: first the print queues (print system order) whose model (PrinterModelWithQueueID)
//   has a model description (WZTConfig), one record per device URI (the first queue of a
//   URI); then the added devices in the order they were added. A queue and an added device
//   of the same URI are one record, carrying the queue's ID and name. New queues go last.
// - A record whose queue was deleted stays listed, flagged with kWZTDeviceInfoIsQueueRemovedKey,
//   until it is removed or its URI gets a queue again. A listed device without a live queue
//   that gets one is told with kWZTQueueIsCreatedForDeviceNotification (user info:
//   kWZTDeviceUserInfoKey → the record's dictionary).
// - kWZTDeviceDataSourceDidAddScannersNotification is never posted: no scanners are listed.
// - Added devices are kept in the defaults domain under kWZTDeviceSelectionAddedDevicesKey;
//   what is read back is checked (a dictionary with a URI Core accepts; plain values only;
//   at most kMaxStoredDevices), anything else is skipped.
// - Queues are read at start, when informAboutSelectedDevice() or reloadQueues() asks (on the
//   calling thread), and every kQueueRefreshInterval on a worker thread whose answer is applied
//   on the loop the selection was started on, in the default mode; an answer older than the
//   list is dropped, and so is a read the print system did not answer (nothing is flagged
//   while the server is away). stopSelection() ends the timer and drops answers in flight.
// - Main thread: every method is called on the loop's thread.
class WZTDeviceSelection final : public WZTDeviceDataSourceProtocol,
                                 public std::enable_shared_from_this<WZTDeviceSelection> {
public:
    static constexpr double kQueueRefreshInterval = 5.0;   // seconds
    static constexpr std::size_t kMaxStoredDevices = 256;  // added devices read back

    // The library's shared selection (its own defaults domain), made on first use.
    static std::shared_ptr<WZTDeviceSelection> currentDeviceSelection();
    // A selection keeping its added devices in another domain.
    [[nodiscard]] static std::shared_ptr<WZTDeviceSelection> selectionWithDefaultsDomain(std::string domain);

    ~WZTDeviceSelection() override;
    WZTDeviceSelection(const WZTDeviceSelection&) = delete;
    WZTDeviceSelection& operator=(const WZTDeviceSelection&) = delete;

    // Reads the added devices and the queues and starts the timer on the current loop. No
    // parameters are read here. A second start only re-reads.
    void startSelectionWithParameters(const platform::Dictionary& parameters = {});
    void stopSelection();
    bool isSelecting() const { return timer_ != nullptr; }

    std::shared_ptr<WZTDeviceDataSourceProtocol> dataSource() { return shared_from_this(); }
    void reloadQueues();
    void setQueueRefreshInterval(double seconds);

    // The windows that add devices; set by the library's window part.
    std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> discoveryWindowController() const { return discovery_; }
    std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> manualAddWindowController() const { return manualAdd_; }
    void setDiscoveryWindowController(std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> controller);
    void setManualAddWindowController(std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> controller);

    // WZTDeviceDataSourceProtocol
    std::size_t deviceCount() const override { return entries_.size(); }
    std::shared_ptr<WZTDeviceInfo> deviceAtIndex(std::size_t index) const override;
    std::vector<std::shared_ptr<WZTDeviceInfo>> addDevices(
        const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) override;
    void removeDevices(const std::vector<std::shared_ptr<WZTDeviceInfo>>& devices) override;
    void informAboutSelectedDevice(const std::shared_ptr<WZTDeviceInfo>& device) override;

private:
    struct Entry {
        std::shared_ptr<WZTDeviceInfo> record;
        bool added = false;  // kept in the defaults
    };

    explicit WZTDeviceSelection(std::string domain);
    void loadAddedDevices();
    void storeAddedDevices();
    void applyQueues(const std::vector<platform::printing::QueueInfo>& queues);
    void startBackgroundRead();
    long indexOf(const WZTDeviceInfo& record) const;

    platform::UserDefaults defaults_;
    std::vector<Entry> entries_;
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<platform::Timer> timer_;
    double interval_ = kQueueRefreshInterval;
    unsigned long readsStarted_ = 0;  // numbers the queue reads
    unsigned long readApplied_ = 0;   // the newest read applied
    bool readInFlight_ = false;
    std::shared_ptr<WZTDeviceSelectionWindowControllerProtocol> discovery_, manualAdd_;
};
