// The universal monitor: class choice, the monitor view and its lines, the Wendal monitor.
#include "WZTUniversalMonitorImp.h"

#include <functional>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QVariant>

#include "WZTUniversalTexts.h"
#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceImageTool.h"
#include "common-lib/WZTFileLog.h"
#include "common-lib/WZTGradient.h"
#include "common-lib/WZTGradientView.h"
#include "common-lib/WZTShadowLabel.h"
#include "common-lib/WZTXMLConfigInfoProvider.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

namespace {

// Chooses a monitor for the connected device and builds the strip with its picture and text lines.
// WZTUniversalMonitor only picks a class and answers with that object. WZTUniversalMonitorImp runs
// a reachability checker beside a polling implementor: the checker's callbacks pause, resume or
// stop the polling, and isUIUpdatingStopped_ drops updates meanwhile. WZTWendalMonitor uses a
// repeating timer instead, asking the device on a background queue and applying the answer on the
// main queue. Both views share the helpers below, which keep each line's uncut text in a
// "fullText" property, so that a resize can shorten it afresh.
constexpr int kViewWidth = 560;
constexpr int kViewHeight = 84;
// The device image spans x 12 to 76, so captions start 12 points to its right.
constexpr int kCaptionX = 88;
constexpr int kRowHeight = 20;
// With rows 20 high, the first spans 18 to 38 and the second 46 to 66, which leaves 18 points
// above and below in a view 84 high.
constexpr int kFirstRowY = 18;
constexpr int kSecondRowY = 46;

// The monitor view: the gradient, and the row rule again whenever it is resized.
class WZTUniversalMonitorView final : public WZTGradientView {
public:
    // Empty until the owner has made its labels, so the resize in makeGradientView() reaches no
    // layout code.
    std::function<void()> didResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        WZTGradientView::resizeEvent(event);
        if (didResize) didResize();
    }
};

WZTUniversalMonitorView* makeGradientView() {
    auto* view = new WZTUniversalMonitorView;
    view->setGradient(WZTGradient({QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1), QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1)},
                                  kWZTGradientDirectionTopToBottom));
    view->resize(kViewWidth, kViewHeight);
    view->setMinimumHeight(kViewHeight);
    return view;
}

WZTShadowLabel* makeLabel(QWidget* parent, const char* name, int y) {
    auto* label = new WZTShadowLabel({}, parent);
    label->setObjectName(name);
    label->setStyleSheet("color: white;");
    // The width of 100 is provisional; layOutPairs() sets the real one from the caption texts.
    label->setGeometry(kCaptionX, y, 100, kRowHeight);
    return label;
}

void setCaption(WZTShadowLabel* caption, WZTShadowLabel* line, const std::string& text) {
    const QString t = QString::fromStdString(text);
    caption->setText(t);
    caption->setAccessibleName(t);
    // The caption's text also describes the line to assistive tools, which otherwise would see two
    // unrelated labels.
    if (line) line->setAccessibleDescription(t);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Both captions sized to fit and given the wider width; each line from 8 points right of its
// caption to 15 points before the view's right edge.
void layOutPairs(QWidget* view, std::initializer_list<std::pair<WZTShadowLabel*, WZTShadowLabel*>> rows) {
    int width = 0;
    for (const auto& [caption, line] : rows) {
        caption->adjustSize();
        width = std::max(width, caption->width());
    }
    for (const auto& [caption, line] : rows) {
        caption->setGeometry(caption->x(), caption->y(), width, kRowHeight);
        if (!line) continue;
        const int x = caption->x() + width + 8;
        // In a view 560 wide with captions 70 and 96 wide, both become 96, the line starts at 88 +
        // 96 + 8 = 192 and gets 560 - 88 - 96 - 8 - 15 = 353, ending at 545. A view too narrow for
        // this gives 0 instead of a negative width.
        line->setGeometry(x, line->y(), std::max(0, view->width() - caption->x() - width - 8 - 15), line->height());
        // The text is cut again from the stored full string, since the shown one may already be
        // elided and could not grow back. The property is invalid until a first text is set.
        const QVariant full = line->property("fullText");
        if (full.isValid()) WZTSetStringValueWithTruncate(line, full.toString().toStdString());
    }
}

QLabel* makeImageView(QWidget* parent, const std::string& model, const void* target) {
    auto* image = new QLabel(parent);
    image->setObjectName("deviceImageView");
    image->setGeometry(12, 10, 64, 64);
    image->setScaledContents(true);
    image->setFocusPolicy(Qt::NoFocus);  // refuses first responder
    auto& tool = WZTDeviceImageTool::sharedTool();
    QImage icon = tool.localIconForModel(model);
    if (icon.isNull()) {
        image->setPixmap(QPixmap::fromImage(tool.genericIcon()));
        // The icon can arrive after the view and its label are gone; the QPointer then reads null
        // and the result is dropped. A null image leaves the generic icon in place.
        QPointer<QLabel> guarded(image);
        // target serves as the key under which the monitors' destructors cancel this request.
        tool.requestIconForModel(model, target, [guarded](const std::string&, const QImage& found) {
            if (guarded && !found.isNull()) guarded->setPixmap(QPixmap::fromImage(found));
        });
    } else {
        image->setPixmap(QPixmap::fromImage(icon));
    }
    return image;
}

std::string windowName(QWidget* view, const std::shared_ptr<WZTTransport>& connection) {
    // A name set on the enclosing window wins over the connection's printer name. The result is
    // empty when neither exists, and callers then leave titles alone.
    std::string name = WZTWindowDeviceName(view ? view->window() : nullptr);
    if (name.empty() && connection) name = connection->printerName();
    return name;
}

std::string bundleDisplayName() {
    return QApplication::applicationDisplayName().toStdString();
}

}  // namespace

