/*
 * Shows a printer's status monitor as a pane and takes the user through losing and regaining the
 * device. The monitor's unreachable notice stops it and schedules an alert; while the alert is up
 * a verifier probes the address, and the answer leads to the device choice or to a reconnect. The
 * reconnect runs on a detached thread and hands its result code to the main run loop, which
 * restarts the monitor, raises the alert again or asks for another device. Screen sleep and
 * critical operations also pause the monitor. After willUninstall, late callbacks return without
 * effect.
 */
#include "utility/monitor/WZTMonitorController.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include "common-lib/WZTConnectWindowController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTMonitor.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/Alert.h"
#include "platform/gui/DelayedPerform.h"
#include "platform/gui/SheetHost.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/monitor/WZTWorkspaceScreenNotices.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/tasks/WZTTasksWindowServices.h"
#include "utility/views/WZTUtilityResources.h"

using platform::gui::DelayedPerform;

namespace {

// Names under which delayed calls are scheduled and cancelled; the code that runs is the lambda
// passed along with them.
constexpr std::string_view kAlertAction = "unavailablityDelayedReaction:";
constexpr std::string_view kCheckAction = "checkDeviceReachability";
constexpr std::string_view kNoticeAction = "notifyAboutReconnect";
// The user-info key of a critical operation's state for the stopped monitor.
constexpr std::string_view kDeviceStateKey = "deviceState";

// Raised on the thread that starts a reconnect and lowered on the worker, hence atomic. The
// workers are detached, so there is no handle to join and this count tells when they are done.
std::atomic<int> runningThreads{0};

WZTMonitorController::Reconnector& reconnectorInUse() {
    static WZTMonitorController::Reconnector reconnector;
    return reconnector;
}

WZTMonitorController::ImageCaptureDeviceLookup& imageCaptureLookup() {
    static WZTMonitorController::ImageCaptureDeviceLookup lookup;
    return lookup;
}

// An empty result covers a missing connection, no lookup installed and a lookup that finds
// nothing; callers take it as having no scanner entry to wait for.
std::string imageCaptureDevice(const std::shared_ptr<WZTTransport>& connection) {
    const auto& lookup = imageCaptureLookup();
    return connection && lookup ? lookup(*connection) : std::string();
}

// A text of the common library's "Localizable" table; the key stands in when there is none.
QString libraryText(std::string_view key) { return QString::fromStdString(com_orvane_ch_localizedStringForKey(key, "")); }

// The two callables of a Reconnector fall back separately, so one that sets just reconnect is
// still stopped through the transport itself.
void stop(const WZTMonitorController::Reconnector& reconnector, WZTTransport& connection) {
    if (reconnector.stopReconnect)
        reconnector.stopReconnect(connection);
    else
        connection.stopReconnect();
}

}  // namespace

// Takes effect with the next reconnect: one under way keeps the copy that beginReconnect put in
// reconnector_.
void WZTMonitorController::setReconnector(Reconnector reconnector) { reconnectorInUse() = std::move(reconnector); }

void WZTMonitorController::setImageCaptureDeviceLookup(ImageCaptureDeviceLookup lookup) {
    imageCaptureLookup() = std::move(lookup);
}

void WZTMonitorController::registerAsMonitorControllerFactory() {
    WZTTasksHostController::setMonitorControllerFactory(
        [](const std::shared_ptr<WZTTransport>& connection) -> std::shared_ptr<WZTBaseViewController> {
            return create(connection);
        });
}

// Null when initialising fails. Without a connection the controller is still made, but has no
// monitor: loadView then gives the empty widget and startStatusMonitor does nothing.
std::shared_ptr<WZTMonitorController> WZTMonitorController::create(const std::shared_ptr<WZTTransport>& connection) {
    auto controller = std::make_shared<WZTMonitorController>();
    if (!controller->initWithParameters({})) return nullptr;
    if (connection) controller->prepareStatusMonitorWithPrinterConnection(connection);
    return controller;
}

int WZTMonitorController::runningReconnectThreads() { return runningThreads.load(); }

