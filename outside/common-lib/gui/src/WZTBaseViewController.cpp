/*
 * Forms a tree of view controllers that is built from dictionaries and passes menu setup, state,
 * control lists and change requests down to the children. Views are made on first use, by a
 * builder registered for the bundle name or as a plain widget. Postponed actions travel up to the
 * root, which asks the tree whether changes are allowed and then runs, refuses or queues them. A
 * queued action waits for a notification sent with the root as its sender, and decided() then
 * settles the whole queue.
 */
#include "common-lib/WZTBaseViewController.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <QMenu>
#include <QToolBar>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTFileLog.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/gui/Geometry.h"

namespace {

std::map<std::string, WZTViewBuilder>& viewBuilders() {
    // Created on first call, so builders can be registered during static initialization in other
    // source files.
    static std::map<std::string, WZTViewBuilder> builders;
    return builders;
}

}  // namespace

void WZTLogLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // The line is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    WZTFileLog("%s", line.c_str());
}

WZTBaseViewController::WZTBaseViewController() = default;

WZTBaseViewController::~WZTBaseViewController() {
    // A view with a parent is left alone, because Qt deletes child widgets along with their
    // parent.
    if (view_ && !view_->parent()) delete view_.data();
}

std::shared_ptr<WZTBaseViewController> WZTBaseViewController::controllerWithClassName(
    std::string_view className, const platform::Dictionary& parameters) {
    auto controller = platform::ClassRegistry::shared().make<WZTBaseViewController>(className);
    // The caller gets null both for a class that cannot be made and for a controller that refuses
    // its parameters.
    if (!controller || !controller->initWithParameters(parameters)) return nullptr;
    return controller;
}

void WZTBaseViewController::registerViewBuilder(const std::string& bundleName, WZTViewBuilder builder) {
    viewBuilders()[bundleName] = std::move(builder);
}

bool WZTBaseViewController::initWithParameters(const platform::Dictionary& parameters) {
    parameters_ = parameters;
    return true;
}

std::shared_ptr<WZTBaseViewController> WZTBaseViewController::rootController() {
    auto node = shared_from_this();
    while (auto up = node->parent()) node = up;
    return node;
}

QWidget* WZTBaseViewController::view() {
    // Loaded once and then reused; a view that has gone null is loaded again.
    if (!view_) view_ = loadView();
    return view_;
}

QWidget* WZTBaseViewController::loadView() {
    const std::string name = bundleName();
    if (!name.empty()) {
        auto found = viewBuilders().find(name);
        // A builder may return null, which falls through to the log line and the plain widget,
        // just like a missing builder. A controller with an empty bundle name gets the plain
        // widget without a log line.
        if (found != viewBuilders().end() && found->second)
            if (QWidget* built = found->second(*this)) return built;
        WZTLogLine("WZTBaseViewController: no view for interface \"" + name + "\"");
    }
    return new QWidget;
}

void WZTBaseViewController::storeStateTo(platform::Dictionary& state) {
    for (const auto& child : children_) {
        const std::string id = child->persistenceIdentifier();
        // Without an identifier the child has no key to store under, so its whole subtree is left
        // out of the state.
        if (id.empty()) continue;
        platform::Dictionary childState;
        child->storeStateTo(childState);
        state.set(id, platform::Value(std::move(childState)));
    }
}

void WZTBaseViewController::restoreStateFrom(const platform::Dictionary* state) {
    for (const auto& child : children_) {
        const std::string id = child->persistenceIdentifier();
        const platform::Value* sub = (state && !id.empty()) ? state->find(id) : nullptr;
        // Children without saved state are still called, with null, so the call reaches the full
        // tree and each controller can tell that nothing was stored.
        child->restoreStateFrom(sub ? sub->dictionary() : nullptr);
    }
}

void WZTBaseViewController::addSubController(const std::shared_ptr<WZTBaseViewController>& child) {
    if (!child || child.get() == this) return;
    // The child gets a reference to this controller through shared_from_this(), so the parent must
    // already be owned by a shared_ptr. Adding children from a constructor would throw.
    child->setParent(shared_from_this());
    children_.push_back(child);
}

