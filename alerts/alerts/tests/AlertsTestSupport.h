// Alert objects, controllers, settings and windows of the alerts program's tests.
#pragma once

#include <QLabel>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/QzAlertController.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"

namespace alerts_test {

// An empty serial leaves the event without a source, which is how a test gets an alert that
// belongs to no device. Empty colours leave the colour key unset rather than set to an empty
// array.
inline std::shared_ptr<QzEvent> makeEvent(const std::string& id, const std::string& classID, std::int64_t severity,
                                          const std::string& serial = "SN1", const std::string& model = "QX90",
                                          const std::vector<std::string>& colours = {}) {
    auto event = std::make_shared<QzEvent>(id);
    event->setClassID(classID);
    event->setSeverity(severity);
    event->setHandler("TestHandler");
    if (!serial.empty()) {
        auto source = std::make_shared<QzEventSource>();
        source->setIdentifier(serial);
        source->setName(model);
        source->setAlternateName(model + " (" + serial + ")");
        event->setSource(source);
    }
    if (!colours.empty()) {
        platform::Array a;
        for (const auto& c : colours) a.push_back(platform::Value(c));
        event->setValue(platform::Value(a), QzDeviceMonitoringSupplyColorNameKey);
    }
    return event;
}

// Stands in for an alert's view controller. Tests set its public fields to steer the manager's
// decisions and read them back to see what it was asked to do. The event must not be null, since
// view() reads its identifier.
class TestController final : public QzEventManagementViewController {
public:
    explicit TestController(std::shared_ptr<QzEvent> event) : event_(std::move(event)) {}
    // The label is made without a parent, so the controller deletes it. The pointer is still null
    // if view() was never called, and deleting null does nothing.
    ~TestController() override { delete view_; }
    std::shared_ptr<QzEvent> representedObject() const override { return event_; }
    QWidget* view() override {
        // Built on first use, so tests that never ask for the view create no widget. Later calls
        // return the same one.
        if (!view_) {
            view_ = new QLabel(QString::fromStdString("Alert " + event_->identifier()));
            static_cast<QLabel*>(view_)->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            view_->setMinimumSize(360, 90);
        }
        return view_;
    }
    QzEventManagementViewControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(QzEventManagementViewControllerDelegate* d) override { delegate_ = d; }
    bool eventRequiresUserIntervention() const override { return intervention; }
    void startObservingForEvents() override { ++observing; }
    std::optional<std::int64_t> eventSeverity() const override { return severity; }

