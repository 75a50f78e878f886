// The polling monitor: dealer reports thinned to updaters, their results to the host.
#include "WZTPollingMonitor.h"

#include <algorithm>

#include "WZTUniversalTexts.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTMonitor.h"
#include "monitor-link/DMMDeviceMonitorLink.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"
#include "platform/foundation/TestClock.h"

// Decides when the device and supplies updaters run and turns their finished results into host
// calls. A timer refreshes the dealers' objects, their reports hop to the main queue, and a report
// that passes the thinning queues an updater, whose completion hops to the main queue too. There
// its lines and alerts are compared with the stored ones, and the host is given new texts when
// they differ. The two paths share the cartridges-unknown mark: a device result sets or clears it,
// and supplies results are held back while it is set. A shared_ptr must own the object, because
// start() and stop() call shared_from_this().
std::shared_ptr<WZTPollingMonitor> WZTPollingMonitor::create(WZTMonitorHostProtocol* host,
                                                             std::shared_ptr<WZTTransport> printerConnection,
                                                             std::shared_ptr<WZTInfo> config,
                                                             std::shared_ptr<platform::Bundle> bundle) {
    return std::shared_ptr<WZTPollingMonitor>(
        new WZTPollingMonitor(host, std::move(printerConnection), std::move(config), std::move(bundle)));
}

WZTPollingMonitor::WZTPollingMonitor(WZTMonitorHostProtocol* host, std::shared_ptr<WZTTransport> printerConnection,
                                     std::shared_ptr<WZTInfo> config, std::shared_ptr<platform::Bundle> bundle)
    : monitorHost_(host),
      printerConnection_(std::move(printerConnection)),
      config_(std::move(config)),
      bundle_(std::move(bundle)) {
    const auto polling = config_ ? config_->infoNamed("PollingMonitor") : nullptr;
    const auto interval = polling ? polling->infoNamed("PollingInterval") : nullptr;
    const double seconds = interval ? interval->numberValue().value_or(0) : 0;
    // A missing entry, an entry without a number and anything below 1 all end as 2 seconds: 0.5
    // becomes 2, while 1 stays 1.
    pollingInterval_ = seconds >= 1 ? seconds : 2;
}

// Repeats the needed parts of stop() instead of calling it, since shared_from_this() throws once
// the last owner is gone. Completions still on their way hold weak pointers that no longer lock,
// so they are dropped.
WZTPollingMonitor::~WZTPollingMonitor() {
    monitorHost_ = nullptr;
    if (refreshTimer_) refreshTimer_->cancel();
    if (operationQueue_) operationQueue_->cancelAllOperations();
    // The dealers hold their observers weakly and forget this one now that it is gone.
    if (state_ == 1 && printerConnection_) {
        WZTDeviceStatusDealer::shared().releaseDeviceStatusForPrinterConnection(printerConnection_);
        WZTSuppliesInfoDealer::shared().releaseDealerForPrinterConnection(printerConnection_);
    }
}

std::string WZTPollingMonitor::localized(std::string_view key) const { return WZTUniversalLocalized(bundle_, key); }

// Returns silently when already started, without a connection or while the connection is offline;
// isStarted() tells the caller which way it went.
void WZTPollingMonitor::start() {
    if (state_ == 1 || !printerConnection_ || !printerConnection_->isOnline()) return;
    state_ = 1;
    // Both updaters are queued before the dealers are asked, so the first texts need no refresh
    // report. They also raise the counters, which keeps early reports from starting a second
    // updater of the same kind.
    startDeviceStateUpdater();
    startSuppliesStateUpdater();
    const auto self = shared_from_this();
    deviceStatus_ = WZTDeviceStatusDealer::shared().deviceStatusForPrinterConnection(printerConnection_);
    supplies_ = WZTSuppliesInfoDealer::shared().suppliesInfoForPrinterConnection(printerConnection_);
    if (deviceStatus_) deviceStatus_->addObserver(self);
    if (supplies_) supplies_->addObserver(self);
    // The dealers' objects refresh when asked; while started the poller asks, off the main thread.
    if (!refreshQueue_) refreshQueue_ = platform::DispatchQueue::create("WZTPollingMonitor.refresh");
    std::weak_ptr<WZTRefreshingDeviceStatus> weakStatus = deviceStatus_;
    std::weak_ptr<WZTRefreshingSupplies> weakSupplies = supplies_;
    // The handler captures neither the poller nor a strong reference to the dealers' objects, so a
    // shot that is still running cannot touch a poller that is gone.
    refreshTimer_ = platform::DispatchTimer::create(refreshQueue_, [weakStatus, weakSupplies] {
        if (auto status = weakStatus.lock()) status->refresh();
        if (auto supplies = weakSupplies.lock()) supplies->refresh();
    });
    // With an interval of 2 s the period is 0.5 s before test scaling, and the first shot comes
    // one period from now.
    const auto period = platform::secondsToDuration(platform::TestClock::scaledSeconds(pollingInterval_ / 4));
    refreshTimer_->setTimer(platform::Clock::now() + period, period);
    refreshTimer_->resume();
}

