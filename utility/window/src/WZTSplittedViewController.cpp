/*
 * Hosts up to two child controllers in the panes of a split view and passes state, permission
 * questions, toolbar lookups and size requests between them, the parent and the window. A
 * controller belongs to a holder even while its view is out of it: collapsing empties the holder
 * but keeps the controller, and a later split view resize puts the view back.
 * WZTMainHostController builds on this for a first pane of fixed width that can be shown and
 * hidden. The split view reports to its controller as delegate, so many size changes made here
 * call back into the same object.
 */
#include "utility/window/WZTSplittedViewController.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/foundation/ClassRegistry.h"
#include "utility/app/WZTDeviceSelectionViewControllerProtocol.h"
#include "utility/tasks/WZTTasksHostController.h"
#include "utility/views/WZTUtilityResources.h"
#include "utility/window/WZTUtilityWindow.h"
#include "utility/window/WZTUtilityWindowController.h"

PLATFORM_REGISTER_CLASS(WZTSplittedViewController, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(WZTMainHostController, "WZTSplittedViewController");

namespace {

// Every holder gets a layout, which installControllerView uses without checking. Zero margins and
// spacing let the child's view fill the pane.
QWidget* makeHolder(QWidget* parent, const char* name) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

}  // namespace

WZTSplittedViewController::WZTSplittedViewController() = default;
WZTSplittedViewController::~WZTSplittedViewController() = default;

QWidget* WZTSplittedViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("SplittedView");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new WZTSplitView(view);
    layout->addWidget(splitter_);
    holders_[0] = makeHolder(splitter_, "holder1");
    holders_[1] = makeHolder(splitter_, "holder2");
    // The order of these two calls makes holder1 pane 0 and holder2 pane 1, the indexes that
    // extent() and the delegate methods use.
    splitter_->addWidget(holders_[0]);
    splitter_->addWidget(holders_[1]);
    splitter_->setDelegate(this);
    // Without this parameter the split view keeps the orientation from its constructor, panes side
    // by side.
    if (const platform::Value* vertical = parameters().find("SplitIsVertical"))
        splitter_->setVertical(vertical->toBool());
    view_ = view;
    return view;
}

WZTSplitView* WZTSplittedViewController::splitter() {
    // Asking for the view first lets loadView fill splitter_ and holders_; the two holder getters
    // below do the same.
    view();
    return splitter_;
}
QWidget* WZTSplittedViewController::holder1() {
    view();
    return holders_[0];
}
QWidget* WZTSplittedViewController::holder2() {
    view();
    return holders_[1];
}

// The null test keeps a null holder from matching a holder pointer that has not been set yet.
std::shared_ptr<WZTBaseViewController> WZTSplittedViewController::controllerForHolder(const QWidget* holder) const {
    if (holder && holder == holders_[0]) return first_;
    if (holder && holder == holders_[1]) return last_;
    return nullptr;
}

void WZTSplittedViewController::setControllerForHolder(std::shared_ptr<WZTBaseViewController> controller,
                                                       const QWidget* holder) {
    if (holder == holders_[0]) first_ = std::move(controller);
    else if (holder == holders_[1]) last_ = std::move(controller);
}

// Tells whether a view is in the pane now, not whether a controller is assigned to it. A collapsed
// pane has a controller but no view, and restoreCollapsedHolderIfNeeded looks for exactly that
// difference.
bool WZTSplittedViewController::holderHasView(const QWidget* holder) const {
    return holder && holder->layout() && holder->layout()->count() > 0;
}