std::shared_ptr<WZTInfo> WZTUniversalConfig(const std::shared_ptr<platform::Bundle>& bundle,
                                            const std::shared_ptr<WZTTransport>& connection) {
    // Null means no configuration; callers test for it and go on with their defaults.
    if (!bundle || !connection) return nullptr;
    return WZTXMLConfigInfoProvider::configForDataBasePath(bundle->resourcesPath() + "/Config/QzPU_Universal.cdb",
                                                           connection->modelName(), connection->connectionType());
}

void WZTSetStringValueWithTruncate(QLabel* field, const std::string& text) {
    if (!field) return;
    const QString full = QString::fromStdString(text);
    // The property is more than a copy for display: layOutPairs() elides from it again and
    // logLineChange() compares against it, so texts of these lines should be set through this
    // function.
    field->setProperty("fullText", full);
    field->setToolTip(full);
    // A field without width yet gets the whole text, as eliding to 0 would leave nothing readable.
    field->setText(field->width() > 0 ? field->fontMetrics().elidedText(full, Qt::ElideRight, field->width()) : full);
}

void WZTUpdateWindowWithTitleIfNeeded(QWidget* window, const std::string& title) {
    if (!window) return;
    const QString t = QString::fromStdString(title);
    // An equal title is not set again, so periodic updates cause no title change events.
    if (window->windowTitle() != t) window->setWindowTitle(t);
}

std::string WZTWindowDeviceName(QWidget* window) {
    return window ? window->property("WZTWindowDeviceName").toString().toStdString() : std::string();
}

// --- class choice

bool WZTUniversalMonitor::initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                                    std::shared_ptr<platform::Bundle> bundle) {
    // Read here just to choose the class; the monitors below load the configuration again in their
    // own init.
    const auto config = WZTUniversalConfig(bundle, printerConnection);
    std::shared_ptr<WZTMonitor> chosen;
    // An entry without a string value counts as absent, and the choice falls to the model name.
    const auto className = config ? config->infoNamed("MonitorClassName") : nullptr;
    if (className && className->stringValue()) {
        // A name with no class gives no monitor: there is no fallback.
        chosen = platform::ClassRegistry::shared().make<WZTMonitor>(*className->stringValue());
    } else {
        const std::string model = printerConnection ? printerConnection->modelName() : std::string();
        if (model == "reflash" || isWendalFamily(model))
            chosen = std::make_shared<WZTWendalMonitor>();
        else
            chosen = std::make_shared<WZTUniversalMonitorImp>();
    }
    // A monitor whose init fails is dropped, so the answer can be null although this method
    // returns true.
    if (chosen && !chosen->initWithPrinterConnection(std::move(printerConnection), std::move(bundle))) chosen.reset();
    answerInPlace(std::move(chosen));
    return true;
}

// --- universal monitor

WZTUniversalMonitorImp::~WZTUniversalMonitorImp() {
    // Stops the checker and the polling first. The implementor was given a plain pointer to this
    // object as its host, so that pointer is cleared before the object goes.
    stop();
    if (monitorImplementor_) monitorImplementor_->setMonitorHost(nullptr);
    WZTDeviceImageTool::sharedTool().cancelRequestForTarget(this);
}