    // Set by a test to mark an alert that needs the user; the resolve test expects such an alert
    // to stay open.
    bool intervention = false;
    // Counts the calls, so a test can tell one start from none or from several.
    int observing = 0;
    // While unset, the event's own severity decides. A value here takes its place in the display
    // rule.
    std::optional<std::int64_t> severity;

private:
    std::shared_ptr<QzEvent> event_;
    QzEventManagementViewControllerDelegate* delegate_ = nullptr;
    QWidget* view_ = nullptr;
};

// An alert with one controller, made on demand. autoDisposal says whether it may be dismissed
// automatically; the manager shows an alert that may not be, even when the device's settings would
// turn it away.
class TestAlert final : public QzBezelEvent {
public:
    explicit TestAlert(std::shared_ptr<QzEvent> event, bool autoDisposal = true)
        : event_(std::move(event)), autoDisposal_(autoDisposal) {}
    std::shared_ptr<QzEvent> representedEvent() const override { return event_; }
    bool suportsAutoDisposal() const override { return autoDisposal_; }
    QzEventControllerRef bezelControllerForThemeWithID(std::string_view, QzEventManagementViewControllerDelegate* d) override {
        // The delegate is taken from the first call alone. Later calls return the same controller
        // and ignore their arguments, so what a test sets on it stays in force.
        if (!controller) {
            controller = std::make_shared<TestController>(event_);
            controller->setDelegate(d);
        }
        return controller;
    }
    // Null until a controller is first asked for, so a test has to display the alert or request
    // the controller before it touches this.
    std::shared_ptr<TestController> controller;

private:
    std::shared_ptr<QzEvent> event_;
    bool autoDisposal_;
};

// Settings as the device would have them; unset means the monitor link's defaults.
class TestSettings final : public DMMDeviceMonitorSettingsProxy {
public:
    // Off by default: a test that expects the display rule to let an alert through must turn this
    // on. The getters read the fields at each call, so a change made between two steps takes
    // effect at once.
    bool displays = false;
    std::string displayCategory = "all";
    bool autodismisses = false;
    // Under this default the dismissal test lets severity 0 close by itself and keeps 1, 2 and 3
    // open.
    std::string autodismissCategory = "information";
    // In seconds, before any scaling by a test clock.
    double interval = 5;
    bool faxes = true;
    bool displaysAlerts() override { return displays; }
    std::string alertCategoryToDisplay() override { return displayCategory; }
    bool autodismissesAlerts() override { return autodismisses; }
    std::string alertCategoryToAutodismiss() override { return autodismissCategory; }
    double autodismissalTimeInterval() override { return interval; }
    bool notifiesOfArchivedFaxes() override { return faxes; }
};

// A theme controller that records what the manager asks of it.
class RecordingTheme final : public QzAlertController, public QzEventManagementViewControllerDelegate {
public:
    void addEvent(const QzEventControllerRef& c) override {
        // The first list is a history that keeps growing, the second is what is on screen now.
        // Tests count displays in added and look for open alerts in shown.
        added.push_back(c);
        shown.push_back(c);
    }
    void removeEvent(const QzEventControllerRef& c) override {
        removed.push_back(c);
        // Compares shared pointers, so exactly this controller goes, not another one for an equal
        // event.
        std::erase(shown, c);
    }
    std::vector<QzEventControllerRef> eventControllersForEventWithClassID(std::string_view classID,
                                                                         std::string_view serial) override {
        std::vector<QzEventControllerRef> found;
        for (const auto& c : shown) {
            auto e = c->representedObject();
            // An event without a source matches no serial, not even an empty one.
            if (e->classID() == classID && e->source() && e->source()->identifier() == serial) found.push_back(c);
        }
        return found;
    }
    // Goes by the event object, not its identifier: two events that are both called "E1" count as
    // different.
    bool isAlertDisplayedForEvent(const std::shared_ptr<QzEvent>& event) const override {
        for (const auto& c : shown)
            if (c->representedObject() == event) return true;
        return false;
    }
    std::string themeID() const override { return std::string(kQzMacAlertThemeID); }
    QzAlertControllerDelegate* delegate() const override { return delegate_; }
    void setDelegate(QzAlertControllerDelegate* d) override { delegate_ = d; }
    void addSnoozedEvent(const QzEventControllerRef& c, const std::shared_ptr<QzBezelEvent>&) override { snoozed.push_back(c); }
    void showEventFromMessageCenter(const QzEventControllerRef& c) override { forced.push_back(c); }
    bool hasSnoozedEvent() const override { return !snoozed.empty(); }
    // Snoozed alerts are left to hasSnoozedEvent, so a test can check that either answer keeps the
    // program running.
    bool hasDisplayedAlerts() const override { return !shown.empty() || !forced.empty(); }
    void removeEventsWithIdentifier(std::string_view id) override {
        removedIDs.emplace_back(id);
        // Takes the alerts off the screen without adding them to removed. A test that follows this
        // path looks at removedIDs or shown.
        std::erase_if(shown, [&](const QzEventControllerRef& c) { return c->representedObject()->identifier() == id; });
    }
    std::vector<std::string> removedIDs;

    void renewAlert(QzEventManagementViewController&) override {}
    std::optional<std::string> launchUtilityURLForDeviceAlertViewController(QzEventManagementViewController&,
                                                                            std::string_view) override {
        return std::nullopt;
    }
    bool launchOrderSuppliesPageForDeviceAlertViewController(QzEventManagementViewController&) override { return false; }

    // These hold shared references, so a test can still examine a controller after its alert has
    // closed.
    std::vector<QzEventControllerRef> added, removed, shown, snoozed, forced;

private:
    QzAlertControllerDelegate* delegate_ = nullptr;
};

}  // namespace alerts_test
