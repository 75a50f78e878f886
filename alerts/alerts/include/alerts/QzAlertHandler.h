// The alert-handler plug-in contract: what the alerts program asks of a handler's principal
// object, its alert objects and their per-event view controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QSize>

#include "platform/foundation/Object.h"

class QWidget;
class QzEvent;
class QzEventManagementViewController;

// The snoozed event record's keys (one dictionary per snoozed alert, in an array under the
// device's serial number in the alerts program's preference domain).
inline constexpr std::string_view kQzAlertSnoozedEventIdentifier = "QzAlertSnoozedEventIdentifier";
inline constexpr std::string_view kQzAlertSnoozedEventClassID = "QzAlertSnoozedEventClassID";
inline constexpr std::string_view kQzAlertSnoozedEventSupplyColor = "QzAlertSnoozedEventSupplyColor";
inline constexpr std::string_view kQzAlertSupplyPartNumber = "QzAlertSupplyPartNumber";
inline constexpr std::string_view kQzAlertSupplySelectabilityNumber = "QzAlertSupplySelectabilityNumber";

// The interface names a handler's principal class registers with.
inline constexpr std::string_view kQzBezelEventProviderInterface = "QzBezelEventProvider";

// The host of a per-event controller (the theme controller). The controller keeps it as a
// plain pointer; the host outlives every controller it hosts, or clears itself with setDelegate.
class QzEventManagementViewControllerDelegate {
public:
    virtual ~QzEventManagementViewControllerDelegate() = default;
    virtual void renewAlert(QzEventManagementViewController& controller) = 0;
    virtual void snoozeAlert(QzEventManagementViewController&) {}
    virtual void closeAlert(QzEventManagementViewController&) {}
    virtual void awakeSnoozedAlert(QzEventManagementViewController&) {}
    // The utility's launch URL for the controller's device and action, or nothing; the
    // controller opens it.
    virtual std::optional<std::string> launchUtilityURLForDeviceAlertViewController(
        QzEventManagementViewController& controller, std::string_view action) = 0;
    virtual bool launchOrderSuppliesPageForDeviceAlertViewController(QzEventManagementViewController& controller) = 0;
    virtual QWidget* alertIconViewForDeviceAlertViewController(QzEventManagementViewController&) { return nullptr; }
    virtual QWidget* actionButtonForDeviceAlertViewController(QzEventManagementViewController&) { return nullptr; }
};

// One alert's view controller. Main thread only.
class QzEventManagementViewController {
public:
    virtual ~QzEventManagementViewController() = default;
    // The event the controller stands for.
    virtual std::shared_ptr<QzEvent> representedObject() const = 0;
    // The content the window embeds; owned by the controller (the window gives it back).
    virtual QWidget* view() = 0;
    virtual QSize minFrameSize() const { return {}; }
    virtual QzEventManagementViewControllerDelegate* delegate() const = 0;
    virtual void setDelegate(QzEventManagementViewControllerDelegate* delegate) = 0;
    virtual bool eventRequiresUserIntervention() const { return false; }
    virtual void startObservingForEvents() {}
    // Optional: nothing means "not answered" (the event's severity holds).
    virtual std::optional<std::int64_t> eventSeverity() const { return std::nullopt; }
    virtual bool embedsAlertIcon() const { return false; }
    virtual bool embedsActionButton() const { return false; }
    virtual void setupView() {}

    // Observation of minFrameSize (the alert window follows it): the window sets one observer,
    // an empty one stops. A controller whose minimum size changes calls minFrameSizeDidChange
    // on the main thread afterwards.
    void setMinFrameSizeObserver(std::function<void()> observer) { minFrameSizeObserver_ = std::move(observer); }

protected:
    void minFrameSizeDidChange() const {
        // A copy: the observer may replace itself.
        if (auto observer = minFrameSizeObserver_) observer();
    }

private:
    std::function<void()> minFrameSizeObserver_;
};

// One shown event's alert object.
class QzBezelEvent {
public:
    virtual ~QzBezelEvent() = default;
    virtual std::shared_ptr<QzEvent> representedEvent() const = 0;
    // NO: shown even where the device's settings would not, and never dismissed automatically.
    virtual bool suportsAutoDisposal() const = 0;
    // The same controller (or an equal one) for every call on the same alert object.
    virtual std::shared_ptr<QzEventManagementViewController> bezelControllerForThemeWithID(
        std::string_view themeID, QzEventManagementViewControllerDelegate* delegate) = 0;
    // Optional: nothing means "not answered"; true: the class is snoozed for its device.
    virtual std::optional<bool> shouldDisplayAlertForSnoozedEventClass() const { return std::nullopt; }
};

// The principal object of an "AlertHandler" bundle, registered in platform::ClassRegistry
// under the bundle's principal class name with the interface "QzBezelEventProvider".
class QzBezelEventProvider : public platform::Object {
public:
    virtual std::shared_ptr<QzBezelEvent> bezelEventFromQzEvent(const std::shared_ptr<QzEvent>& event) = 0;
    // YES while the handler keeps alerts of its own waiting; the program then stays.
    virtual bool hasQueuedAlerts() const { return false; }
};