void WZTPollingMonitor::stop() {
    if (state_ != 1) return;
    // Cleared before the updaters are cancelled: completions that reach the main queue later then
    // find the poller stopped and leave the host alone, though they still lower the counters.
    state_ = 0;
    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_.reset();
    if (operationQueue_) operationQueue_->cancelAllOperations();
    // Leaving the observer lists, so a restarted poller is told once and a freed one never.
    const auto self = shared_from_this();
    if (deviceStatus_) deviceStatus_->removeObserver(self);
    if (supplies_) supplies_->removeObserver(self);
    deviceStatus_.reset();
    supplies_.reset();
    WZTDeviceStatusDealer::shared().releaseDeviceStatusForPrinterConnection(printerConnection_);
    WZTSuppliesInfoDealer::shared().releaseDealerForPrinterConnection(printerConnection_);
}

void WZTPollingMonitor::objectDidRefresh(const std::shared_ptr<WZTRefreshingObject>& object) {
    // The kind is settled on the reporting thread, so the posted block carries a bool instead of
    // the object. Whatever is not a device status counts as supplies.
    const bool device = static_cast<bool>(std::dynamic_pointer_cast<WZTRefreshingDeviceStatus>(object));
    const std::weak_ptr<WZTPollingMonitor> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->async([weakSelf, device] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (device)
            self->deviceStatusDidRefresh();
        else
            self->suppliesDidRefresh();
    });
}

void WZTPollingMonitor::deviceStatusDidRefresh() {
    if (state_ != 1) return;
    const auto interval = platform::secondsToDuration(pollingInterval_);
    // The date is set when a result is handled, so the interval runs from the end of the last
    // update. With 2 s and reports every 0.5 s, the report at exactly 2.0 s is refused and the one
    // at 2.5 s starts an updater.
    if (deviceUpdatersCount_ == 0 && now_() - lastDeviceUpdateDate_ > interval) startDeviceStateUpdater();
}

void WZTPollingMonitor::suppliesDidRefresh() {
    if (state_ != 1) return;
    const auto interval = platform::secondsToDuration(pollingInterval_);
    // While the cartridges are unknown no report starts a supplies updater; the device update that
    // clears the mark does it instead.
    if (suppliesUpdatersCount_ == 0 && now_() - lastSuppliesUpdateDate_ > interval && !isCartridgesUnknown_)
        startSuppliesStateUpdater();
}

std::shared_ptr<WZTDeviceStateUpdater> WZTPollingMonitor::makeDeviceStateUpdater() {
    return std::make_shared<WZTDeviceStateUpdater>(printerConnection_, config_, bundle_);
}

std::shared_ptr<WZTSuppliesStateUpdater> WZTPollingMonitor::makeSuppliesStateUpdater() {
    return std::make_shared<WZTSuppliesStateUpdater>(printerConnection_, config_, bundle_);
}

void WZTPollingMonitor::operationQueueAdd(const std::shared_ptr<platform::Operation>& operation) {
    if (!operationQueue_) operationQueue_ = platform::OperationQueue::create("WZTPollingMonitor");
    operationQueue_->addOperation(operation);
}