WZTMonitorController::WZTMonitorController() = default;

// After an ordinary uninstall this is a second run of willUninstall, so its steps must tolerate
// having nothing left to drop.
WZTMonitorController::~WZTMonitorController() { willUninstall(); }

// Needs a living shared_ptr owner; from the destructor shared_from_this would throw.
std::shared_ptr<WZTMonitorController> WZTMonitorController::self() {
    return std::static_pointer_cast<WZTMonitorController>(shared_from_this());
}

bool WZTMonitorController::initWithParameters(const platform::Dictionary& parameters) {
    return WZTBaseViewController::initWithParameters(parameters);
}

// Must come before the view is first loaded, because loadView takes the monitor's view at that
// moment.
void WZTMonitorController::prepareStatusMonitorWithPrinterConnection(const std::shared_ptr<WZTTransport>& connection) {
    statusMonitor_ = WZTMonitor::monitorWithName(kWZTUniversalMonitorName, connection);
}

QWidget* WZTMonitorController::loadView() {
    if (statusMonitor_)
        if (QWidget* view = statusMonitor_->view()) return view;
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("EmptyMonitorView"));
    return empty;
}

// The isViewLoaded test comes first so that a mere lookup does not ask for a view that has not
// been loaded yet.
WZTTasksWindowServices* WZTMonitorController::windowServices() const {
    auto* self = const_cast<WZTMonitorController*>(this);
    return isViewLoaded() ? WZTTasksWindowServices::forWidget(self->view()) : nullptr;
}

// A cast across to another interface of the same window object: null when there are no services or
// when the object does not implement the protocol.
WZTWindowControllerProtocol* WZTMonitorController::windowController() const {
    return dynamic_cast<WZTWindowControllerProtocol*>(windowServices());
}

const void* WZTMonitorController::windowNotificationObject() const {
    // The complete window controller, the sender it posts its notices with.
    WZTTasksWindowServices* services = windowServices();
    // The cast to void yields the address of the whole object. A plain pointer conversion would
    // give that of the services base, which can differ and then match no sender.
    return services ? dynamic_cast<const void*>(services) : nullptr;
}

// The monitor's own connection wins over the window's here; beginReconnect asks the window first
// and uses this as its fallback.
std::shared_ptr<WZTTransport> WZTMonitorController::monitorConnection() const {
    if (statusMonitor_)
        if (auto connection = statusMonitor_->printerConnection()) return connection;
    WZTTasksWindowServices* services = windowServices();
    return services ? services->printerConnection() : nullptr;
}

// Starting and stopping

void WZTMonitorController::startStatusMonitor() {
    // The uninstalled_ test keeps a late call from reviving the monitor of a pane that has been
    // taken out.
    if (!statusMonitor_ || uninstalled_) return;
    std::weak_ptr<WZTMonitorController> weak = self();
    // The monitors post the notice with their view's window.
    const void* window = static_cast<const void*>(view()->window());
    // Observing begins before start(), so a notice posted while the monitor is starting is not
    // missed. The weak pointer keeps the observer from owning the controller.
    unreachableObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        WZTDeviceIsUnreachableNotification, window, [weak](const platform::Notification&) {
            if (auto host = weak.lock()) host->printerDidBecomeUnavailable();
        });
    statusMonitor_->start();
}

void WZTMonitorController::stopStatusMonitor() {
    if (!statusMonitor_) return;
    statusMonitor_->stop();
    // Dropped with the run it belongs to; the next start observes whatever window the view is in
    // by then.
    unreachableObserver_.reset();
}