// A node's position picks its holder, even if an earlier node was skipped: when the first of two
// nodes yields no controller, the second still goes to holder2 and the result is 1. Nodes beyond
// kAllowedNumberOfControllers are ignored.
int WZTSplittedViewController::installSubControllers(const platform::Array& nodes) {
    view();
    int added = 0;
    std::size_t n = std::min<std::size_t>(nodes.size(), kAllowedNumberOfControllers);
    for (std::size_t i = 0; i < n; ++i) {
        // The base call is made for one node at a time, so an unchanged count shows that this node
        // was skipped and that back() would be some earlier child.
        std::size_t before = subControllers().size();
        // The base makes the node's class and its sub-nodes, or skips it.
        WZTBaseViewController::installSubControllers(platform::Array{nodes[i]});
        if (subControllers().size() == before) continue;
        auto child = subControllers().back();
        QWidget* holder = holders_[i];
        setControllerForHolder(child, holder);
        installControllerView(child->view(), holder);
        if (auto* host = dynamic_cast<WZTMultiHostControllerProtocol*>(child.get())) host->updateKeyViewLoop();
        child->didInstall();
        ++added;
    }
    return added;
}

void WZTSplittedViewController::installControllerView(QWidget* view, QWidget* holder) {
    if (!holder) return;
    QLayout* layout = holder->layout();
    // Taking an item out of a layout leaves its widget a child of the holder, so the widget is
    // hidden and detached by hand. It is not deleted, because its controller may install it again;
    // only the layout item is.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
        }
        delete item;
    }
    double p = splitter_ ? splitter_->splitterPercentage() : 0.5;
    // A share of 0.0 alone does not prove a collapse, since it is also the result when both
    // extents are 0, as before the first layout. The extent tests tell the two apart: 0 and 0
    // still installs the view, 800 and 0 leaves it out of holder2 until the pane opens again.
    bool collapsed = (holder == holders_[1] && p == 0.0 && splitter_->extent(1) <= 0 && splitter_->extent(0) > 0) ||
                     (holder == holders_[0] && p == 1.0 && splitter_->extent(0) <= 0 && splitter_->extent(1) > 0);
    if (view && !collapsed) {
        layout->addWidget(view);
        view->show();
    }
    holder->update();
}

// Either controller may be null: without an old one this only installs, without a new one it
// leaves the holder empty. The old controller hears willUninstall while it is still in the tree,
// and the new one gets didInstall only after its view has been handed to the holder.
void WZTSplittedViewController::replaceController(const std::shared_ptr<WZTBaseViewController>& oldController,
                                                  const std::shared_ptr<WZTBaseViewController>& newController,
                                                  QWidget* holder) {
    if (oldController) {
        oldController->willUninstall();
        removeSubController(oldController.get());
        // Kept until the current pass ends: the caller may be inside it.
        auto keep = oldController;
        QTimer::singleShot(0, [keep] {});
    }
    if (newController) addSubController(newController);
    setControllerForHolder(newController, holder);
    installControllerView(newController ? newController->view() : nullptr, holder);
    if (newController) newController->didInstall();
    updateKeyViewLoop();
}

void WZTSplittedViewController::collapseHolder(QWidget* holder) {
    installControllerView(nullptr, holder);
    // A share of 1.0 gives everything to the last pane, 0.0 to the first. The delegate callback
    // this triggers returns early at both values, so it does not refill the holder emptied above.
    splitter()->resizeSubviewsToPercentage(holder == holders_[0] ? 1.0 : 0.0);
    updateKeyViewLoop();
}

// Runs after split view resizes. At a share of 0.0 or 1.0 a pane is still closed, so nothing is
// put back. One call fills at most one holder, the first before the last.
void WZTSplittedViewController::restoreCollapsedHolderIfNeeded() {
    if (!splitter_) return;
    double p = splitter_->splitterPercentage();
    if (p == 0.0 || p == 1.0) return;
    if (!holderHasView(holders_[0]) && first_) {
        installControllerView(first_->view(), holders_[0]);
    } else if (!holderHasView(holders_[1]) && last_) {
        installControllerView(last_->view(), holders_[1]);
    } else {
        return;
    }
    updateKeyViewLoop();
}

void WZTSplittedViewController::splitViewDidResizeSubviews(WZTSplitView&) { restoreCollapsedHolderIfNeeded(); }

