// WZTPostponedActionManager: actions (quit, close the window, select another device, run a
// task action) that wait until the window's controllers allow changes.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

// The host a manager asks and performs for: the application controller or the utility
// window controller.
class WZTPostponedActionHostProtocol {
public:
    virtual ~WZTPostponedActionHostProtocol() = default;
    // 0 allow, 1 deny, 2 wait for the decision notices, anything else: nothing is done.
    virtual int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) = 0;
    // A refused or denied action, by name, with the object it was asked with.
    virtual void couldNotPerformPostponedAction(const std::string& name, const std::any& object) = 0;
    // The sender of kWZTControllerDoAllowChangesNotification / …DoNotAllow… that the
    // manager observes while actions wait.
    virtual const void* controllerNotificationObject() = 0;
    // Whether the host performs the named action at all; one it lacks is never kept
    // waiting (the design's "the host answers the selector").
    virtual bool answersPostponedAction(std::string_view name) const {
        (void)name;
        return true;
    }
};

// Contract:
// - Main thread only; the decision notices are observed synchronously on the default
//   centre, sent by the host's controllerNotificationObject.
// - An action is a name (what refusals report and hosts compare) and the work, called with
//   the object it was asked with.
// - Idle (nothing waits, not subscribed) or waiting (at least one action, subscribed).
// - Destroying the manager ends the subscription and drops the waiting actions: nothing is
//   performed or reported.
class WZTPostponedActionManager {
public:
    struct Action {
        std::string name;                                 // e.g. "performTerminate:"
        std::function<void(const std::any& object)> perform;
    };

    // host is not owned and must outlive the manager.
    explicit WZTPostponedActionManager(WZTPostponedActionHostProtocol* host);
    ~WZTPostponedActionManager();
    WZTPostponedActionManager(const WZTPostponedActionManager&) = delete;
    WZTPostponedActionManager& operator=(const WZTPostponedActionManager&) = delete;

    // Asks the host; performs now on 0 (true), reports on 1, keeps the action on 2 when the
    // host answers it. parameters (may be null) are kept for the re-ask after an allow.
    bool performPostponedAction(Action action, std::any object = {}, const platform::Dictionary* parameters = nullptr);

    // The handler of both decision notices.
    void viewControllerDidDecide(bool allow);
    void subscribeToAllowChangesNotifications();
    void unsubscribeFromAllowChangesNotifications();

    WZTPostponedActionHostProtocol* actionHost() const { return host_; }
    std::size_t waitingActionCount() const { return waiting_.size(); }
    bool isSubscribed() const { return allowObserver_.isActive(); }

private:
    struct Waiting {
        Action action;
        std::any object;
    };
    void reportAll(std::vector<Waiting> waiting);

    WZTPostponedActionHostProtocol* host_;
    std::vector<Waiting> waiting_;                    // in the order asked
    std::vector<platform::Dictionary> waitingParams_;  // the parameters given, only non-null ones
    platform::NotificationCenter::Observer allowObserver_;
    platform::NotificationCenter::Observer denyObserver_;
};
