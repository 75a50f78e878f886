// The alert handler of one event plug-in: its alert objects stand for the plug-in's decorated
// events, and each alert's controller embeds the plug-in's own view.
//
// Compiled once per handler with:
//   ORVANE_ALERT_HANDLER_PRINCIPAL   the principal class name its Info.plist names
//   ORVANE_ALERT_HANDLER_AUTO_DISPOSAL  1 when its alerts may be dismissed automatically
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts/QzAlertController.h"
#include "alerts/QzAlertHandler.h"
#include "alerts/QzEventManagerFactory.h"
#include "event-plugins/QzEventPluginContract.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/DispatchQueue.h"

#ifndef ORVANE_ALERT_HANDLER_PRINCIPAL
#error "ORVANE_ALERT_HANDLER_PRINCIPAL names the bundle's principal class"
#endif
#ifndef ORVANE_ALERT_HANDLER_AUTO_DISPOSAL
#error "ORVANE_ALERT_HANDLER_AUTO_DISPOSAL is 0 or 1"
#endif

namespace {

class Alert;

// The manager, as the theme controller's delegate.
QzAlertControllerDelegate* alertManager() {
    auto theme = QzEventAlertControllerFactory::alertWindowControllerForThemeID(kQzMacAlertThemeID);
    return theme ? theme->delegate() : nullptr;
}

// What the provider and its alerts share: the one alert alive and the events waiting for it
// to go. Main thread only.
struct HandlerState {
    std::weak_ptr<HandlerState> weakSelf;
    std::weak_ptr<Alert> alive;
    std::deque<std::string> queued;  // event identifiers, in arrival order, no duplicates
    bool showingNext = false;        // a pass over the queue is scheduled or running

    void enqueue(const std::string& eventID) {
        if (std::find(queued.begin(), queued.end(), eventID) == queued.end()) queued.push_back(eventID);
    }
    void alertReleased();
    void showNext();
};

// One alert's controller: the kit's controllers are one per plug-in, so each alert gets its
// own that embeds the kit's view.
class Wrapper final : public QzEventManagementViewController,
                      public WZTDeviceAlertViewControllerDelegate,
                      public std::enable_shared_from_this<Wrapper> {
public:
    Wrapper(std::shared_ptr<Alert> alert, QzEventManagementViewControllerDelegate* host)
        : alert_(std::move(alert)), host_(host) {}
    ~Wrapper() override;

    std::shared_ptr<QzEvent> representedObject() const override;
    QWidget* view() override;
    QSize minFrameSize() const override { return minFrameSize_; }
    QzEventManagementViewControllerDelegate* delegate() const override { return host_; }
    void setDelegate(QzEventManagementViewControllerDelegate* delegate) override { host_ = delegate; }
    bool eventRequiresUserIntervention() const override { return false; }
    std::optional<std::int64_t> eventSeverity() const override;
    bool embedsAlertIcon() const override { return false; }
    bool embedsActionButton() const override { return false; }
    void setupView() override;

    // WZTDeviceAlertViewControllerDelegate: the kit's controller asks its host through us.
    std::optional<std::string> launchUtilityURLForDeviceAlertViewController(WZTDeviceAlertViewController&,
                                                                            std::string_view action) override {
        return host_ ? host_->launchUtilityURLForDeviceAlertViewController(*this, action) : std::nullopt;
    }
    bool launchOrderSuppliesPageForDeviceAlertViewController(WZTDeviceAlertViewController&) override {
        return host_ && host_->launchOrderSuppliesPageForDeviceAlertViewController(*this);
    }
    // A late close of an earlier alert of the plug-in (its views close 0.5 s after an answer)
    // leaves this one open.
    void closeACfEventWithID(WZTDeviceAlertViewController&, const std::string& eventID) override {
        if (!host_ || !representedObject() || eventID != representedObject()->identifier()) return;
        auto self = shared_from_this();  // the close may drop the window's hold on us
        host_->closeAlert(*this);
    }

private:
    void embed();
    void kitMinFrameSizeChanged(QSizeF size);
    QSize filled(QSizeF size) const;
    void releaseKit();

    std::shared_ptr<Alert> alert_;  // the wrapper holds its alert
    QzEventManagementViewControllerDelegate* host_;
    std::shared_ptr<WZTDeviceAlertViewController> kit_;
    QPointer<QWidget> container_;
    QPointer<QWidget> embedded_;
    int sizeToken_ = 0;
    QSize minFrameSize_;
};

class Alert final : public QzBezelEvent, public std::enable_shared_from_this<Alert> {
public:
    Alert(std::shared_ptr<QzEvent> event, std::shared_ptr<QzDecoratedEvent> decorated, std::shared_ptr<HandlerState> state)
        : event_(std::move(event)), decorated_(std::move(decorated)), state_(std::move(state)) {}
    ~Alert() override {
        if (auto state = state_.lock()) state->alertReleased();
    }