// Each child's state goes under its own identifier. A child without an identifier, or with nothing
// to store, leaves no entry.
void WZTSplittedViewController::storeStateTo(platform::Dictionary& state) {
    for (const auto& child : {first_, last_}) {
        if (!child || child->persistenceIdentifier().empty()) continue;
        platform::Dictionary sub;
        child->storeStateTo(sub);
        if (!sub.empty()) state.set(child->persistenceIdentifier(), std::move(sub));
    }
}

void WZTSplittedViewController::restoreStateFrom(const platform::Dictionary* state) {
    for (const auto& child : {first_, last_}) {
        if (!child) continue;
        const platform::Dictionary* sub = nullptr;
        if (state && !child->persistenceIdentifier().empty())
            if (const platform::Value* v = state->find(child->persistenceIdentifier())) sub = v->dictionary();
        // Called even when nothing was saved for the child, so children must accept a null state.
        child->restoreStateFrom(sub);
    }
}

std::vector<QWidget*> WZTSplittedViewController::validatableControls() {
    std::vector<QWidget*> out;
    for (const auto& child : {first_, last_}) {
        if (!child) continue;
        auto more = child->validatableControls();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// Uses the answers WZTPostponedActionManager acts on: 0 allows, 1 refuses, 2 waits. The first
// answer other than 0 wins, and the parent is asked before the children, so a parent's 2 hides a
// child's 1.
int WZTSplittedViewController::shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) {
    // The parent gets this controller as the requester, so a parent running the same code passes
    // over it instead of asking it back.
    if (auto p = parent(); p && p.get() != requester)
        if (int answer = p->shouldAllowChangesFor(this, parameters); answer != 0) return answer;
    for (const auto& child : {first_, last_}) {
        if (!child || child.get() == requester) continue;
        if (int answer = child->shouldAllowChangesFor(requester, parameters); answer != 0) return answer;
    }
    return 0;
}

QAction* WZTSplittedViewController::toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) {
    for (const auto& child : {first_, last_}) {
        if (auto* provider = dynamic_cast<WZTToolbarItemProvider*>(child.get()))
            if (QAction* item = provider->toolbarItemForItemIdentifier(identifier, toolbar)) return item;
        // The tasks host makes "Tasks" and "Search".
        if (auto* tasks = dynamic_cast<WZTTasksHostController*>(child.get()))
            if (WZTToolbarItem* item = tasks->toolbarItemForItemIdentifier(std::string(identifier))) {
                // An item that already has a parent keeps it; otherwise the toolbar becomes its
                // owner.
                if (!item->parent()) item->setParent(toolbar);
                if (item->objectName().isEmpty()) item->setObjectName(QString::fromStdString(item->identifier()));
                return item;
            }
    }
    return nullptr;
}

// The parent is preferred, so a request climbs one level at a time and reaches the window's
// controller only where no parent can take it. view_ is read directly so that asking does not load
// the view. Outside such a window the result is null and callers do nothing.
WZTAutosizingHostControllerProtocol* WZTSplittedViewController::sizeHost() {
    if (auto* host = dynamic_cast<WZTAutosizingHostControllerProtocol*>(parent().get())) return host;
    if (view_)
        if (auto* window = dynamic_cast<WZTUtilityWindow*>(view_->window()))
            return window->windowController();
    return nullptr;
}

WZTMultiHostControllerProtocol* WZTSplittedViewController::keyLoopHost() {
    if (auto* host = dynamic_cast<WZTMultiHostControllerProtocol*>(parent().get())) return host;
    if (view_)
        if (auto* window = dynamic_cast<WZTUtilityWindow*>(view_->window()))
            return window->windowController();
    return nullptr;
}

void WZTSplittedViewController::updateKeyViewLoop() {
    if (auto* host = keyLoopHost()) host->updateKeyViewLoop();
}

void WZTSplittedViewController::forwardSizeRequest(QSize size) {
    // Passes this controller as the child, because a receiving host compares the child's address
    // with its own children.
    if (auto* host = sizeHost()) host->childController(*this, size);
}

void WZTSplittedViewController::childController(WZTBaseViewController&, QSize size) {
    forwardSizeRequest(size);
}

// WZTMainHostController

WZTMainHostController::WZTMainHostController() = default;