// Undoes the uninstalled_ mark first, so a pane can be installed again after willUninstall.
void WZTMonitorController::didInstall() {
    uninstalled_ = false;
    std::weak_ptr<WZTMonitorController> weak = self();
    auto& center = platform::NotificationCenter::defaultCenter();
    // These three notices are told apart by their sender, so without a window controller there is
    // nothing to observe.
    if (const void* window = windowNotificationObject()) {
        uriObserver_ = center.addObserver(kWZTUriChangedNotification, window, [weak](const platform::Notification&) {
            if (auto host = weak.lock()) host->deviceUriChanged();
        });
        criticalStartObserver_ = center.addObserver(kWZTCriticalTaskWillStartNotification, window,
                                                    [weak](const platform::Notification& n) {
                                                        if (auto host = weak.lock()) host->criticalTaskWillStart(n);
                                                    });
        criticalFinishObserver_ = center.addObserver(kWZTCriticalTaskDidFinishNotification, window,
                                                     [weak](const platform::Notification&) {
                                                         if (auto host = weak.lock()) host->criticalTaskDidFinish();
                                                     });
    }
    // The screen notices come from their own centre and are posted without a sender, so no sender
    // is asked for.
    sleepObserver_ = WZTWorkspaceScreenNotices::center().addObserver(
        NSWorkspaceScreensDidSleepNotification, nullptr, [weak](const platform::Notification&) {
            if (auto host = weak.lock()) host->receiveScreenSleepNote();
        });
    WZTBaseViewController::didInstall();
}

void WZTMonitorController::willUninstall() {
    // Runs from the destructor too: nothing here may ask for shared_from_this.
    stopStatusMonitor();
    // Must be set before the alert is ended below: connectionLostSheetDidDismiss takes
    // kAlertEndedByUtility as a call to reconnect, and this mark makes it return first.
    uninstalled_ = true;
    unreachableObserver_.reset();
    uriObserver_.reset();
    criticalStartObserver_.reset();
    criticalFinishObserver_.reset();
    scannersObserver_.reset();
    isWaitingScannerNotification_ = false;
    sleepObserver_.reset();
    wakeObserver_.reset();
    // Cancels by address because self() cannot be used here.
    DelayedPerform::cancelAll(static_cast<const void*>(this));
    noticePending_ = false;
    stopCheckingReachability();
    // The worker holds its own reference to the connection, so letting go of this one is fine
    // while it still runs. Its result finds the controller gone or marked uninstalled and is
    // dropped.
    if (reconnecting_) {
        stop(reconnector_, *reconnecting_);
        reconnecting_.reset();
    }
    endReconnectSheet();
    // An alert of a pane that is gone would answer nothing: it goes with the pane.
    if (alert_ && alert_->panel())
        if (auto* host = platform::gui::SheetHost::forWindow(alert_->panel()->parentWidget());
            host && host->attachedSheet() == alert_->panel())
            host->endSheet(kAlertEndedByUtility);
    WZTBaseViewController::willUninstall();
}

// Made on first use and then reused, so what one reconnect did to the sheet, such as disabling its
// abort button, is still there at the next.
WZTConnectWindowController& WZTMonitorController::reconnectWindowController() {
    if (!reconnectWindowController_) reconnectWindowController_ = std::make_unique<WZTConnectWindowController>();
    return *reconnectWindowController_;
}

// Reachability while the alert is up

void WZTMonitorController::checkDeviceReachability() {
    if (uninstalled_) return;
    auto connection = monitorConnection();
    if (!connection) return;
    // One verifier serves the repeated checks; after stopCheckingReachability has dropped it, the
    // next check builds and schedules a new one.
    if (!reachabilityVerifier_) {
        reachabilityVerifier_ = std::make_unique<WZTReachabilityVerifier>();
        // The aliasing constructor gives a pointer to the delegate base that shares ownership with
        // the controller itself.
        reachabilityVerifier_->setDelegate(
            std::shared_ptr<WZTReachabilityVerifierDelegate>(self(), static_cast<WZTReachabilityVerifierDelegate*>(this)));
        reachabilityVerifier_->scheduleInRunLoop(platform::RunLoop::main(), std::string(platform::kDefaultRunLoopMode));
    }
    reachabilityVerifier_->setModelName(connection->modelName());
    // Kept as a member because the address found after a reconnect is compared with it to tell
    // whether the device has moved.
    setOldDeviceURI(connection->deviceInfo()->uri());
    reachabilityVerifier_->startVerifyDeviceReachability(oldDeviceURI_);
}