    std::shared_ptr<QzEvent> representedEvent() const override { return event_; }
    bool suportsAutoDisposal() const override { return ORVANE_ALERT_HANDLER_AUTO_DISPOSAL != 0; }
    std::shared_ptr<QzEventManagementViewController> bezelControllerForThemeWithID(
        std::string_view, QzEventManagementViewControllerDelegate* delegate) override {
        auto wrapper = wrapper_.lock();
        if (!wrapper) {
            wrapper = std::make_shared<Wrapper>(shared_from_this(), delegate);
            wrapper_ = wrapper;
        }
        return wrapper;
    }
    // No snoozing: nothing is ever snoozed for a device.
    std::optional<bool> shouldDisplayAlertForSnoozedEventClass() const override { return false; }

    const std::shared_ptr<QzDecoratedEvent>& decorated() const { return decorated_; }

private:
    std::shared_ptr<QzEvent> event_;
    std::shared_ptr<QzDecoratedEvent> decorated_;
    std::weak_ptr<HandlerState> state_;
    std::weak_ptr<Wrapper> wrapper_;
};

Wrapper::~Wrapper() {
    releaseKit();
    delete container_.data();
}

void Wrapper::releaseKit() {
    if (!kit_) return;
    if (sizeToken_) kit_->removeMinFrameSizeObserver(sizeToken_);
    sizeToken_ = 0;
    if (kit_->respondsTo().delegate && kit_->delegate() == this) kit_->setDelegate(nullptr);
    // The view is the kit's: give it back before our container goes.
    if (embedded_) {
        embedded_->hide();
        embedded_->setParent(nullptr);
    }
    embedded_ = nullptr;
}

// The represented object is the alert's event, the same object as its representedEvent: the
// program compares controllers and events by it.
std::shared_ptr<QzEvent> Wrapper::representedObject() const { return alert_->representedEvent(); }

std::optional<std::int64_t> Wrapper::eventSeverity() const {
    if (const auto& decorated = alert_->decorated()) return decorated->eventSeverity();
    return std::nullopt;
}

QWidget* Wrapper::view() {
    if (!container_) {
        container_ = new QWidget;
        container_->setObjectName(QStringLiteral("QzAlertHandlerView"));
        auto* layout = new QVBoxLayout(container_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    return container_;
}

void Wrapper::setupView() {
    if (kit_) return;
    view();
    // Showing the event marks it read.
    kit_ = alert_->decorated() ? alert_->decorated()->eventViewController() : nullptr;
    if (!kit_) return;
    const auto answers = kit_->respondsTo();
    if (answers.delegate) kit_->setDelegate(this);
    if (answers.minFrameSize) {
        const std::weak_ptr<Wrapper> weak = weak_from_this();
        sizeToken_ = kit_->addMinFrameSizeObserver([weak](QSizeF size) {
            if (auto self = weak.lock()) self->kitMinFrameSizeChanged(size);
        });
    }
    embed();
    if (answers.viewWasEmbedded) kit_->viewWasEmbedded();
    // What the alert shows, for the log: the event's title and the view's text lines.
    std::string lines;
    if (embedded_)
        for (const QLabel* label : embedded_->findChildren<QLabel*>())
            if (!label->text().isEmpty()) lines += (lines.empty() ? "" : " | ") + label->text().simplified().toStdString();
    QzAlerts_ActivityLogger::WriteNSStringToLog(
        "Alert handler shows [%@] [%@]: %@",
        {representedObject() ? representedObject()->identifier() : std::string(), alert_->decorated()->title(), lines});
}

void Wrapper::embed() {
    if (!kit_ || !container_) return;
    QWidget* view = kit_->view();
    if (!view || view == embedded_) return;
    embedded_ = view;
    container_->layout()->addWidget(view);
    view->show();
    // The kit makes a new view per event (the old one deleted): embed the new one then.
    const std::weak_ptr<Wrapper> weak = weak_from_this();
    QObject::connect(view, &QObject::destroyed, container_, [weak] {
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->embed();
        });
    });
    const QSize before = minFrameSize_;
    minFrameSize_ = filled(kit_->respondsTo().minFrameSize ? kit_->minFrameSize() : QSizeF());
    if (before.isValid() && before != minFrameSize_) minFrameSizeDidChange();
}

// The kit's minimum size, a side it leaves at 0 (the out-of-paper view's width) or does not
// answer taken from its view, so the window keeps a usable size.
QSize Wrapper::filled(QSizeF size) const {
    const QSize view = embedded_ ? embedded_->size() : QSize();
    const QSize whole = size.toSize();
    return {whole.width() > 0 ? whole.width() : view.width(), whole.height() > 0 ? whole.height() : view.height()};
}

void Wrapper::kitMinFrameSizeChanged(QSizeF size) {
    if (kit_ && kit_->view() != embedded_) embed();
    const QSize whole = filled(size);
    if (whole == minFrameSize_) return;
    minFrameSize_ = whole;
    minFrameSizeDidChange();
}

void HandlerState::alertReleased() {
    if (queued.empty() || showingNext) return;
    showingNext = true;
    platform::DispatchQueue::main()->async([weak = weakSelf] {
        if (auto state = weak.lock()) state->showNext();
    });
}

// The next waiting event that is still stored and unsolved, shown as a renewal is: a new
// alert object, then the display policy. An alert turned away at once is released inside
// that call, so the pass goes on; nothing left to show: the end check.
void HandlerState::showNext() {
    auto* manager = alertManager();
    while (!queued.empty() && !alive.lock()) {
        const std::string eventID = queued.front();
        queued.pop_front();
        std::shared_ptr<QzEvent> stored(eventWithEventID(eventID));
        if (!stored || stored->status().location == stored->status().length || !manager) continue;
        manager->showAlertForQzEvent(stored);
    }
    showingNext = false;
    if (!alive.lock() && manager) manager->terminateApplicationIfNeeded();
}

class Provider final : public QzBezelEventProvider {
public:
    Provider() { state_->weakSelf = state_; }

    std::shared_ptr<QzBezelEvent> bezelEventFromQzEvent(const std::shared_ptr<QzEvent>& event) override {
        if (!event) return nullptr;
        // No decorated event, no alert.
        auto decorated = QzEventManagerFactory::sharedEventManager().decoratedEventFromQzEvent(event);
        if (!decorated) return nullptr;
        if (auto shown = state_->alive.lock()) {
            // One alert of the plug-in at a time; another event waits for it.
            if (shown->representedEvent()->identifier() != event->identifier()) state_->enqueue(event->identifier());
            return nullptr;
        }
        std::erase(state_->queued, event->identifier());
        auto alert = std::make_shared<Alert>(event, std::move(decorated), state_);
        state_->alive = alert;
        return alert;
    }
    bool hasQueuedAlerts() const override { return !state_->queued.empty() || state_->showingNext; }

private:
    std::shared_ptr<HandlerState> state_ = std::make_shared<HandlerState>();
};

const platform::ClassRegistration kPrincipal{platform::ClassDescription{
    ORVANE_ALERT_HANDLER_PRINCIPAL, "", {std::string(kQzBezelEventProviderInterface)},
    [] { return std::static_pointer_cast<platform::Object>(std::make_shared<Provider>()); }}};

}  // namespace