void WZTPollingMonitor::startDeviceStateUpdater() {
    auto updater = makeDeviceStateUpdater();
    // Counted on the main thread before queueing, so a report handled right after this call
    // already sees the updater as outstanding.
    ++deviceUpdatersCount_;
    const std::weak_ptr<WZTPollingMonitor> weakSelf = weak_from_this();
    WZTDeviceStateUpdater* raw = updater.get();
    // The block holds a raw pointer because a shared one would make the updater own itself through
    // its own block. The strong reference taken when the block runs then keeps the results alive
    // until the main queue reads them.
    updater->setCompletionBlock([weakSelf, raw] {
        auto done = std::static_pointer_cast<WZTDeviceStateUpdater>(raw->shared_from_this());
        platform::DispatchQueue::main()->async([weakSelf, done] {
            if (auto self = weakSelf.lock()) self->deviceUpdaterDidComplete(done);
        });
    });
    operationQueueAdd(updater);
}

void WZTPollingMonitor::startSuppliesStateUpdater() {
    auto updater = makeSuppliesStateUpdater();
    ++suppliesUpdatersCount_;
    const std::weak_ptr<WZTPollingMonitor> weakSelf = weak_from_this();
    WZTSuppliesStateUpdater* raw = updater.get();
    updater->setCompletionBlock([weakSelf, raw] {
        auto done = std::static_pointer_cast<WZTSuppliesStateUpdater>(raw->shared_from_this());
        platform::DispatchQueue::main()->async([weakSelf, done] {
            if (auto self = weakSelf.lock()) self->suppliesUpdaterDidComplete(done);
        });
    });
    // Cancelled before it is queued, so its completion reports it as cancelled.
    if (isCartridgesUnknown_) updater->cancel();
    operationQueueAdd(updater);
}

// Applies a changed cartridges mark first, then stores the date and hands over the texts. A
// cancelled updater leaves the date and the stored lines as they were.
void WZTPollingMonitor::deviceUpdaterDidComplete(const std::shared_ptr<WZTDeviceStateUpdater>& updater) {
    if (!updater->isCancelled()) {
        if (state_ == 1 && updater->isCartridgesUnknown() != isCartridgesUnknown_) {
            isCartridgesUnknown_ = updater->isCartridgesUnknown();
            if (isCartridgesUnknown_) {
                // Supplies updaters still in the queue would read cartridges that are now unknown;
                // cancelled, they end in the branch that shows the unknown text.
                if (operationQueue_)
                    for (const auto& op : operationQueue_->operations())
                        if (std::dynamic_pointer_cast<WZTSuppliesStateUpdater>(op)) op->cancel();
                if (monitorHost_) monitorHost_->setSuppliesState(localized("DeviceStatusUnknown"));
                // The host now shows the unknown text, so the remembered lines no longer match it.
                // Were they kept, a later result with the same lines would count as unchanged and
                // would not replace that text.
                cartridgesStateStrings_.clear();
                printheadsStateStrings_.clear();
            } else if (suppliesUpdatersCount_ == 0) {
                startSuppliesStateUpdater();
            }
        }
        lastDeviceUpdateDate_ = now_();
        retrieveDeviceState(*updater);
    } else if (state_ == 1 && monitorHost_) {
        monitorHost_->setDeviceState(localized("DeviceStatusUnknown"));
    }
    // Lowered for cancelled updaters as well; a count left above 0 would block further device
    // updates. The test keeps the unsigned counter from wrapping below 0.
    if (deviceUpdatersCount_ > 0) --deviceUpdatersCount_;
}

void WZTPollingMonitor::suppliesUpdaterDidComplete(const std::shared_ptr<WZTSuppliesStateUpdater>& updater) {
    // A result that was on its way when the cartridges became unknown is suppressed like a
    // cancelled one, so the unknown text stays until a device update clears the mark.
    if (!updater->isCancelled() && !isCartridgesUnknown_) {
        lastSuppliesUpdateDate_ = now_();
        retrieveSuppliesState(*updater);
    } else if (state_ == 1 && monitorHost_) {
        monitorHost_->setSuppliesState(localized("DeviceStatusUnknown"));
    }
    if (suppliesUpdatersCount_ > 0) --suppliesUpdatersCount_;
}

namespace {

// The separator goes in once there is text, so two lines give one separator, and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += WZTMonitor::statusLineSeparator();
        text += line;
    }
    return text;
}

}  // namespace