// The delegate is cleared before the verifier leaves the run loop and is destroyed, so it has
// nobody to report to during its teardown.
void WZTMonitorController::stopCheckingReachability() {
    if (!reachabilityVerifier_) return;
    reachabilityVerifier_->stop();
    reachabilityVerifier_->setDelegate({});
    reachabilityVerifier_->removeFromRunLoop();
    reachabilityVerifier_.reset();
}

void WZTMonitorController::reachabilityVerifierDeviceIsReachable(WZTReachabilityVerifier&, const std::string&) {
    if (uninstalled_) return;
    // Holds the controller while the sheet closes, since the dismissal handler may run from within
    // that call.
    auto keep = self();
    stopCheckingReachability();
    // The alert ends with -1000, which reconnects.
    if (WZTTasksWindowServices* services = windowServices()) services->closeAttachedSheetIfNeeded();
}

void WZTMonitorController::reachabilityVerifierDeviceIsNotReachable(WZTReachabilityVerifier&, const std::string&) {
    if (uninstalled_) return;
    // Failed checks repeat in this way, one per kReachabilityRecheckDelay after the last answer,
    // until the device answers or the alert's dismissal cancels the pending call.
    DelayedPerform::perform<WZTMonitorController>(
        self(), kCheckAction, [](WZTMonitorController& host, const platform::Value&) { host.checkDeviceReachability(); },
        platform::Value(), kReachabilityRecheckDelay);
    if (!imageCaptureDevice(monitorConnection()).empty()) subscribeToICDeviceNotification();
}

// The lost device

void WZTMonitorController::printerDidBecomeUnavailable() {
    if (uninstalled_) return;
    // The monitor stays stopped until a successful reconnect, the end of a critical operation or
    // some other call to startStatusMonitor.
    stopStatusMonitor();
    // The next pass, so a device change or a critical operation of this pass can call it off.
    DelayedPerform::perform<WZTMonitorController>(
        self(), kAlertAction,
        [](WZTMonitorController& host, const platform::Value& title) { host.unavailablityDelayedReaction(title.stringOr()); },
        platform::Value(libraryText("kDeviceUnavailabilityAlertTitleKey").toStdString()), 0.0);
    // Listening starts now and not after the reconnect, so the result handler knows that a scanner
    // entry is awaited and holds back its notice.
    if (!imageCaptureDevice(monitorConnection()).empty()) subscribeToICDeviceNotification();
}

// Passes the same action name and title with which printerDidBecomeUnavailable scheduled the
// alert; change the two places together.
void WZTMonitorController::cancelPendingAlert() {
    DelayedPerform::cancel(self(), kAlertAction,
                           platform::Value(libraryText("kDeviceUnavailabilityAlertTitleKey").toStdString()));
}

// Reached by the delayed call after a loss, and directly with another title when a reconnect finds
// the device still unreachable.
void WZTMonitorController::unavailablityDelayedReaction(const std::string& title) {
    if (uninstalled_) return;
    auto keep = self();
    // The window must be free of sheets, or the alert below could not be attached.
    if (WZTTasksWindowServices* services = windowServices()) services->closeAttachedSheetIfNeeded();
    // The alert shown before has ended; it is let go once this pass is over.
    if (alert_) platform::RunLoop::main()->perform([old = std::move(alert_)] {});
    std::shared_ptr<platform::gui::Alert> alert = platform::gui::Alert::alertWithMessageText(
        QString::fromStdString(title), libraryText("kDeviceUnavailabilityAlertReconnectButtonTitleKey"),
        libraryText("kDeviceUnavailabilityAlertSelectOtherButtonTitleKey"), QString(),
        libraryText("kDeviceUnavailabilityAlertMessageKey"));
    alert->setAlertStyle(platform::gui::AlertStyle::Critical);
    std::weak_ptr<WZTMonitorController> weak = keep;
    // When the alert cannot be shown, alert_ stays empty (the old one was moved out above) and no
    // reachability check begins.
    if (!alert->beginSheetModalForWindow(view()->window(), [weak](int code) {
            if (auto host = weak.lock()) host->connectionLostSheetDidDismiss(code);
        }))
        return;
    alert_ = std::move(alert);
    checkDeviceReachability();
}

