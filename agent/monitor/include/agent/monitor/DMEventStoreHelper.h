// DMEventStoreHelper: turns a device event into a stored event and asks the event arbitrator
// for the pop-up (and e-mail) alert. One per process.
//
// Contract:
// - Every hand-off of the process holds the hand-off lock from building the event to the end
//   of its add, a recovery included; other threads wait for it in turn.
// - A store refusal the store can recover from (-998, -997, -996, -993) asks the user, from
//   the calling (dispatch) thread, with a desktop notification whose actions are the error's
//   recovery options; at most kMaxRecoveryAsks questions, each bounded by the recovery
//   time-out. A dismissal, a time-out, no notification server or the bound drops the event
//   with a log line; nothing else waits on the main thread.
// - The alert requests of a stored event go to the arbitrator from one thread of the helper,
//   in the order the events were stored, the pop-up sent before the e-mail; the hand-off does
//   not wait for them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/monitor/QzDeviceHandle.h"
#include "agent/monitor/DMDesktopNotifier.h"
#include "event-store/QzEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class QzEventStore;

inline constexpr std::string_view kDMPopupActionID = "com.orvane.devicemonitor.action.alert.popup";
inline constexpr std::string_view kDMEmailActionID = "com.orvane.devicemonitor.action.alert.email";
inline constexpr std::string_view kDMSnoozeActionID = "com.orvane.devicemonitor.action.alert.snooze";
inline constexpr std::string_view kDMDefaultEventStoreHandler = "AlertMessagePlugin";
inline constexpr std::string_view kDMACfStatusKey = "Event: ACf Status";
inline constexpr std::string_view kDMMessageCenterTaskBundle =
    "/Library/Printers/Orvane/Utilities/Orvane Plugins/Message Center.orvanetask";
inline constexpr int kMaxRecoveryAsks = 3;

class DMEventStoreHelper {
public:
    using Asker = std::function<DMDesktopNotifier::Answer(const DMDesktopNotifier::Question&)>;

    static DMEventStoreHelper& sharedEventStoreHelper();

    // The added event (shared with the helper until the next hand-off), or none when refused.
    std::shared_ptr<QzEvent> newEventInStore(const std::string& eventClassID, const std::shared_ptr<QzDevice>& device,
                                             const platform::Dictionary& details, std::int64_t icon,
                                             const std::optional<platform::Dictionary>& eventDetailsFromSxCF);
    void addEventToStore(const std::string& eventClassID, const std::shared_ptr<QzDevice>& device,
                         const platform::Dictionary& details, std::int64_t icon);

    // A condition that went away leaves the stored events of its class from that device solved
    // (current state = the class's total states), so unsolved-event queries no longer list them.
    // Answers how many were marked.
    std::size_t markEventsSolved(const std::string& eventClassID, const std::string& serialNumber);

    std::unique_ptr<QzEvent> newQzEventFromDeviceEvent(const std::string& eventClassID, const std::shared_ptr<QzDevice>& device,
                                                       const platform::Dictionary& details) const;
    std::shared_ptr<QzEventSource> newEventSourceFromDevice(const std::shared_ptr<QzDevice>& device) const;
    std::string applicationIconForAlert() const;

    // Settings: the store (null: the shared front), the time-out of one question, the asker
    // (null: the desktop notification).
    void setEventStore(QzEventStore* store);
    void setRecoveryTimeout(double seconds);
    void setAsker(Asker asker);

    // Waits until every alert request queued so far is out (or seconds pass); true when none is left.
    static bool waitForAlertRequests(double seconds);

    std::optional<platform::Error> lastError() const;
    std::uint64_t lastReturnCode() const;

private:
    DMEventStoreHelper() = default;
    QzEventStore& store() const;
    void addEventToStoreLocked(int& asksLeft);
    bool attemptForRecovery(int& asksLeft);
    DMDesktopNotifier::Answer displayAlert();
    void didFinishAddEvent();

    mutable std::mutex m_StoreLock;  // the hand-off lock
    std::optional<platform::Error> m_Error;
    std::shared_ptr<QzEvent> m_Event;
    std::int64_t m_Icon = 1;
    std::optional<platform::Dictionary> m_EventDetailsFromSxCF;
    std::uint64_t m_ReturnCode = 0;
    std::shared_ptr<QzDevice> device;

    mutable std::mutex settingsLock_;
    QzEventStore* store_ = nullptr;
    double recoveryTimeout_ = 120.0;
    Asker asker_;
};
