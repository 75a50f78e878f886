/*
 * Shows one alert in its own Qt window, filled from an event controller that supplies the event,
 * its severity, the content view and a wanted size. Creation may subscribe to two setup-assistant
 * notifications, but the window is built on first use, through window(). From then on a resize
 * runs layoutContent, a changed minimum size runs zoomWindow, and a user's close must pass
 * windowShouldClose before the delegate hears of it. Callbacks hold weak pointers, so neither the
 * window nor an observer keeps its controller alive, and the controller must be owned by a
 * shared_ptr before the window loads.
 */
#include "alerts/QzMacAlertWindowController.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "alerts/QzActionButton.h"
#include "alerts/QzMessageCenterBridge.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceImageTool.h"
#include "common-lib/WZTSeverityIcons.h"
#include "event-store/QzEvent.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Localization.h"

namespace {

using Log = QzAlerts_ActivityLogger;

QString sizeText(QSize s) { return QString("{%1, %2}").arg(s.width()).arg(s.height()); }
std::string sizeString(QSize s) { return sizeText(s).toStdString(); }

// Shared by the controllers in the process, so successive windows are offset from one another
// whichever controller opens them.
int cascadeStep = 0;

constexpr int kImageSide = 64;       // device image
constexpr int kSeveritySide = 32;    // severity badge over the device image's corner
constexpr int kIconSide = 24;        // the alert icon
constexpr QSize kButtonSize{40, 26};

}  // namespace

// The window: reports closes to its controller and lays its content out on resize.
class QzAlertWindowWidget final : public QWidget {
public:
    explicit QzAlertWindowWidget(std::weak_ptr<QzMacAlertWindowController> owner) : owner_(std::move(owner)) {}

protected:
    // A close first asks the controller and is ignored if refused. The locked pointer keeps the
    // controller alive through both calls, and if it is already gone there is nobody to ask, so
    // the window just closes.
    void closeEvent(QCloseEvent* event) override {
        auto owner = owner_.lock();
        if (!owner) return event->accept();
        if (!owner->windowShouldClose()) return event->ignore();
        event->accept();
        owner->windowWillClose();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (auto owner = owner_.lock()) owner->layoutContent();
    }

private:
    // Weak because the controller deletes this window in its destructor; by then the lock fails,
    // so late events do not call into a half-destroyed object.
    std::weak_ptr<QzMacAlertWindowController> owner_;
};

// Indexed by severity 0 to 4: 0 is information, 1 and 2 share the minor warning, 3 and 4 share the
// critical error. The clamp in imageNameForSeverity depends on there being five entries.
const std::array<std::string_view, 5>& QzMacAlertWindowController::eventSeverityImages() {
    static const std::array<std::string_view, 5> images = {kWZTInformationIconName, kWZTMinorWarningIconName,
                                                           kWZTMinorWarningIconName, kWZTCriticalErrorIconName,
                                                           kWZTCriticalErrorIconName};
    return images;
}

// Out-of-range severities take the nearest end instead of reading past the table: -1 gives the
// information icon, 7 becomes 4 and gives the critical one.
std::string_view QzMacAlertWindowController::imageNameForSeverity(std::int64_t severity) {
    return eventSeverityImages()[static_cast<std::size_t>(std::clamp<std::int64_t>(severity, 0, 4))];
}

QIcon QzMacAlertWindowController::imageForSeverity(std::int64_t severity) {
    return WZTSeverityIcon(imageNameForSeverity(severity));
}