// alert_ outlives its sheet until the next alert or the controller's end, so holding one is not
// enough: its panel must also be the sheet attached right now.
platform::gui::Alert* WZTMonitorController::connectionLostAlert() const {
    if (!alert_ || !alert_->panel()) return nullptr;
    auto* host = platform::gui::SheetHost::forWindow(alert_->panel()->parentWidget());
    return host && host->attachedSheet() == alert_->panel() ? alert_.get() : nullptr;
}

void WZTMonitorController::connectionLostSheetDidDismiss(int returnCode) {
    if (uninstalled_) return;
    auto keep = self();
    // Both the waiting recheck and the running one end before the answer is acted on, so probing
    // does not go on beside a reconnect.
    DelayedPerform::cancel(keep, kCheckAction, platform::Value());
    stopCheckingReachability();
    if (returnCode == kAlertSelectOther) {
        if (WZTWindowControllerProtocol* window = windowController()) window->startSelectingDevice(nullptr, {});
    } else if (returnCode == kAlertReconnect || returnCode == kAlertEndedByUtility) {
        beginReconnect();
    }
}

// The reconnect

void WZTMonitorController::beginReconnect() {
    if (reconnecting_) return;  // one at a time: a second would give up at once
    WZTTasksWindowServices* services = windowServices();
    std::shared_ptr<WZTTransport> connection = services ? services->printerConnection() : nullptr;
    if (!connection) connection = monitorConnection();
    if (!connection) return;
    WZTConnectWindowController& sheet = reconnectWindowController();
    std::weak_ptr<WZTMonitorController> weak = self();
    // The sheet is reused, and an earlier reconnect that ended at a new address left this button
    // disabled.
    if (QPushButton* abort = sheet.abortButton()) abort->setEnabled(true);
    std::string name;
    if (WZTWindowControllerProtocol* window = windowController())
        if (auto device = window->windowDevice()) name = device->name();
    if (name.empty()) name = connection->printerName();
    std::string message = utility::localizedString("ConnectingMessage");
    // Replaces the first placeholder only: in a text like "Connecting to %@" it is found at 14,
    // and its two characters give way to the name, as in "Connecting to Orvane QX90". A text
    // without one stays as it is.
    if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, name);
    sheet.setTitle(QString::fromStdString(message));
    // Without the sheet (another one is up) the reconnect still runs; it only cannot be stopped.
    (void)sheet.beginSheetModalForWindow(view()->window(), [weak] {
        if (auto host = weak.lock()) host->reconnectAborted();
    });
    // Read before the worker starts, while the record still holds the address from before the
    // reconnect.
    setOldDeviceURI(connection->deviceInfo()->uri());
    // Serves both as the mark that a reconnect is under way and as the connection to stop.
    reconnecting_ = connection;
    // Copied so that the stop goes to the same reconnector as the start, even if setReconnector is
    // called in between.
    reconnector_ = reconnectorInUse();
    // Counted before the thread exists, so the count already includes it when this method returns.
    ++runningThreads;
    std::thread([connection = std::move(connection), weak, reconnector = reconnector_]() mutable {
        performReconnect(std::move(connection), std::move(weak), std::move(reconnector));
        // The result has been queued by now but perhaps not handled, so a count of zero does not
        // mean that the controller has seen it.
        --runningThreads;
    }).detach();
}

// Runs on the worker and touches no member of the controller. The weak host is locked on the main
// run loop, so the worker never becomes an owner that might destroy a controller with widgets.
void WZTMonitorController::performReconnect(std::shared_ptr<WZTTransport> connection,
                                            std::weak_ptr<WZTMonitorController> host, Reconnector reconnector) {
    // Linux allows 15 characters for a thread name and refuses a longer one; this has 12.
    pthread_setname_np(pthread_self(), "WZTReconnect");
    const int code = reconnector.reconnect ? reconnector.reconnect(*connection) : connection->reconnect();
    // The connection travels back too, so its last owner may let it go on the main thread.
    platform::RunLoop::main()->perform([host, code, connection = std::move(connection)] {
        if (auto controller = host.lock()) controller->reconnectSheetDidEndWithResultCode(code);
    });
}