void WZTPollingMonitor::retrieveDeviceState(const WZTDeviceStateUpdater& updater) {
    if (state_ != 1 || !monitorHost_) return;
    // The title is refreshed with each device result, even when the lines have not changed.
    monitorHost_->updateWindowTitle();
    if (updater.deviceStateStrings() != deviceStateStrings_) {
        deviceStateStrings_ = updater.deviceStateStrings();
        monitorHost_->setDeviceState(joined(deviceStateStrings_));
        monitorHost_->postDeviceStatusDidChangeNotificationWithUserInfo(
            platform::Dictionary{{std::string(kWZTDeviceStatusChanged), true}});
    }
    // Called outside the comparison above, because alerts can change while the lines stay the
    // same. Device alerts use slots 0 and 1.
    processAlerts(updater, 0);
}

void WZTPollingMonitor::retrieveSuppliesState(const WZTSuppliesStateUpdater& updater) {
    if (state_ != 1 || !monitorHost_) return;
    // Both comparisons are made before either list is overwritten, since the notification tells
    // its receivers separately which of the two changed.
    const bool cartridgesChanged = updater.cartridgesStateStrings() != cartridgesStateStrings_;
    const bool printheadsChanged = updater.printheadsStateStrings() != printheadsStateStrings_;
    if (cartridgesChanged) cartridgesStateStrings_ = updater.cartridgesStateStrings();
    if (printheadsChanged) printheadsStateStrings_ = updater.printheadsStateStrings();
    if (cartridgesChanged || printheadsChanged) {
        // The host has one supplies text, so a change in one list sends both again, cartridges
        // before printheads.
        std::vector<std::string> lines = cartridgesStateStrings_;
        lines.insert(lines.end(), printheadsStateStrings_.begin(), printheadsStateStrings_.end());
        monitorHost_->setSuppliesState(joined(lines));
        monitorHost_->postDeviceStatusDidChangeNotificationWithUserInfo(
            platform::Dictionary{{std::string(kWZTCartridgesStatusChanged), cartridgesChanged},
                                 {std::string(kWZTPrintheadsStatusChanged), printheadsChanged}});
    }
    processAlerts(updater, 2);
}

// Titles are stored at titlesSlot and explanations at the slot after it: 0 and 1 for the device, 2
// and 3 for supplies. One updater's result thus replaces its own pair and leaves the other kind's
// alerts in place.
void WZTPollingMonitor::processAlerts(const WZTMonitorOperation& updater, std::size_t titlesSlot) {
    bool changed = false;
    if (updater.alerts() != alertStorage_[titlesSlot]) {
        alertStorage_[titlesSlot] = updater.alerts();
        changed = true;
    }
    if (updater.alertsExplanations() != alertStorage_[titlesSlot + 1]) {
        alertStorage_[titlesSlot + 1] = updater.alertsExplanations();
        changed = true;
    }
    if (!changed) return;
    std::vector<std::string> titles = alertStorage_[0];
    // Titles and explanations are joined in the same order, device then supplies, so positions
    // still match: with one device alert and two supply alerts, index 2 is the second supply alert
    // in both lists.
    titles.insert(titles.end(), alertStorage_[2].begin(), alertStorage_[2].end());
    std::vector<std::string> explanations = alertStorage_[1];
    explanations.insert(explanations.end(), alertStorage_[3].begin(), alertStorage_[3].end());
    WZTAlertWindowControlling* window = monitorHost_ ? monitorHost_->alertWindowController() : nullptr;
    if (!window) return;
    // An empty list hides the window, and so does a link that shows alerts itself; the link is
    // asked only when there is something to show.
    if (!titles.empty() && !displaysAlerts()) {
        window->show();
        window->updateAlert(titles, explanations);
    } else {
        window->hide();
    }
}

bool WZTPollingMonitor::displaysAlerts() {
    const std::string serial = printerConnection_ ? printerConnection_->serialNumber() : std::string();
    if (serial.empty()) return false;
    const auto manager = DMMDeviceMonitorManagerFromLibrary();
    const auto proxy = manager ? manager->settingsProxyForDevice(serial) : nullptr;
    return proxy && proxy->displaysAlerts();
}