WZTMainHostController::~WZTMainHostController() {
    if (devicesItem_) QObject::disconnect(devicesItem_, nullptr, nullptr, nullptr);
}

int WZTMainHostController::installSubControllers(const platform::Array& nodes) {
    int added = WZTSplittedViewController::installSubControllers(nodes);
    WZTSplitView* split = splitter();
    // Sets starting widths only if none exist yet. It follows the base call, which assigns the
    // first and last controllers.
    if (split->extent(0) + split->extent(1) <= 0) {
        double last = lastController() ? lastController()->wantedViewSize().width() : 0;
        // An invalid QSize has a width of -1, hence the lower bound of 0.
        split->setExtents(firstController() ? kDevicesPaneWidth : 0, std::max(0.0, last));
    }
    return added;
}

bool WZTMainHostController::isDevicesVisible() { return holderHasView(holder1()); }

// Hiding remembers the split and gives the whole width to the last pane. Extents 200 and 600 store
// 0.75 and become 0 and 800; showing again at that total computes 200 and 600.
void WZTMainHostController::setDevicesVisible(bool visible) {
    if (visible == isDevicesVisible()) return;
    WZTSplitView* split = splitter();
    // Raised only around the resize below, so no other resize can collapse the devices pane
    // through the delegate.
    canCollapseFirstView_ = true;
    if (!visible) {
        // Must be read before the resize, which turns the share into 1.0.
        splitterPosition_ = split->splitterPercentage();
        installControllerView(nullptr, holder1());
        split->resizeSubviewsToPercentage(1.0);
    } else {
        split->resizeSubviewsToPercentage(splitterPosition_);
    }
    canCollapseFirstView_ = false;
    // Comes after the resize, because installControllerView leaves out a view whose pane is still
    // collapsed.
    if (visible && firstController()) installControllerView(firstController()->view(), holder1());
    adjustWindowSize();
    updateKeyViewLoop();
}

void WZTMainHostController::adjustWindowSize() {
    if (auto* window = dynamic_cast<WZTUtilityWindow*>(view()->window()))
        if (window->windowController()) window->windowController()->adjustWindowSize();
}

bool WZTMainHostController::splitViewCanCollapseSubview(WZTSplitView&, int index) {
    return canCollapseFirstView_ && index == 0;
}

// Holds the first pane at kDevicesPaneWidth when the split view is resized: if it is 20 too wide,
// those 20 move to the last pane. A share of 1.0 means the devices are hidden, and setting extents
// then would open the pane again.
void WZTMainHostController::splitViewResizeSubviewsWithOldSize(WZTSplitView& split, QSize) {
    if (split.splitterPercentage() == 1.0 || split.count() < 2) return;
    double first = split.extent(0);
    if (first == kDevicesPaneWidth) return;
    double difference = first - kDevicesPaneWidth;
    split.setExtents(kDevicesPaneWidth, std::max(0.0, split.extent(1) + difference));
}

// Follows what the holders show, not which controllers exist. With wishes of 200x400 and 600x500
// and a divider d, both panes give 800+d by 500, the first alone 200+d by 400, and an empty first
// holder 600+d by 500.
QSize WZTMainHostController::wantedViewSize() {
    const int d = static_cast<int>(WZTSplitView::kDividerThickness);
    QSize f = firstController() ? firstController()->wantedViewSize() : QSize();
    QSize l = lastController() ? lastController()->wantedViewSize() : QSize();
    bool one = holderHasView(holder1()), two = holderHasView(holder2());
    if (!one) return {l.width() + d, l.height()};
    if (two) return {f.width() + d + l.width(), l.height()};
    return {f.width() + d, f.height()};
}

// Turns one child's wish into a width for the whole view, keeping the other pane as it is. With
// extents 200 and 600, a first child asking for 250 gives 250+d+600, and a last child asking for
// 700 gives 200+d+700. Any other child leaves the width unchanged; the height is always the
// requested one.
void WZTMainHostController::childController(WZTBaseViewController& child, QSize size) {
    WZTSplitView* split = splitter();
    const double d = split->dividerThickness();
    const double h1x = 0, h1w = split->extent(0);
    const double h2x = h1w + d, h2w = split->extent(1);
    double width;
    if (&child == firstController().get()) width = h1x + size.width() + d + h2w;
    else if (&child == lastController().get()) width = h2x + size.width();
    else width = h2x + h2w;
    forwardSizeRequest(QSize(static_cast<int>(width), size.height()));
}

