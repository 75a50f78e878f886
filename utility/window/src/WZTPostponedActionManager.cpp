/*
 * Runs an action at once, reports it as refused or holds it, depending on whether the host answers
 * 0, 1 or 2. While actions are held, two observers wait for the controller's decision. A refusal
 * reports every held action to the host; a permission makes the manager ask the host again before
 * anything runs. The held actions share one queue, so a single decision settles them together.
 */
#include "utility/window/WZTPostponedActionManager.h"

#include "common-lib/WZTConstants.h"

WZTPostponedActionManager::WZTPostponedActionManager(WZTPostponedActionHostProtocol* host) : host_(host) {}

// The observers' lambdas capture this, so they must be gone before the manager is.
WZTPostponedActionManager::~WZTPostponedActionManager() { unsubscribeFromAllowChangesNotifications(); }

bool WZTPostponedActionManager::performPostponedAction(Action action, std::any object,
                                                       const platform::Dictionary* parameters) {
    if (!host_) return false;
    int answer = host_->shouldAllowChangesFor(host_, parameters);
    switch (answer) {
        case 0:
            if (action.perform) action.perform(object);
            return true;
        case 1:
            host_->couldNotPerformPostponedAction(action.name, object);
            return false;
        case 2:
            if (!host_->answersPostponedAction(action.name)) return false;
            // Only the first held action subscribes; later ones share the same two observers.
            if (waiting_.empty()) subscribeToAllowChangesNotifications();
            waiting_.push_back({std::move(action), std::move(object)});
            // Stored only when given, so this list can be shorter than waiting_ and the two can't
            // be matched by index.
            if (parameters) waitingParams_.push_back(*parameters);
            return false;
        default:
            return false;
    }
}

void WZTPostponedActionManager::subscribeToAllowChangesNotifications() {
    if (!host_ || allowObserver_.isActive()) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* sender = host_->controllerNotificationObject();
    allowObserver_ = center.addObserver(kWZTControllerDoAllowChangesNotification, sender,
                                        [this](const platform::Notification&) { viewControllerDidDecide(true); });
    denyObserver_ = center.addObserver(kWZTControllerDoNotAllowChangesNotification, sender,
                                       [this](const platform::Notification&) { viewControllerDidDecide(false); });
}

void WZTPostponedActionManager::unsubscribeFromAllowChangesNotifications() {
    allowObserver_.reset();
    denyObserver_.reset();
}

void WZTPostponedActionManager::reportAll(std::vector<Waiting> waiting) {
    for (const auto& w : waiting) host_->couldNotPerformPostponedAction(w.action.name, w.object);
}

void WZTPostponedActionManager::viewControllerDidDecide(bool allow) {
    if (!host_) return;
    if (!allow) {
        unsubscribeFromAllowChangesNotifications();
        // Taken out before reporting, so an action queued during a report starts a fresh queue
        // with its own subscription.
        std::vector<Waiting> waiting = std::move(waiting_);
        waiting_.clear();
        waitingParams_.clear();
        reportAll(std::move(waiting));
        return;
    }
    const platform::Dictionary* last = waitingParams_.empty() ? nullptr : &waitingParams_.back();
    int answer = host_->shouldAllowChangesFor(host_, last);
    // Still undecided: the queue and both observers stay for the next notification.
    if (answer == 2) return;
    unsubscribeFromAllowChangesNotifications();
    // Both lists are emptied before any action runs: an action may ask for new ones.
    std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    waitingParams_.clear();
    if (answer == 0) {
        for (const auto& w : waiting)
            if (w.action.perform) w.action.perform(w.object);
    } else {
        reportAll(std::move(waiting));
    }
}