void WZTMonitorController::reconnectAborted() {
    // Just a request: reconnecting_ and the sheet stay until the worker's result code arrives.
    if (reconnecting_) stop(reconnector_, *reconnecting_);
}

// Tests the pointer instead of calling reconnectWindowController(), which would build a sheet
// merely to close it.
void WZTMonitorController::endReconnectSheet() {
    if (reconnectWindowController_ && reconnectWindowController_->isShown()) reconnectWindowController_->endSheet();
}

void WZTMonitorController::reconnectSheetDidEndWithResultCode(int code) {
    if (uninstalled_) return;
    auto keep = self();
    // Cleared first, because the alert raised below can lead to another reconnect, which
    // beginReconnect refuses while this is set.
    reconnecting_.reset();
    WZTWindowControllerProtocol* window = windowController();
    WZTTasksWindowServices* services = windowServices();
    const std::shared_ptr<WZTTransport> connection = services ? services->printerConnection() : monitorConnection();
    // Remembered because the check begun by a new alert may subscribe during this call; a
    // subscription that was not there on entry is left alone at the end.
    const bool waitingOnEntry = isWaitingScannerNotification_;
    // With "a" recorded and "b" found now, the device is selected afresh here; with "a" both times
    // the pane goes on and its monitor is restarted below.
    if (code == kReconnectConnected && connection && connection->deviceInfo()->uri() != oldDeviceURI_) {
        // Back at another address: the device is shown anew from a fresh record.
        if (reconnectWindowController_)
            if (QPushButton* abort = reconnectWindowController_->abortButton()) abort->setEnabled(false);
        std::shared_ptr<WZTDeviceInfo> record = WZTDeviceInfo::deviceInfoWithURI(connection->deviceInfo()->uri());
        if (record) {
            // The availability flag is added to a copy of the fields, and the record is rebuilt
            // from that. If either step gives no record, nothing is selected but the sheet still
            // closes.
            platform::Dictionary fields = record->infoDictionary();
            fields.set(std::string(kWZTDeviceInfoAvailableKey), true);
            record = WZTDeviceInfo::deviceInfoWithDictionary(fields);
        }
        if (window && record) window->selectDevice(record, {});
        endReconnectSheet();
        unsubscribeFromICDeviceNotification();
        return;
    }
    if (code == kReconnectConnected) updateTaskCollection();
    // Has to precede the switch, as the still-unreachable case puts an alert on the same window.
    endReconnectSheet();
    switch (code) {
        case kReconnectConnected:
            startStatusMonitor();
            // The reconnect notice waits up to kReconnectNoticeDelay for the scanner entry to
            // return, and imageCaptureDeviceMayBeChanged can send it sooner. The early return
            // keeps the subscription, which notifyAboutReconnect ends.
            if (isWaitingScannerNotification_) {
                noticePending_ = true;
                DelayedPerform::perform<WZTMonitorController>(
                    keep, kNoticeAction, [](WZTMonitorController& host, const platform::Value&) { host.notifyAboutReconnect(); },
                    platform::Value(), kReconnectNoticeDelay);
                return;
            }
            if (window) window->updateICDevice();
            notifyAboutReconnect();
            break;
        case kReconnectStillUnreachable:
            unavailablityDelayedReaction(libraryText("kDeviceReconnectUnavailabilityAlertTitleKey").toStdString());
            break;
        case kReconnectGivenUp:
            if (window) window->startSelectingDevice(nullptr, {});
            break;
        default:
            return;
    }
    if (waitingOnEntry) unsubscribeFromICDeviceNotification();
}