bool WZTUniversalMonitorImp::initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                                       std::shared_ptr<platform::Bundle> bundle) {
    // The base init must come first: the bundle and connection used below are read back from the
    // base class.
    if (!WZTMonitor::initWithPrinterConnection(printerConnection, bundle)) return false;
    _config = WZTUniversalConfig(this->bundle(), _printerConnection);
    // The mere presence of the entry turns the alert window on; its value isn't looked at.
    if (_config && _config->infoNamed("ShowAlerts")) {
        alertWindowController_ = std::make_unique<WZTUniversalAlertWindowController>(_config, this->bundle());
        alertWindowController_->setUniversalMonitor(this);
    }
    // The delegate set below needs shared_from_this(), so the monitor must already be held by a
    // shared_ptr when init runs; a constructor could not do this.
    reachabilityChecker_ = WZTReachabilityChecker::create(_printerConnection,
                                                          _config ? _config->infoNamed("ReachabilityChecker") : nullptr);
    // The checker holds its delegate weakly: an aliasing pointer that shares this monitor's life.
    reachabilityChecker_->setDelegate(
        std::shared_ptr<WZTReachabilityCheckerDelegate>(shared_from_this(), static_cast<WZTReachabilityCheckerDelegate*>(this)));
    monitorImplementor_ = WZTPollingMonitor::create(this, _printerConnection, _config, this->bundle());
    // 0 is stopped and 1 is running; start() and stop() test it, so repeated calls do nothing.
    state_ = 0;
    return true;
}

QWidget* WZTUniversalMonitorImp::view() {
    // The view is made on first use. Methods that touch the labels call view() first, which is why
    // they need no null checks of their own.
    if (!gradientView_) makeView();
    return gradientView_;
}

void WZTUniversalMonitorImp::makeView() {
    auto* view = makeGradientView();
    view->setObjectName("MonitorView");
    // Must be set before layOutRows(), which returns at once while it is null.
    gradientView_ = view;
    view_ = view;
    deviceStateCaption_ = makeLabel(view, "deviceStateCaption", kFirstRowY);
    suppliesStateCaption_ = makeLabel(view, "suppliesStateCaption", kSecondRowY);
    deviceStateField_ = makeLabel(view, "deviceStateField", kFirstRowY);
    suppliesStateField_ = makeLabel(view, "suppliesStateField", kSecondRowY);
    deviceStateField_->setAccessibleName("Device State");
    suppliesStateField_->setAccessibleName("Supplies State");
    setCaption(deviceStateCaption_, deviceStateField_, WZTUniversalLocalized(bundle(), "PrinterStatusTitleTextFieldValue"));
    setCaption(suppliesStateCaption_, suppliesStateField_, WZTUniversalLocalized(bundle(), "SuppliesTitleTextFieldValue"));
    // The rows get their widths before the first texts go in, so that those are elided to the real
    // space.
    layOutRows();
    WZTSetStringValueWithTruncate(deviceStateField_, WZTUniversalLocalized(bundle(), "DeviceStatusUnknown"));
    WZTSetStringValueWithTruncate(suppliesStateField_, WZTUniversalLocalized(bundle(), "SuppliesStatusUnknown"));
    deviceImageView_ = makeImageView(view, _printerConnection ? _printerConnection->modelName() : std::string(), this);
    // Set last, when all the labels that layOutRows() moves exist.
    view->didResize = [this] { layOutRows(); };
}

void WZTUniversalMonitorImp::layOutRows() {
    if (!gradientView_) return;
    layOutPairs(gradientView_, {{deviceStateCaption_, deviceStateField_}, {suppliesStateCaption_, suppliesStateField_}});
}

void WZTUniversalMonitorImp::start() {
    if (state_ == 1) return;
    state_ = 1;
    // Clears a pause left over from an earlier run, which would otherwise drop every update of
    // this one.
    isUIUpdatingStopped_ = false;
    updateWindowTitle();
    reachabilityChecker_->startChecking();
    monitorImplementor_->start();
}

void WZTUniversalMonitorImp::stop() {
    if (state_ != 1) return;
    // Stopping the checker also drops its delegate calls still queued, so a late "continue" can't
    // start the polling again after the next line.
    reachabilityChecker_->stopChecking();
    monitorImplementor_->stop();
    state_ = 0;
}

