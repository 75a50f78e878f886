// The root of the cartridge-verification views.
#include "ACfRootViewController.h"

#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "QzACfEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"

// Shows a cartridge event as a title, a supply line and a child view chosen by the event's status.
// An event set before the widgets exist is kept and shown by makeView. Afterwards
// setRepresentedObject finds or creates the acknowledgement cached under the event's identifier,
// asks the factory for a child controller and swaps the views. A store notification for the shown
// event reloads it and takes the same path again. Requests from the child to close the event or
// open the supply page go on to the host.
std::shared_ptr<ACfRootViewController> ACfRootViewController::create(std::shared_ptr<platform::Bundle> bundle) {
    auto root = std::shared_ptr<ACfRootViewController>(new ACfRootViewController(std::move(bundle)));
    // Registration needs weak_from_this, which stays empty until a shared_ptr owns the object, so
    // it cannot move into the constructor.
    root->registerWithCorvidForEventsGettingEdited();
    return root;
}

ACfRootViewController::ACfRootViewController(std::shared_ptr<platform::Bundle> bundle) : bundle_(std::move(bundle)) {}

// A child view placed in the container has a parent, so its controller leaves it alone and
// deleting view_ removes it. When view_ itself has a parent, that parent deletes it.
ACfRootViewController::~ACfRootViewController() {
    current_.reset();
    if (view_ && !view_->parent()) delete view_.data();
}

