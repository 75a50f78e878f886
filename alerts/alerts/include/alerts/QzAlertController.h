// The protocols between the alert manager, the theme controller and the alert windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/QzAlertHandler.h"

class QzAlertControllerDelegate;
class QzAlertWindowControllerDelegate;

inline constexpr std::string_view kQzMacAlertThemeID = "Theme_macAlert";

using QzEventControllerRef = std::shared_ptr<QzEventManagementViewController>;

// What the alert manager calls on its theme controller. The defaults add and remove nothing,
// hold no controllers and show nothing.
class QzAlertController {
public:
    virtual ~QzAlertController() = default;
    virtual void addEvent(const QzEventControllerRef&) {}
    virtual void removeEvent(const QzEventControllerRef&) {}
    virtual void removeSnoozedEvent(const QzEventControllerRef&) {}
    virtual std::vector<QzEventControllerRef> eventControllersForEventWithClassID(std::string_view,
                                                                                  std::string_view) {
        return {};
    }
    virtual bool isAlertDisplayedForEvent(const std::shared_ptr<QzEvent>&) const { return false; }
    virtual std::string themeID() const { return {}; }
    virtual QzAlertControllerDelegate* delegate() const { return nullptr; }
    virtual void setDelegate(QzAlertControllerDelegate*) {}
    // The woken snooze's alert object goes with its controller.
    virtual void addSnoozedEvent(const QzEventControllerRef&, const std::shared_ptr<QzBezelEvent>&) {}
    virtual void showEventFromMessageCenter(const QzEventControllerRef&) {}
    virtual bool hasSnoozedEvent() const { return false; }
    virtual bool hasDisplayedAlerts() const { return false; }
    virtual bool isSnoozedAlertDisplayed() const { return false; }
    // Closes, unreported, every alert of the event, shown, queued, snoozed or forced open.
    virtual void removeEventsWithIdentifier(std::string_view) {}
};

// What the theme controller asks of the alert manager.
class QzAlertControllerDelegate {
public:
    virtual ~QzAlertControllerDelegate() = default;
    virtual double autodismissalTimeIntervalForEvent(QzBezelEvent& alert) = 0;
    virtual void showAlertForQzEvent(const std::shared_ptr<QzEvent>& event) = 0;
    virtual void closeEvent(const QzEventControllerRef& controller) = 0;
    virtual bool supportsDisplayOfAlert(QzBezelEvent& alert) = 0;
    virtual bool suportsAutoDisposalOfAlert(QzBezelEvent& alert) = 0;
    // The end check, for an alert handler whose waiting alerts are done (none: nothing).
    virtual void terminateApplicationIfNeeded() {}
};

// What an alert window reports: the user closed it.
class QzAlertWindowControllerDelegate {
public:
    virtual ~QzAlertWindowControllerDelegate() = default;
    virtual void windowWillCloseForEvent(const QzEventControllerRef& controller) = 0;
};

// What the theme controller holds of one alert window (QzMacAlertWindowController, or a test's
// stand-in): one window for one per-event controller. Main thread only.
class QzAlertWindowController {
public:
    virtual ~QzAlertWindowController() = default;
    virtual const QzEventControllerRef& eventManagementController() const = 0;
    virtual void setDelegate(QzAlertWindowControllerDelegate* delegate) = 0;
    virtual void cascade() = 0;
    virtual void showWindow() = 0;
    // Closes (hides) the window without reporting it to the delegate.
    virtual void closeWindow() = 0;
    // Clears the closed-by-program mark, so the next close by the user is reported.
    virtual void setClosedByProgram(bool closed) = 0;
    virtual QWidget* alertIconView() { return nullptr; }
    virtual QWidget* actionButton() { return nullptr; }
};

using QzMacAlertWindowFactory =
    std::function<std::shared_ptr<QzAlertWindowController>(const QzEventControllerRef& controller)>;