// Goes up to the root and asks it for the tasks host, by way of the window or, lacking one, this
// controller's own chain. Without a host nothing is updated.
void WZTMonitorController::updateTaskCollection() {
    WZTWindowControllerProtocol* window = windowController();
    std::shared_ptr<WZTBaseViewController> root = window ? window->rootViewController() : rootController();
    auto host = root ? root->implementorForInterface<WZTTasksHostControllerProtocol>() : nullptr;
    if (host) host->updateCollectionOfAvailableTasksForPrinterConnection(monitorConnection());
}

// The state is cleared before posting, so an observer that reacts at once finds no notice pending.
void WZTMonitorController::notifyAboutReconnect() {
    noticePending_ = false;
    unsubscribeFromICDeviceNotification();
    platform::NotificationCenter::defaultCenter().post(kWZTDeviceDidReconnectNotification, windowNotificationObject());
}

// The flag keeps repeated failed checks from subscribing again; it must change together with
// scannersObserver_.
void WZTMonitorController::subscribeToICDeviceNotification() {
    if (isWaitingScannerNotification_) return;
    std::weak_ptr<WZTMonitorController> weak = self();
    scannersObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTDeviceDataSourceDidAddScannersNotification, nullptr, [weak](const platform::Notification& n) {
            if (auto host = weak.lock()) host->imageCaptureDeviceMayBeChanged(n);
        });
    isWaitingScannerNotification_ = true;
}

void WZTMonitorController::unsubscribeFromICDeviceNotification() {
    if (!isWaitingScannerNotification_) return;
    scannersObserver_.reset();
    isWaitingScannerNotification_ = false;
}

void WZTMonitorController::imageCaptureDeviceMayBeChanged(const platform::Notification& notification) {
    if (uninstalled_) return;
    const platform::Value* named = notification.userInfo.find(kWZTICDeviceKey);
    if (!named || !named->string()) return;
    WZTWindowControllerProtocol* window = windowController();
    if (!window || !window->updateICDevice()) return;
    // windowServices() cannot be null here, since window was obtained by a cast from it.
    const std::string mine = imageCaptureDevice(windowServices()->printerConnection());
    if (mine.empty() || mine != *named->string()) return;
    // Only a reconnect notice that is waiting is brought forward: scanner news while the
    // device is still lost announces no reconnect.
    auto keep = self();
    if (!noticePending_) return;
    // Without this the delayed call would post the same notice a second time.
    DelayedPerform::cancel(keep, kNoticeAction, platform::Value());
    notifyAboutReconnect();
}

// Screens, device address, critical operations

void WZTMonitorController::receiveScreenSleepNote() {
    // A monitor already stopped, by a lost device or a critical operation, gets no wake observer,
    // so waking the screens does not start it.
    if (!statusMonitor_ || !statusMonitor_->isStarted()) return;
    std::weak_ptr<WZTMonitorController> weak = self();
    wakeObserver_ = WZTWorkspaceScreenNotices::center().addObserver(
        NSWorkspaceScreensDidWakeNotification, nullptr, [weak](const platform::Notification&) {
            if (auto host = weak.lock()) host->receiveScreenWakeNote();
        });
    stopStatusMonitor();
}

void WZTMonitorController::receiveScreenWakeNote() {
    wakeObserver_.reset();
    // The end of a critical operation may have started the monitor while the screens slept; it is
    // not started twice.
    if (statusMonitor_ && !statusMonitor_->isStarted()) startStatusMonitor();
}

// Calls off an alert that is still scheduled; one already on screen is left up.
void WZTMonitorController::deviceUriChanged() { cancelPendingAlert(); }

void WZTMonitorController::criticalTaskWillStart(const platform::Notification& notification) {
    stopStatusMonitor();
    // Set after the stop, so the given state is what the idle monitor holds. A notice without a
    // string state leaves the last one.
    if (const platform::Value* state = notification.userInfo.find(kDeviceStateKey); state && state->string() && statusMonitor_)
        statusMonitor_->setDeviceState(*state->string());
    cancelPendingAlert();
}

void WZTMonitorController::criticalTaskDidFinish() { startStatusMonitor(); }
