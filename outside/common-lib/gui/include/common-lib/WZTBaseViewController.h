// WZTBaseViewController: pane controllers in a tree made from class names, with the
// negotiation of changes and postponed actions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <QSize>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class QMenu;
class QToolBar;
class WZTBaseViewController;

// Keys of a controller-tree node (a "ControllersSchema" resource holds such nodes).
inline constexpr std::string_view kWZTControllerClassKey = "ControllerClass";            // string, a class name
inline constexpr std::string_view kWZTControllerParametersKey = "ControllerParameters";  // dictionary
inline constexpr std::string_view kWZTSubControllersKey = "SubControllers";              // array of nodes

// Answers of shouldAllowChangesFor.
inline constexpr int kWZTAllowChanges = 0;     // go on now
inline constexpr int kWZTDenyChanges = 1;      // refused
inline constexpr int kWZTPostponeChanges = 2;  // the controller posts its decision later

// Makes the view of the controllers whose bundleName is the name it is registered under.
using WZTViewBuilder = std::function<QWidget*(WZTBaseViewController& owner)>;

// An action that may have to wait for the current task's agreement: a name the host
// compares and answers by, and the work.
struct WZTPostponedAction {
    std::string name;  // e.g. "performSelectDevice:"
    std::function<void(const platform::Value& object, const platform::Dictionary* parameters)> perform;
};

// Contract:
// - Main thread only. A controller is made in two phases: its class from ClassRegistry
//   by name (it must derive from WZTBaseViewController), then initWithParameters.
// - A controller owns its sub-controllers; parent is weak. The view is made on first need
//   by loadView (the builder registered under bundleName, else an empty widget); the
//   controller deletes it at its end unless the view has a Qt parent by then.
// - Names from a controller tree are class names looked up in the registry, never paths;
//   an unknown name, a class of another kind or a refusing initialiser skips that node
//   (and its sub-nodes) with a line on stderr and in the file log.
// - The decision notices are posted on the default centre with controllerNotificationObject
//   (the root controller) as sender; postponed actions wait at the root.
class WZTBaseViewController : public platform::Object, public std::enable_shared_from_this<WZTBaseViewController> {
public:
    static constexpr int kMaxTreeDepth = 32;  // levels of a controller tree below the first installer

    WZTBaseViewController();
    ~WZTBaseViewController() override;
    WZTBaseViewController(const WZTBaseViewController&) = delete;
    WZTBaseViewController& operator=(const WZTBaseViewController&) = delete;

    // Both phases for className; empty when the class is unknown, not a controller or refuses.
    [[nodiscard]] static std::shared_ptr<WZTBaseViewController> controllerWithClassName(
        std::string_view className, const platform::Dictionary& parameters);
    // Registers (replaces) the view builder of bundleName.
    static void registerViewBuilder(const std::string& bundleName, WZTViewBuilder builder);

    // Keeps the parameters; false refuses. Overrides call the base first.
    virtual bool initWithParameters(const platform::Dictionary& parameters);
    const platform::Dictionary& parameters() const { return parameters_; }