void WZTBaseViewController::removeSubController(const WZTBaseViewController* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() != child) continue;
        (*it)->parent_.reset();
        children_.erase(it);
        return;
    }
}

// Creates a controller for each node and then goes down into its sub-nodes. A bad node is skipped
// together with its subtree while its siblings still load. The result counts direct children only:
// two good nodes with three sub-nodes each return 2.
int WZTBaseViewController::installSubControllers(const platform::Array& nodes) {
    // Trees deeper than any window needs are cut, so a malformed schema cannot exhaust the stack.
    static thread_local int depth = 0;
    if (depth >= kMaxTreeDepth) {
        WZTLogLine("WZTBaseViewController: controller tree deeper than " + std::to_string(kMaxTreeDepth) +
                   " levels; the rest is skipped");
        return 0;
    }
    ++depth;
    // Lowers the depth on every way out, including an exception, so a failed install does not
    // shorten the depth allowed to later ones on this thread.
    struct Leave {
        ~Leave() { --depth; }
    } leave;
    int added = 0;
    for (const platform::Value& node : nodes) {
        const std::string className = node.dictionary() ? node[kWZTControllerClassKey].stringOr() : std::string();
        if (className.empty()) {
            WZTLogLine("WZTBaseViewController: a controller node without a class is skipped");
            continue;
        }
        const platform::Dictionary* params = node[kWZTControllerParametersKey].dictionary();
        auto child = controllerWithClassName(className, params ? *params : platform::Dictionary());
        if (!child) {
            WZTLogLine("WZTBaseViewController: controller class \"" + className + "\" is unknown or refused; skipped");
            continue;
        }
        // The child is linked to its parent only after initWithParameters() has run, so that
        // method cannot rely on a parent. Its own children come later still, once it is in the
        // tree.
        child->setParent(shared_from_this());
        children_.push_back(child);
        ++added;
        if (const platform::Array* sub = node[kWZTSubControllersKey].array(); sub && !sub->empty())
            child->installSubControllers(*sub);
    }
    return added;
}

void WZTBaseViewController::setupItemsInDevicesMenu(QMenu* menu) {
    for (const auto& child : children_) child->setupItemsInDevicesMenu(menu);
}
void WZTBaseViewController::setupItemsInViewMenu(QMenu* menu) {
    for (const auto& child : children_) child->setupItemsInViewMenu(menu);
}
void WZTBaseViewController::setupItemsInHelpMenu(QMenu* menu) {
    for (const auto& child : children_) child->setupItemsInHelpMenu(menu);
}
void WZTBaseViewController::setupItemsInActionsMenu(QMenu* menu) {
    for (const auto& child : children_) child->setupItemsInActionsMenu(menu);
}
void WZTBaseViewController::setupToolbar(QToolBar* toolbar) {
    for (const auto& child : children_) child->setupToolbar(toolbar);
}

std::vector<QWidget*> WZTBaseViewController::validatableControls() {
    std::vector<QWidget*> controls;
    for (const auto& child : children_) {
        auto more = child->validatableControls();
        controls.insert(controls.end(), more.begin(), more.end());
    }
    return controls;
}

QSize WZTBaseViewController::wantedViewSize() {
    QWidget* widget = view();
    // Takes the larger value in each direction: a hint of 300x200 and a current size of 250x400
    // give 300x400.
    return widget ? widget->sizeHint().expandedTo(widget->size()) : QSize();
}

void WZTBaseViewController::postWantedViewSize(QSize size) {
    platform::Dictionary info;
    info.set(std::string(kWZTWantedTaskViewSize),
             platform::Value(platform::gui::stringFromSize({double(size.width()), double(size.height())})));
    // The sender is this controller and not the root, unlike the allow and deny replies.
    platform::NotificationCenter::defaultCenter().post(kWZTTaskControllerWantsChangeViewSizeNotification,
                                                       static_cast<const void*>(this), std::move(info));
}

