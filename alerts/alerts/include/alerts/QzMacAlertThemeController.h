// QzMacAlertThemeController: the alert windows of the "Theme_macAlert" theme, the supply
// queues, snoozed and forced-open alerts, and the host of the per-event controllers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "alerts/QzAlertController.h"

class QKeyEvent;
namespace platform {
class Timer;
}

// Contract:
// - Main thread only. Windows come from the window factory (default: QzMacAlertWindowController).
// - A per-event controller is in at most one of: a supply queue, the shown windows, the
//   snoozed windows, the forced-open windows. Lists are searched by controller identity
//   or equality of the controllers' objects.
// - The key monitor is an application event filter: Ctrl stands for Command; any other
//   modifier passes the key on; "c" copies the focused text's selection and is swallowed.
class QzMacAlertThemeController final : public QObject,
                                        public QzAlertController,
                                        public QzAlertWindowControllerDelegate,
                                        public QzEventManagementViewControllerDelegate {
public:
    // Opens an address (the order page); default platform::system::Workspace::openURL.
    using URLOpener = std::function<bool(const std::string& url)>;
    // The device's URI list (default QzDeviceMonitorNotificationCenter::uriOfDeviceWithIdentifier).
    using URILookup = std::function<std::optional<std::vector<std::string>>(const std::string& serialNumber)>;

    explicit QzMacAlertThemeController(QzMacAlertWindowFactory windowFactory = {});
    ~QzMacAlertThemeController() override;

    void setURLOpener(URLOpener opener) { openURL_ = std::move(opener); }
    void setURILookup(URILookup lookup) { uriLookup_ = std::move(lookup); }

    // QzAlertController
    void addEvent(const QzEventControllerRef& controller) override;
    void removeEvent(const QzEventControllerRef& controller) override;
    void removeSnoozedEvent(const QzEventControllerRef& controller) override;
    std::vector<QzEventControllerRef> eventControllersForEventWithClassID(std::string_view classID,
                                                                         std::string_view serialNumber) override;
    bool isAlertDisplayedForEvent(const std::shared_ptr<QzEvent>& event) const override;
    std::string themeID() const override { return std::string(kQzMacAlertThemeID); }
    QzAlertControllerDelegate* delegate() const override { return _alertControllerDelegate; }
    void setDelegate(QzAlertControllerDelegate* delegate) override { _alertControllerDelegate = delegate; }
    void addSnoozedEvent(const QzEventControllerRef& controller, const std::shared_ptr<QzBezelEvent>& alert) override;
    void showEventFromMessageCenter(const QzEventControllerRef& controller) override;
    bool hasSnoozedEvent() const override { return !_snoozedAlertWindowControllers.empty(); }
    bool hasDisplayedAlerts() const override {
        return !_alertWindowControllers.empty() || !alertWindowControllersFromMessageCenter.empty();
    }
    bool isSnoozedAlertDisplayed() const override { return _bIsSnoozedAlertDisplayed; }
    void removeEventsWithIdentifier(std::string_view eventID) override;

    // QzAlertWindowControllerDelegate
    void windowWillCloseForEvent(const QzEventControllerRef& controller) override;

    // QzEventManagementViewControllerDelegate
    void renewAlert(QzEventManagementViewController& controller) override;
    void snoozeAlert(QzEventManagementViewController& controller) override;
    void closeAlert(QzEventManagementViewController& controller) override;
    void awakeSnoozedAlert(QzEventManagementViewController& controller) override;
    std::optional<std::string> launchUtilityURLForDeviceAlertViewController(QzEventManagementViewController& controller,
                                                                            std::string_view action) override;
    bool launchOrderSuppliesPageForDeviceAlertViewController(QzEventManagementViewController& controller) override;
    QWidget* alertIconViewForDeviceAlertViewController(QzEventManagementViewController& controller) override;
    QWidget* actionButtonForDeviceAlertViewController(QzEventManagementViewController& controller) override;

    void showEventController(const QzEventControllerRef& controller);
    void showSupplyAlertIfNeededFromQueueForEvent(const std::shared_ptr<QzEvent>& event);
    QzEventControllerRef eventControllerForEventWithDeviceSerialNumber(const std::string& serialNumber,
                                                                       const std::string& supplyColor) const;
    static std::optional<std::string> supplyEventsMapKeyForEvent(const QzEvent& event);
    static long long priorityForEventController(const QzEventManagementViewController& controller);
    static bool takesPartInSupplyQueue(const QzEvent& event);
    bool handleCopyEvent(QKeyEvent* event);

    // For tests: the queue of a key, in order.
    std::vector<QzEventControllerRef> supplyQueue(const std::string& key) const;
    std::size_t shownCount() const { return _alertWindowControllers.size(); }
    std::size_t messageCenterCount() const { return alertWindowControllersFromMessageCenter.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using WindowRef = std::shared_ptr<QzAlertWindowController>;
    using WindowList = std::vector<WindowRef>;
    struct Snoozed {
        WindowRef window;
        std::shared_ptr<QzBezelEvent> alert;  // the alert object the rules get when it wakes
    };

    WindowRef makeWindow(const QzEventControllerRef& controller);
    static WindowRef find(const WindowList& list, const QzEventManagementViewController* controller);
    static void drop(WindowList& list, const WindowRef& window);
    std::vector<Snoozed>::iterator findSnoozed(const QzEventManagementViewController* controller);
    void insertSupplyEventController(const QzEventControllerRef& controller, std::vector<QzEventControllerRef>& queue);
    void reportClose(const QzEventControllerRef& controller);
    QzEventControllerRef shared(QzEventManagementViewController& controller) const;
    void timerFiredToAutoDisposeEvent(const QzEventControllerRef& controller);
    void bringToFront();

    QzAlertControllerDelegate* _alertControllerDelegate = nullptr;
    WindowList _alertWindowControllers;
    WindowList alertWindowControllersFromMessageCenter;
    std::map<std::string, std::vector<QzEventControllerRef>> supplyEventsMap;
    std::vector<Snoozed> _snoozedAlertWindowControllers;
    bool _bIsSnoozedAlertDisplayed = false;
    std::vector<std::shared_ptr<platform::Timer>> timers_;
    QzMacAlertWindowFactory windowFactory_;
    URLOpener openURL_;
    URILookup uriLookup_;
};