namespace {

// A line's new text, once per change, in the file log (what a look from outside reads).
void logLineChange(QLabel* field, const char* line, const std::string& text) {
    // Has to run before WZTSetStringValueWithTruncate(), which overwrites the property compared
    // here; afterwards no change would be seen.
    if (field && field->property("fullText").toString() != QString::fromStdString(text))
        WZTFileLog("Universal monitor: %s \"%s\"", line, text.c_str());
}

}  // namespace

void WZTUniversalMonitorImp::setDeviceState(const std::string& state) {
    // A state that comes in during a pause is dropped, not kept for later; fresh text has to come
    // from the polling after it is resumed.
    if (isUIUpdatingStopped_) return;
    view();
    logLineChange(deviceStateField_, "device state", state);
    WZTSetStringValueWithTruncate(deviceStateField_, state);
}

void WZTUniversalMonitorImp::setSuppliesState(const std::string& state) {
    if (isUIUpdatingStopped_) return;
    view();
    logLineChange(suppliesStateField_, "supplies state", state);
    WZTSetStringValueWithTruncate(suppliesStateField_, state);
}

void WZTUniversalMonitorImp::updateWindowTitle() {
    const std::string name = windowName(view(), _printerConnection);
    if (name.empty()) return;
    QWidget* window = view()->window();
    // A view not yet placed in a window is its own window(); it gets no title.
    if (window != view()) WZTUpdateWindowWithTitleIfNeeded(window, WZTUniversalJoinDash(bundleDisplayName(), name));
    if (alertWindowController_) WZTUpdateWindowWithTitleIfNeeded(alertWindowController_->window(), name);
}

WZTAlertWindowControlling* WZTUniversalMonitorImp::alertWindowController() {
    // Null during a pause, and also when the configuration has no "ShowAlerts", so callers must
    // check.
    return isUIUpdatingStopped_ ? nullptr : alertWindowController_.get();
}

void WZTUniversalMonitorImp::postDeviceStatusDidChangeNotificationWithUserInfo(const platform::Dictionary& userInfo) {
    if (isUIUpdatingStopped_) return;
    platform::NotificationCenter::defaultCenter().post(kWZTDeviceStatusDidChangeNotification, view()->window(), userInfo);
}

void WZTUniversalMonitorImp::notifyAboutPauseUpdatingUI() {
    // The flag goes up before the polling stops, so anything reported while it stops is already
    // ignored. The checker itself keeps running, since it has to notice when the device answers
    // again.
    isUIUpdatingStopped_ = true;
    monitorImplementor_->stop();
}

void WZTUniversalMonitorImp::notifyAboutContinueUpdatingUI() {
    // Cleared before the polling starts, or the first results could be dropped.
    isUIUpdatingStopped_ = false;
    monitorImplementor_->start();
}

void WZTUniversalMonitorImp::notifyAboutDeviceIsNotReachable() {
    // Stopped before the notification goes out, so observers meet a monitor that no longer polls.
    // A new start() is needed to watch the device again.
    stop();
    platform::NotificationCenter::defaultCenter().post(WZTDeviceIsUnreachableNotification, view()->window());
}

// --- Wendal monitor

WZTWendalMonitor::~WZTWendalMonitor() {
    stop();
    WZTDeviceImageTool::sharedTool().cancelRequestForTarget(this);
}

bool WZTWendalMonitor::initWithPrinterConnection(std::shared_ptr<WZTTransport> printerConnection,
                                                 std::shared_ptr<platform::Bundle> bundle) {
    if (!WZTMonitor::initWithPrinterConnection(printerConnection, bundle)) return false;
    _config = WZTUniversalConfig(this->bundle(), _printerConnection);
    return true;
}

QWidget* WZTWendalMonitor::view() {
    if (gradientView_) return gradientView_;
    auto* view = makeGradientView();
    view->setObjectName("WendalMonitorView");
    gradientView_ = view;
    view_ = view;
    nameCaption_ = makeLabel(view, "nameCaption", kFirstRowY);
    name_ = makeLabel(view, "name", kFirstRowY);
    modelCaption_ = makeLabel(view, "modelCaption", kSecondRowY);
    model_ = makeLabel(view, "model", kSecondRowY);
    setCaption(nameCaption_, name_, WZTUniversalLocalized(bundle(), "PrinterNameTitleTextFieldValue"));
    setCaption(modelCaption_, model_, WZTUniversalLocalized(bundle(), "ModelTitleTextFieldValue"));
    if (_config && _config->infoNamed("HideDeviceName")) {
        // One row: the name caption and line serve as the model's.
        setCaption(nameCaption_, name_, modelCaption_->text().toStdString());
        delete modelCaption_;
        delete model_;
        modelCaption_ = nameCaption_;
        model_ = name_;
        name_ = nullptr;
    }
    layOutRows();
    deviceImageView_ = makeImageView(view, _printerConnection ? _printerConnection->modelName() : std::string(), this);
    view->didResize = [this] { layOutRows(); };
    return view;
}

