// QzAlertsAppDelegate: the alerts program's launch, launch URLs, snoozed alerts and the
// reaction to removals of events by other programs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "alerts/QzEventAlertManager.h"
#include "platform/foundation/NotificationCenter.h"

class QzEvent;
namespace platform {
class LaunchRequestServer;
}

// The program's launch name on the session bus (its bundle identifier).
inline constexpr std::string_view kQzAlertsBusName = "com.orvane.events.orvanealerts";
inline constexpr std::string_view kQzAlertPopupAction = "com.orvane.devicemonitor.action.alert.popup";
inline constexpr std::string_view kQzAlertSnoozeAction = "com.orvane.devicemonitor.action.alert.snooze";
inline constexpr std::string_view kQzSuppliesStatusHandlerName = "OrvaneSuppliesStatusEventPlugin";

// Contract:
// - Main thread only. A URL from outside is read strictly (see KVRNSURLExtensions.h); an event
//   identifier is only looked up in the store, a serial number only in the snoozed records.
// - applicationWillFinishLaunching takes the bus name; the URL that started the program is
//   handled before it returns. Terminating releases the name first, then quits Qt's loop.
// - A removal counts only when the notice's sender uid (from the bus) is this process's.
class QzAlertsAppDelegate {
public:
    struct Options {
        QzEventAlertManager::Options manager;  // its terminate is the delegate's when empty
        std::function<std::shared_ptr<QzEvent>(const std::string& eventID)> eventWithEventID;      // null: the store
        std::function<std::shared_ptr<QzEvent>(const std::string& classID)> eventWithEventClassID;  // null: the store
        bool serveLaunchRequests = true;   // take the bus name
        bool installSignals = true;        // SIGINT and SIGTERM sources, the USB exit wait
        uid_t userID = static_cast<uid_t>(-1);  // -1: the process's
    };

    QzAlertsAppDelegate();
    explicit QzAlertsAppDelegate(Options options);
    ~QzAlertsAppDelegate();
    QzAlertsAppDelegate(const QzAlertsAppDelegate&) = delete;
    QzAlertsAppDelegate& operator=(const QzAlertsAppDelegate&) = delete;

    // False when the bus name cannot be taken.
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The get-URL event: one launch URL.
    void handleGetURLEvent(const std::string& url);

    void addEventWithID(const std::string& eventID);
    void showAlertFromMessageCenterWithEventID(const std::string& eventID);
    void addSnoozedEventsForSource(const std::string& serialNumber);
    void removeEventWithID(const std::string& eventID);
    void registerForStoreChanges();
    void eventStoreModifiedExternally(const platform::Dictionary& userInfo);

    QzEventAlertManager* alertManager() const { return _alertManager.get(); }
    // Releases the bus name, then quits the Qt loop (queued, so a quit asked for before
    // the loop runs is not lost).
    void terminate();

private:
    std::shared_ptr<QzEvent> loadEvent(const std::string& eventID);
    std::shared_ptr<QzBezelEvent> alertFor(const std::shared_ptr<QzEvent>& event);

    std::unique_ptr<QzEventAlertManager> _alertManager;
    Options options_;
    std::unique_ptr<platform::LaunchRequestServer> server_;
    platform::NotificationCenter::Observer storeObserver_;
    platform::NotificationCenter::Observer terminateObserver_;
};