std::shared_ptr<QzMacAlertWindowController> QzMacAlertWindowController::initWithEventManagementController(
    const QzEventControllerRef& controller, Options options) {
    // Later code dereferences the controller without checking it, so a null one is refused here
    // and the caller gets null back.
    if (!controller) return nullptr;
    Log::WriteNSStringToLog("initWithEventManagementController");
    // The shared_ptr has to exist before weak_from_this or shared_from_this can work, which is why
    // the window is not built in the constructor.
    std::shared_ptr<QzMacAlertWindowController> self(new QzMacAlertWindowController(controller, options));
    if (options.observeNotifications) {
        auto& centre = platform::DistributedNotificationCenter::defaultCenter();
        std::weak_ptr<QzMacAlertWindowController> weak = self;
        // Both notifications go to the same handler, which tells them apart by name. The tokens
        // are kept in the object so the destructor can end the subscriptions.
        for (auto [name, token] : {std::pair{kWZTSetupAssistantDidLaunchNotification, &self->launchObserver_},
                                   std::pair{kWZTSetupAssistantDidTerminateNotification, &self->terminateObserver_}}) {
            *token = centre.addObserver(
                std::string(name), std::nullopt,
                [weak](const platform::DistributedNotification& n) {
                    if (auto me = weak.lock()) me->utilityModeDidChange(n.name);
                },
                platform::DistributedNotificationCenter::Delivery::mainLoop(),
                platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
        }
    }
    return self;
}

QzMacAlertWindowController::QzMacAlertWindowController(QzEventControllerRef controller, Options options)
    : _eventMangementController(std::move(controller)), options_(options) {}

// Ends the subscriptions first, then clears the size observer held by the event controller, which
// may outlive this object. The window goes last and takes its remaining child widgets with it.
QzMacAlertWindowController::~QzMacAlertWindowController() {
    launchObserver_.reset();
    terminateObserver_.reset();
    removeObserversForMessageViewContentModification();
    // The view is the controller's: give it back before the window goes.
    if (view_) view_->setParent(nullptr);
    delete window_.data();
}

// Loads the window on first call. The loading_ flag stops a second load when something called
// during windowDidLoad asks for the window again; that caller gets the window as far as it has
// been built.
QWidget* QzMacAlertWindowController::window() {
    if (!window_ && !loading_) {
        loading_ = true;
        windowDidLoad();
        loading_ = false;
    }
    return window_;
}

QMenu* QzMacAlertWindowController::makeActionMenu() {
    // Parented to the window, so window_ must be set before this runs, and the menu survives if
    // the action button is deleted during loading.
    auto* menu = new QMenu(window_);
    std::weak_ptr<QzMacAlertWindowController> weak = weak_from_this();
    QAction* show = menu->addAction(QString::fromUtf8(kShowInMessageCenterTitle.data(), kShowInMessageCenterTitle.size()));
    // With the menu as context object, the connection ends when the menu is destroyed; the weak
    // pointer covers a controller that has gone first.
    QObject::connect(show, &QAction::triggered, menu, [weak] {
        if (auto me = weak.lock()) me->launchMessageCenter();
    });
    QAction* prefs = menu->addAction(
        QString::fromUtf8(kMessageCenterPreferencesTitle.data(), kMessageCenterPreferencesTitle.size()));
    QObject::connect(prefs, &QAction::triggered, menu, [weak] {
        if (auto me = weak.lock()) me->showMessageCenterPreferencePane();
    });
    return menu;
}

void QzMacAlertWindowController::windowDidLoad() {
    // The window as laid out ("QzMacAlertWindow").
    auto* window = new QzAlertWindowWidget(weak_from_this());
    // Stored before the children are made because makeActionMenu and layoutContent read window_.
    window_ = window;
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    window->setWindowTitle(QStringLiteral("Alert"));
    window->resize(kWindowSize);
    _sourceImageView = new QLabel(window);
    _sourceImageView->setGeometry(8, kMessageViewY, kImageSide, kImageSide);
    _sourceImageView->setAlignment(Qt::AlignCenter);
    _severityImageView = new QLabel(window);
    // Overhangs the device image's lower right corner by 4 pixels: x is 8 + 64 - 32 + 4 = 44, so
    // the badge ends at 76 while the image ends at 72.
    _severityImageView->setGeometry(8 + kImageSide - kSeveritySide + 4, kMessageViewY + kImageSide - kSeveritySide + 4,
                                    kSeveritySide, kSeveritySide);
    alertIconView_ = new QLabel(window);
    alertIconView_->setObjectName("alertIconView");
    actionButton_ = new QzActionButton(window);
    actionButton_->setObjectName("actionButton");
    actionButton_->setMenu(makeActionMenu());
    _eventMessageView = new QWidget(window);
    _eventMessageView->setObjectName("eventMessageView");
    auto* messageLayout = new QVBoxLayout(_eventMessageView);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    _eventMessageView->setGeometry(kMessageViewX, kMessageViewY, kMessageViewSize.width(), kMessageViewSize.height());
    // Gives the message view the size that belongs to the initial window. Step 6 measures growth
    // from it, so this has to come first.
    layoutContent();

    QzEventManagementViewController& c = *_eventMangementController;
    std::shared_ptr<QzEvent> e = c.representedObject();
    // 1. Severity.
    Log::WriteNSStringToLog("windowWillLoad for Event : [%@].", {e ? e->description() : std::string("(null)")});
    // The event controller's own severity wins over the event's. With neither available the value
    // is 0, which shows the information icon.
    std::int64_t severity = c.eventSeverity().value_or(e ? e->severity() : 0);
    Log::WriteNSStringToLog("eventSeverity  [%li]", {severity});
    _severityImageView->setPixmap(imageForSeverity(severity).pixmap(kSeveritySide, kSeveritySide));
    // 2. Device image.
    std::string model = e && e->source() ? e->source()->name() : std::string();
    QImage device = model.empty() ? WZTDeviceImageTool::sharedTool().genericIcon()
                                  : WZTDeviceImageTool::sharedTool().iconForModel(model);
    if (!device.isNull())
        _sourceImageView->setPixmap(QPixmap::fromImage(
            device.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // 3. The controller may show its own icon and button.
    if (c.embedsAlertIcon()) delete alertIconView_.data();
    if (c.embedsActionButton()) delete actionButton_.data();
    // 4. The controller's view.
    QWidget* view = c.view();
    Log::WriteNSStringToLog("[_eventMangementController view] %@", {view ? "view" : "(null)"});
    c.setupView();
    // 5. Title.
    if (e && e->source() && !e->source()->alternateName().empty())
        window->setWindowTitle(QString::fromStdString(e->source()->alternateName()));
    // 6. Size.
    // A controller that does not answer keeps the window as laid out.
    QSize min = c.minFrameSize();
    // An invalid size has a negative width or height, as a default QSize does; 0 by 0 counts as
    // valid.
    if (!min.isValid()) min = _eventMessageView->size();
    // With neither icon nor button left there is no side column, so the window takes exactly the
    // wanted size and the message view fills it.
    if (!alertIconView_ && !actionButton_) {
        window->resize(min);
        _eventMessageView->setGeometry(0, 0, min.width(), min.height());
    } else {
        Log::WriteNSStringToLog("minFrameSize from view Controller [%@].", {sizeString(min)});
        QSize message = _eventMessageView->size();
        // A wanted height below the standard message height keeps the present height, so a short
        // view does not shrink the window vertically. Width has no such floor and may shrink it.
        int h = min.height() < kMessageViewSize.height() ? message.height() : min.height();
        // Changes the window by the difference between wanted and present message size: if the
        // message view is 300 wide and 360 is wanted, the window becomes 60 wider. When the
        // controller gave no size, both differences are zero.
        QSize content = window->size() + QSize(min.width() - message.width(), h - message.height());
        window->resize(content);
        Log::WriteNSStringToLog("Window Frame size  [%@].", {sizeString(content)});
    }
    // Called directly because Qt holds back the resize event of a hidden window until it is shown.
    layoutContent();
    // 7. Embed.
    if (view) {
        view_ = view;
        // Adding the view to the layout reparents it into this window, so the window would delete
        // it; view_ remembers it so that the destructor can detach it first.
        messageLayout->addWidget(view);
    }
    // 8. No way to close an alert that needs the user.
    if (c.eventRequiresUserIntervention()) {
        // Drops the minimize and maximize buttons as well. Changing flags hides a visible window,
        // so this is done before showing. A close that arrives another way is still refused by
        // windowShouldClose.
        window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        Log::WriteNSStringToLog("Close button of the window is hidden");
    }
    // 9.
    localizeWindowContent();
    // Installed last, so a size change during loading does not reach zoomWindow through this
    // observer while the window is unfinished.
    addObserversForMessageViewContentModification();
    Log::WriteNSStringToLog("windowloaded");
}

// Places the children for the current window size, and does nothing until the message view exists.
// If the icon and button are both gone the message view covers the window; otherwise it keeps its
// offset and gives up the margins, with sizes held at zero or above.
void QzMacAlertWindowController::layoutContent() {
    if (!window_ || !_eventMessageView) return;
    const QSize size = window_->size();
    if (!alertIconView_ && !actionButton_) {
        _eventMessageView->setGeometry(0, 0, size.width(), size.height());
        return;
    }
    _eventMessageView->setGeometry(kMessageViewX, kMessageViewY, std::max(0, size.width() - kHorizontalMargin),
                                   std::max(0, size.height() - kVerticalMargin));
    if (alertIconView_)
        alertIconView_->setGeometry(8 + (kImageSide - kIconSide) / 2, kMessageViewY + kImageSide + 6, kIconSide, kIconSide);
    // Centred under the 64-pixel device image, x = 8 + (64 - 40) / 2 = 20, and kept 8 pixels above
    // the bottom edge as the height changes.
    if (actionButton_)
        actionButton_->setGeometry(8 + (kImageSide - kButtonSize.width()) / 2, size.height() - kButtonSize.height() - 8,
                                   kButtonSize.width(), kButtonSize.height());
}

void QzMacAlertWindowController::addObserversForMessageViewContentModification() {
    std::weak_ptr<QzMacAlertWindowController> weak = weak_from_this();
    // The event controller stores this callback while this object holds the event controller, so a
    // strong capture would form a cycle and neither would be freed.
    _eventMangementController->setMinFrameSizeObserver([weak] {
        auto me = weak.lock();
        if (!me || !me->window_) return;
        Log::WriteNSStringToLog("KeyPath [%@] object [%@] change [%@].",
                                {"minFrameSize", "controller", sizeString(me->_eventMangementController->minFrameSize())});
        QSize size = me->_eventMangementController->minFrameSize();
        if (size.isValid()) me->zoomWindow(me->window_, size);
    });
}

void QzMacAlertWindowController::removeObserversForMessageViewContentModification() {
    if (_eventMangementController) _eventMangementController->setMinFrameSizeObserver({});
}

// Adds the margins that layoutContent subtracts, so beside an icon or button the message view ends
// up with the requested size, or taller when kMinimumZoomHeight applies. On a visible window,
// setGeometry leads to a resize event and so to a new layout.
void QzMacAlertWindowController::zoomWindow(QWidget* window, QSize size) {
    if (!window) return;
    QRect frame = window->geometry();
    Log::WriteNSStringToLog("Updating Window Frame Size from [%@].", {sizeString(frame.size())});
    const int height = std::max(kMinimumZoomHeight, size.height() + kVerticalMargin);
    const int width = size.width() + kHorizontalMargin;
    // Qt's y grows downwards: the top edge stays where it is.
    QRect updated(frame.x(), frame.y(), width, height);
    Log::WriteNSStringToLog("Updating Window Frame Size to [%@].", {sizeString(updated.size())});
    window->setGeometry(updated);
}

bool QzMacAlertWindowController::windowShouldClose() {
    Log::WriteNSStringToLog("windowShouldClose delegate called");
    // Asked afresh at each close, so the answer can change after the window was loaded.
    return !_eventMangementController->eventRequiresUserIntervention();
}

void QzMacAlertWindowController::windowWillClose() {
    if (_closedWindow) return;
    Log::WriteNSStringToLog("#windowWillClose: %@", {"window"});
    // Reported once; the theme clears the mark when it shows the window again.
    _closedWindow = true;
    // The delegate may drop this controller: keep it alive for the call.
    auto self = shared_from_this();
    if (_windowCntrlDelegate) _windowCntrlDelegate->windowWillCloseForEvent(_eventMangementController);
}

// Closes from code: hiding sends no close event, so the delegate is not told, and the mark keeps a
// later close event from being reported.
void QzMacAlertWindowController::closeWindow() {
    _closedWindow = true;
    if (window_) window_->hide();
}

void QzMacAlertWindowController::cascade() {
    if (!window()) return;
    // Advances before use and wraps after ten positions: the first window goes to 102, 82, the
    // ninth to 278, 258, and the tenth back to 80, 60.
    cascadeStep = (cascadeStep + 1) % 10;
    window_->move(80 + cascadeStep * 22, 60 + cascadeStep * 22);
}

void QzMacAlertWindowController::showWindow() {
    if (!window()) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Loads the window if needed. The result is null when the event controller embeds its own icon;
// actionButton follows the same pattern.
QWidget* QzMacAlertWindowController::alertIconView() {
    window();
    return alertIconView_;
}

QWidget* QzMacAlertWindowController::actionButton() {
    window();
    return actionButton_;
}

// Looks up each menu title in the main bundle for the current language. If the bundle cannot be
// opened, the titles stay as they are.
void QzMacAlertWindowController::localizeWindowContent() {
    if (!actionButton_ || !actionButton_->menu()) return;
    auto bundle = platform::Bundle::open(QzUtilities::mainBundlePath());
    if (!bundle) return;
    for (QAction* item : actionButton_->menu()->actions()) {
        if (item->isSeparator()) continue;
        // The untranslated title stays with the item, so a second pass finds the same key.
        if (!item->data().isValid()) item->setData(item->text());
        std::string title = item->data().toString().toStdString();
        item->setText(platform::gui::withoutMnemonics(
            QString::fromStdString(bundle->localizedString(title, "Localizable", {QzUtilities::languageCode()}))));
    }
}

void QzMacAlertWindowController::utilityModeDidChange(std::string_view notificationName) {
    if (!actionButton_ || !actionButton_->menu()) return;
    // The launch notification disables the menu items and any other name enables them. Without a
    // loaded window there is no button, and the call returns above.
    const bool enable = notificationName != kWZTSetupAssistantDidLaunchNotification;
    for (QAction* item : actionButton_->menu()->actions()) item->setEnabled(enable);
}

// Does nothing without an event; a failed launch is logged and not passed on to the caller.
void QzMacAlertWindowController::launchMessageCenter() {
    auto self = shared_from_this();  // the bridge's look-up runs the run loop
    auto e = _eventMangementController->representedObject();
    if (!e) return;
    platform::Error error;
    bool shown = QzMessageCenterBridge::showEventInMessageCenter(e->identifier(), &error);
    if (shown) Log::WriteNSStringToLog("Message center launched for event %@", {e->identifier()});
    else Log::WriteNSStringToLog("Message center launch failed, error %li", {error.code()});
}

void QzMacAlertWindowController::showMessageCenterPreferencePane() {
    auto self = shared_from_this();
    auto e = _eventMangementController->representedObject();
    if (!e || !e->source()) return;
    QzMessageCenterBridge::showMessageCenterPrefrence(e->source()->identifier());
}

QzMacAlertWindowFactory QzMacAlertWindowControllerFactory(QzMacAlertWindowController::Options options) {
    // The options are copied into the closure, so every controller made by this factory gets the
    // same ones. A null event controller yields a null result.
    return [options](const QzEventControllerRef& controller) -> std::shared_ptr<QzAlertWindowController> {
        return QzMacAlertWindowController::initWithEventManagementController(controller, options);
    };
}