    std::shared_ptr<WZTBaseViewController> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<WZTBaseViewController>& parent) { parent_ = parent; }
    const std::vector<std::shared_ptr<WZTBaseViewController>>& subControllers() const { return children_; }
    // The top of the tree this controller is in.
    std::shared_ptr<WZTBaseViewController> rootController();

    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // The design's interface-file name; "" for none.
    virtual std::string bundleName() const { return {}; }
    // Builds the view; the base asks the builder registered under bundleName.
    virtual QWidget* loadView();

    // The key this controller's state is stored under by its parent; "" stores nothing.
    virtual std::string persistenceIdentifier() const { return {}; }
    // Base: every child with an identifier stores into a fresh dictionary put under it.
    virtual void storeStateTo(platform::Dictionary& state);
    // Base: every child gets its sub-dictionary, or null when absent.
    virtual void restoreStateFrom(const platform::Dictionary* state);

    virtual void willInstall() {}
    virtual void didInstall() {}
    virtual void willUninstall() {}

    // Makes the nodes' controllers, in order, as children of this one, and each one's
    // sub-nodes below it, down to kMaxTreeDepth levels; returns how many children were added.
    virtual int installSubControllers(const platform::Array& nodes);
    // Hosts that swap panes: adds child at the end (its parent becomes this controller), or
    // takes child out of the sub-controllers (its parent is cleared).
    void addSubController(const std::shared_ptr<WZTBaseViewController>& child);
    void removeSubController(const WZTBaseViewController* child);

    // The first controller of the tree below (and including) this one, depth first, that is a T.
    template <class T>
    std::shared_ptr<T> implementorForInterface() {
        if (auto self = std::dynamic_pointer_cast<T>(shared_from_this())) return self;
        for (const auto& child : children_)
            if (auto found = child->implementorForInterface<T>()) return found;
        return nullptr;
    }

    // Menu and toolbar hooks; the base hands each to the children in order.
    virtual void setupItemsInDevicesMenu(QMenu* menu);
    virtual void setupItemsInViewMenu(QMenu* menu);
    virtual void setupItemsInHelpMenu(QMenu* menu);
    virtual void setupItemsInActionsMenu(QMenu* menu);
    virtual void setupToolbar(QToolBar* toolbar);
    // Controls to validate when the window updates; base: the children's, in order.
    virtual std::vector<QWidget*> validatableControls();
    virtual void validateControls() {}

    // The size the view wants; base: the view's size hint.
    virtual QSize wantedViewSize();
    // Posts kWZTTaskControllerWantsChangeViewSizeNotification with this controller as sender
    // and kWZTWantedTaskViewSize → "{w, h}".
    void postWantedViewSize(QSize size);

    // May the change that requester asks for go on? kWZTAllowChanges, kWZTDenyChanges or
    // kWZTPostponeChanges (then replyToShouldAllowChanges follows). Base: the children's
    // strongest answer (deny over postpone over allow).
    virtual int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters);
    // Announces the decision a postponed answer promised.
    virtual void replyToShouldAllowChanges(bool allow);
    // The sender of the decision notices: the root controller.
    const void* controllerNotificationObject();

    // Runs action now when the tree allows, refuses it, or keeps it until the decision;
    // true when it ran now. Children hand it to the root. At the root, a postponed action
    // that answersAction does not know is dropped and reported by name (actionNotAnswered).
    virtual bool performPostponedAction(const WZTPostponedAction& action, const platform::Value& object,
                                        const platform::Dictionary* parameters);
    // The names of the postponed actions this host performs. Base: none.
    virtual bool answersAction(std::string_view name) const;
    // An action refused or denied. Base: nothing.
    virtual void couldNotPerformPostponedAction(const std::string& name, const platform::Value& object);
    // An action no host answers. Base: a line on stderr and in the file log.
    virtual void actionNotAnswered(const std::string& name);
    std::size_t waitingActionCount() const { return waiting_.size(); }

private:
    struct Waiting {
        WZTPostponedAction action;
        platform::Value object;
    };
    void decided(bool allow);

    platform::Dictionary parameters_;
    std::weak_ptr<WZTBaseViewController> parent_;
    std::vector<std::shared_ptr<WZTBaseViewController>> children_;
    QPointer<QWidget> view_;
    std::vector<Waiting> waiting_;        // postponed actions, in the order asked (root only)
    platform::Dictionary lastParameters_;  // of the last postponed action that gave any
    bool hasLastParameters_ = false;
    platform::NotificationCenter::Observer allowObserver_;
    platform::NotificationCenter::Observer denyObserver_;
};

// Logs a line of the library's GUI part on stderr and, when enabled, in the file log.
void WZTLogLine(const std::string& line);