int WZTBaseViewController::shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) {
    int answer = kWZTAllowChanges;
    for (const auto& child : children_) {
        const int childAnswer = child->shouldAllowChangesFor(requester, parameters);
        // One denial settles the answer and later children are not asked. A postponement outweighs
        // consent but the loop goes on, since a later child may still deny: allow, postpone, deny
        // gives deny.
        if (childAnswer == kWZTDenyChanges) return kWZTDenyChanges;
        if (childAnswer == kWZTPostponeChanges) answer = kWZTPostponeChanges;
    }
    return answer;
}

// The root stands as sender for the whole tree, so a reply from a controller at any depth matches
// the observers the root has set up.
const void* WZTBaseViewController::controllerNotificationObject() { return rootController().get(); }

void WZTBaseViewController::replyToShouldAllowChanges(bool allow) {
    platform::NotificationCenter::defaultCenter().post(
        allow ? kWZTControllerDoAllowChangesNotification : kWZTControllerDoNotAllowChangesNotification,
        controllerNotificationObject());
}

bool WZTBaseViewController::answersAction(std::string_view) const { return false; }

void WZTBaseViewController::couldNotPerformPostponedAction(const std::string&, const platform::Value&) {}

void WZTBaseViewController::actionNotAnswered(const std::string& name) {
    WZTLogLine("WZTBaseViewController: postponed action \"" + name + "\" is not answered; dropped");
}

bool WZTBaseViewController::performPostponedAction(const WZTPostponedAction& action, const platform::Value& object,
                                                   const platform::Dictionary* parameters) {
    // Only the root decides, so the check covers the full tree and there is a single queue.
    if (auto up = parent()) return up->performPostponedAction(action, object, parameters);
    if (!answersAction(action.name) || !action.perform) {
        actionNotAnswered(action.name);
        return false;
    }
    switch (shouldAllowChangesFor(this, parameters)) {
    case kWZTAllowChanges:
        action.perform(object, parameters);
        return true;
    case kWZTDenyChanges:
        couldNotPerformPostponedAction(action.name, object);
        return false;
    case kWZTPostponeChanges:
        // Observers are added for the first waiting action only; later ones join the queue and
        // share the same decision.
        if (waiting_.empty()) {
            const void* sender = controllerNotificationObject();
            auto& center = platform::NotificationCenter::defaultCenter();
            allowObserver_ = center.addObserver(kWZTControllerDoAllowChangesNotification, sender,
                                                [this](const platform::Notification&) { decided(true); });
            denyObserver_ = center.addObserver(kWZTControllerDoNotAllowChangesNotification, sender,
                                               [this](const platform::Notification&) { decided(false); });
        }
        waiting_.push_back({action, object});
        // One set of parameters serves the whole queue: the latest non-null one replaces those
        // before it and is given to all waiting actions.
        if (parameters) {
            lastParameters_ = *parameters;
            hasLastParameters_ = true;
        }
        // False here means not performed yet; the action may still run from decided().
        return false;
    default:
        return false;
    }
}

void WZTBaseViewController::decided(bool allow) {
    int answer = kWZTDenyChanges;
    if (allow) {
        // Consent from one controller is not enough, so the tree is asked again. If another still
        // postpones, the queue and observers stay in place for the next reply; if one denies, the
        // actions are refused.
        answer = shouldAllowChangesFor(this, hasLastParameters_ ? &lastParameters_ : nullptr);
        if (answer == kWZTPostponeChanges) return;
    }
    allowObserver_.reset();
    denyObserver_.reset();
    // The queue, observers and parameters are taken out of the members before any action runs. An
    // action that leads to a new postponement then starts a fresh queue with its own observers
    // instead of changing the list being walked.
    std::vector<Waiting> actions = std::move(waiting_);
    waiting_.clear();
    const platform::Dictionary params = lastParameters_;
    const bool hadParams = hasLastParameters_;
    lastParameters_.clear();
    hasLastParameters_ = false;
    for (const Waiting& w : actions) {
        if (answer == kWZTAllowChanges)
            w.action.perform(w.object, hadParams ? &params : nullptr);
        else
            couldNotPerformPostponedAction(w.action.name, w.object);
    }
}

PLATFORM_REGISTER_CLASS(WZTBaseViewController, "");
