// A handler bundle for the tests: one plain alert per event, its text naming the event.
#include <QLabel>
#include <QString>

#include <memory>

#include "alerts/QzAlertHandler.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// Turns an event into a plain text alert. FixtureAlertHandler makes a FixtureAlert for each usable
// event, the alert creates its FixtureController when first asked, and the controller builds its
// label on the first call of view(). Alert and controller share the event, but the text is read
// from it once, so later changes do not show.
class FixtureController final : public QzEventManagementViewController {
public:
    explicit FixtureController(std::shared_ptr<QzEvent> event) : event_(std::move(event)) {}
    // The label is created without a parent and belongs to the controller. If view() was never
    // called this deletes null, which does nothing.
    ~FixtureController() override { delete label_; }
    std::shared_ptr<QzEvent> representedObject() const override { return event_; }
    QWidget* view() override {
        if (!label_) {
            QString colours;
            // Without an array under this key the colour line stays empty. K and C give "K C ",
            // trimmed to "K C".
            if (const platform::Array* a = event_->valueForKey(QzDeviceMonitoringSupplyColorNameKey).array())
                for (const auto& c : *a) colours += QString::fromStdString(c.stringOr()) + " ";
            label_ = new QLabel(QString("%1\n%2\n%3")
                                    .arg(QString::fromStdString(event_->classID()), colours.trimmed(),
                                         QString::fromStdString(event_->identifier())));
            label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // The same size as minFrameSize() returns; change both together.
            label_->setMinimumSize(320, 80);
        }
        return label_;
    }
    // The window is sized to this: 411 x 155.
    QSize minFrameSize() const override { return {320, 80}; }
    QzEventManagementViewControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(QzEventManagementViewControllerDelegate* d) override { delegate_ = d; }

private:
    std::shared_ptr<QzEvent> event_;
    QzEventManagementViewControllerDelegate* delegate_ = nullptr;
    QLabel* label_ = nullptr;
};

class FixtureAlert final : public QzBezelEvent {
public:
    explicit FixtureAlert(std::shared_ptr<QzEvent> event) : event_(std::move(event)) {}
    std::shared_ptr<QzEvent> representedEvent() const override { return event_; }
    bool suportsAutoDisposal() const override { return true; }
    std::shared_ptr<QzEventManagementViewController> bezelControllerForThemeWithID(
        std::string_view, QzEventManagementViewControllerDelegate* d) override {
        // Later calls return the first controller and ignore their own delegate.
        if (!controller_) {
            controller_ = std::make_shared<FixtureController>(event_);
            controller_->setDelegate(d);
        }
        return controller_;
    }

private:
    std::shared_ptr<QzEvent> event_;
    std::shared_ptr<FixtureController> controller_;
};

class FixtureAlertHandler final : public QzBezelEventProvider {
public:
    std::shared_ptr<QzBezelEvent> bezelEventFromQzEvent(const std::shared_ptr<QzEvent>& event) override {
        // Without an event or a class ID there is no alert.
        if (!event || event->classID().empty()) return nullptr;
        return std::make_shared<FixtureAlert>(event);
    }
};

}  // namespace

PLATFORM_REGISTER_CLASS(FixtureAlertHandler, "", "QzBezelEventProvider");