void WZTMainHostController::storeStateTo(platform::Dictionary& state) {
    // Shares one dictionary with the children's entries, so no child may use this key as its
    // persistence identifier.
    state.set("isDevicesVisible", isDevicesVisible());
    WZTSplittedViewController::storeStateTo(state);
}

void WZTMainHostController::restoreStateFrom(const platform::Dictionary* state) {
    auto list = implementorForInterface<WZTDeviceSelectionViewControllerProtocol>();
    // With exactly one device the list is hidden whatever was saved. Otherwise the saved value
    // counts, and a missing or non-boolean one leaves the pane as it is.
    if (list && list->deviceItems().size() == 1) {
        setDevicesVisible(false);
    } else if (state) {
        if (const platform::Value* v = state->find("isDevicesVisible"); v && v->isBool()) setDevicesVisible(v->toBool());
    }
    WZTSplittedViewController::restoreStateFrom(state);
}

void WZTMainHostController::setupItemsInViewMenu(QMenu* menu) {
    // Read once, so this item's title does not follow a later toggle.
    const bool shown = isDevicesVisible();
    QAction* item = menu->addAction(QString::fromStdString(
        utility::localizedString(shown ? "HideDevicesItemTitle" : "ShowDevicesItemTitle")));
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    item->setData(kWZTShowHideDevicesTag);
    // A weak pointer lets the item outlive the host: a late trigger then finds nothing and does
    // nothing. shared_from_this() needs a host already owned by a shared_ptr, so this can't run
    // during construction.
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    QObject::connect(item, &QAction::triggered, [self] {
        if (auto host = std::dynamic_pointer_cast<WZTMainHostController>(self.lock())) host->toggleDevices();
    });
    WZTSplittedViewController::setupItemsInViewMenu(menu);
}

QAction* WZTMainHostController::toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) {
    if (identifier != "Devices") return WZTSplittedViewController::toolbarItemForItemIdentifier(identifier, toolbar);
    auto* item = new QAction(QString::fromStdString(utility::localizedString("DevicesItemTitleString")), toolbar);
    item->setObjectName("Devices");
    item->setToolTip(QString::fromStdString(utility::localizedString("DevicesItemTooltipString")));
    item->setData(0);
    auto self = std::weak_ptr<WZTBaseViewController>(shared_from_this());
    QObject::connect(item, &QAction::triggered, [self] {
        if (auto host = std::dynamic_pointer_cast<WZTMainHostController>(self.lock())) host->toggleDevices();
    });
    // Kept so that willUninstall and the destructor can disconnect an item that the toolbar owns.
    devicesItem_ = item;
    return item;
}

void WZTMainHostController::willUninstall() {
    // The toolbar outlives the tree: its Devices item stops reaching this host.
    if (devicesItem_) QObject::disconnect(devicesItem_, &QAction::triggered, nullptr, nullptr);
}

// The three names are this host's own and must match exactly, colon included. Any other name
// counts as answered if at least one child answers it.
bool WZTMainHostController::answersAction(std::string_view name) const {
    if (name == "performShowAllTasks:" || name == "performTaskSelectionByMenuItem:" ||
        name == "performAdvancedModeToggle:")
        return true;
    for (const auto& child : subControllers())
        if (child && child->answersAction(name)) return true;
    return false;
}

// Every child that answers the action is told, not just the first. If no child does, as can happen
// with the host's own three names, the refusal ends here silently.
void WZTMainHostController::couldNotPerformPostponedAction(const std::string& name, const platform::Value& object) {
    for (const auto& child : subControllers())
        if (child && child->answersAction(name)) child->couldNotPerformPostponedAction(name, object);
}