void ACfRootViewController::registerWithCorvidForEventsGettingEdited() {
    // The handler holds a weak pointer, so the observers stored in this object do not keep it
    // alive in a cycle.
    const std::weak_ptr<ACfRootViewController> weakSelf = weak_from_this();
    auto handler = [weakSelf](const platform::Notification& n) {
        if (auto self = weakSelf.lock()) self->eventStoreEdited(n);
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    changed_ = center.addObserver(QzEventStoreChangedNotification, static_cast<const void*>(nullptr), handler);
    changedExternally_ = center.addObserver(QzEventStoreChangedExternallyNotification, static_cast<const void*>(nullptr), handler);
}

std::string ACfRootViewController::localized(std::string_view key) const {
    if (key.empty()) return {};
    return bundle_ ? bundle_->localizedString(key, "QzCartridgeVerification") : std::string(key);
}

QWidget* ACfRootViewController::view() {
    if (!view_) makeView();
    return view_;
}

void ACfRootViewController::makeView() {
    view_ = new QWidget;
    view_->setObjectName("ACfRootView");
    auto* layout = new QVBoxLayout(view_);
    viewTitle_ = new QLabel(view_);
    viewTitle_->setObjectName("viewTitle");
    QFont bold = viewTitle_->font();
    bold.setBold(true);
    viewTitle_->setFont(bold);
    layout->addWidget(viewTitle_);
    supplyColor_ = new QTextEdit(view_);
    supplyColor_->setObjectName("supplyColor");
    supplyColor_->setReadOnly(true);
    supplyColor_->setFrameShape(QFrame::NoFrame);
    supplyColor_->setFixedHeight(24);
    layout->addWidget(supplyColor_);
    acfContainerView_ = new QWidget(view_);
    acfContainerView_->setObjectName("acfContainerView");
    containerLayout_ = new QVBoxLayout(acfContainerView_);
    containerLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(acfContainerView_, 1);
    // An event given before the view existed is shown now.
    if (event_) setRepresentedObject(event_);
}

std::shared_ptr<QzACfStateAcknowledgement> ACfRootViewController::acknowledgementForEventID(const std::string& id) const {
    auto it = acfStatusAcknowlegementCache_.find(id);
    return it == acfStatusAcknowlegementCache_.end() ? nullptr : it->second;
}

void ACfRootViewController::setRepresentedObject(std::shared_ptr<QzEvent> event) {
    if (!event) return;
    // A second event given before the view exists replaces the first.
    if (!view_) {
        event_ = std::move(event);
        return;  // built once the view exists
    }
    // A new identifier inserts a null entry, which is filled through this reference. A known one
    // keeps its acknowledgement and is pointed at the new event object.
    auto& ack = acfStatusAcknowlegementCache_[event->identifier()];
    if (ack)
        ack->setAcfEvent(event);
    else
        ack = QzACfStateAcknowledgement::create(event);
    auto next = acfViewControllerForACfEvent(event, ack, bundle_);
    // Without a parent the old view is deleted by its own controller, once current_ lets go of the
    // last reference.
    if (current_ && current_->view()) {
        current_->view()->hide();
        current_->view()->setParent(nullptr);
    }
    current_ = next;
    if (!current_) return;  // title and description stay as they were
    current_->setDelegate(std::weak_ptr<ACfViewControllerDelegate>(shared_from_this()));
    // Must precede supplyInfo, which reads event_. When no view fits the status, the earlier event
    // stays the represented one.
    event_ = std::move(event);
    viewTitle_->setText(QString::fromStdString(current_->title()));
    const int h0 = supplyColor_->height();
    QFont font = supplyColor_->font();
    font.setPointSize(11);
    supplyColor_->setFont(font);
    supplyColor_->setPlainText(QString::fromStdString(supplyInfo()));
    const int h1 = static_cast<int>(supplyColor_->document()->size().height()) + 4;
    supplyColor_->setFixedHeight(h1);
    (void)h0;
    QWidget* sub = current_->view();
    containerLayout_->addWidget(sub);
    sub->show();
    const QSize min = current_->minFrameSize();
    const QSize max = current_->maxFrameSize();
    // With a size hint of 200, a least height of 180 and h1 of 24, the height is 200 + 11 + 24 +
    // 53 = 288.
    minFrameSize_ = QSize(min.width(), std::max(sub->sizeHint().height(), min.height()) + 11 + h1 + 53);
    // The sum is capped at Qt's widget limit, so an unlimited child height stays unlimited.
    maxFrameSize_ = QSize(max.width(), max.height() >= QWIDGETSIZE_MAX - h1 - 53 ? QWIDGETSIZE_MAX : max.height() + h1 + 53);
}

void ACfRootViewController::eventStoreEdited(const platform::Notification& notification) {
    if (!event_) return;
    const platform::Value* id = notification.userInfo.find(QzEventStoreChangedEventIDKey);
    const platform::Value* mask = notification.userInfo.find(QzEventStoreChangeKey);
    // The mask is tested by bit: 6 passes, 5 does not. A notification lacking either value is
    // ignored.
    if (!id || !mask || id->stringOr() != event_->identifier() || !(mask->toInt() & 2)) return;
    auto stored = eventWithEventID(event_->identifier());
    if (stored) setRepresentedObject(std::shared_ptr<QzEvent>(std::move(stored)));
}

// Color names are joined without a separator. Cyan with selectability 1 and part X5 gives "Cyan: 1
// (X5)", with the part alone "Cyan: X5", and with neither "Cyan".
std::string ACfRootViewController::supplyInfo() const {
    if (!event_) return {};
    std::string info;
    for (const auto& color : supplyColors(*event_)) info += localized(color);
    const platform::Value* selectability = event_->additionalInfo().find(QzDeviceMonitoringSupplySelectabilityNumberKey);
    const platform::Value* part = event_->additionalInfo().find(QzDeviceMonitoringSupplyPartNumberKey);
    auto text = [](const platform::Value* v) {
        if (!v) return std::string();
        // An integer 0 becomes "0" and so counts as present.
        if (v->isInteger()) return std::to_string(v->toInt());
        return v->stringOr();
    };
    const std::string s = text(selectability), p = text(part);
    if (!s.empty() && !p.empty())
        info += ": " + s + " (" + p + ")";
    else if (!s.empty() || !p.empty())
        info += ": " + (s.empty() ? p : s);
    return info;
}

QString ACfRootViewController::viewTitle() const { return viewTitle_ ? viewTitle_->text() : QString(); }
QString ACfRootViewController::supplyColorText() const { return supplyColor_ ? supplyColor_->toPlainText() : QString(); }

void ACfRootViewController::closeACfEventWithID(const std::string& eventID) {
    if (auto host = host_.lock()) host->closeACfEventWithID(eventID);
}

// False when no host is set or it has gone.
bool ACfRootViewController::launchBrevoSupplyURL() {
    auto host = host_.lock();
    return host && host->launchBrevoSupplyURL();
}