void WZTWendalMonitor::layOutRows() {
    if (!gradientView_) return;
    // In the one-row form both captions are the same label, so it is laid out once, with the model
    // line beside it.
    if (modelCaption_ == nameCaption_)
        layOutPairs(gradientView_, {{nameCaption_, model_}});
    else
        layOutPairs(gradientView_, {{nameCaption_, name_}, {modelCaption_, model_}});
}

double WZTWendalMonitor::timerInterval() const {
    const auto interval = _config ? _config->infoNamed("TimerInterval") : nullptr;
    const auto seconds = interval ? interval->numberValue() : std::nullopt;
    // A missing, non-numeric, zero or negative interval gives 60 seconds; 0.5 is taken as it is.
    return seconds && *seconds > 0 ? *seconds : 60;
}

void WZTWendalMonitor::start() {
    // timer_ doubles as the running mark, for stop() and applyAvailability() too.
    if (timer_) return;
    view();
    // The timer holds the monitor weakly, so a running timer doesn't keep it alive.
    const std::weak_ptr<WZTMonitor> weakSelf = weak_from_this();
    timer_ = platform::Timer::createWithDelay(platform::secondsToDuration(timerInterval()), true, [weakSelf](platform::Timer&) {
        if (auto self = std::static_pointer_cast<WZTWendalMonitor>(weakSelf.lock())) self->tick();
    });
    // The timer belongs to the calling thread's run loop, and its common modes keep it firing
    // while the loop runs in another of those modes.
    platform::RunLoop::current()->addTimer(timer_, platform::kCommonRunLoopModes);
    // The first check is made at once instead of after a whole interval. It follows the timer's
    // creation because results are dropped while timer_ is null.
    tick();
}

void WZTWendalMonitor::stop() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
}

void WZTWendalMonitor::tick() {
    const std::weak_ptr<WZTMonitor> weakSelf = weak_from_this();
    // The background block gets its own reference to the connection and doesn't touch the monitor,
    // which may be destroyed meanwhile.
    const auto connection = _printerConnection;
    platform::DispatchQueue::global()->async([weakSelf, connection] {
        auto status = connection ? std::dynamic_pointer_cast<ADMDeviceStatus>(connection->statusInterfaceForProtocol("ADMDeviceStatus"))
                                 : nullptr;
        // waitForStatus() is called only if the device isn't already reachable, and isAvailable()
        // only after one of the two succeeded. The wait is the reason for leaving the main thread.
        // Without a status interface the device counts as unavailable.
        const bool available = status && (status->isReachable() || status->waitForStatus()) && status->isAvailable();
        // Labels and notifications belong to the main thread, so the answer goes back there.
        platform::DispatchQueue::main()->async([weakSelf, available] {
            if (auto self = std::static_pointer_cast<WZTWendalMonitor>(weakSelf.lock())) self->applyAvailability(available);
        });
    });
}

void WZTWendalMonitor::applyAvailability(bool available) {
    if (!timer_) return;  // stopped while the device was asked
    if (!available) {
        // The timer keeps running, so each failed check posts again, and a later good one updates
        // the lines as usual.
        platform::NotificationCenter::defaultCenter().post(WZTDeviceIsUnreachableNotification, view()->window());
        return;
    }
    updateName();
    WZTSetStringValueWithTruncate(model_, _printerConnection ? _printerConnection->modelName() : std::string());
}

void WZTWendalMonitor::updateName() {
    const std::string deviceName = windowName(view(), _printerConnection);
    if (deviceName.empty()) return;
    // name_ is null when the device name is hidden; the window title still gets the name.
    if (name_) WZTSetStringValueWithTruncate(name_, deviceName);
    QWidget* window = view()->window();
    if (window != view()) WZTUpdateWindowWithTitleIfNeeded(window, WZTUniversalJoinDash(bundleDisplayName(), deviceName));
}
