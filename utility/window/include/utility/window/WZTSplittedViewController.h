// WZTSplittedViewController: a pane controller showing two child controllers in a
// WZTSplitView, and WZTMainHostController, the utility window's root (device list | tasks).
#pragma once

#include <QPointer>

#include "common-lib/WZTBaseViewController.h"
#include "utility/window/WZTHostProtocols.h"
#include "utility/window/WZTSplitView.h"

// Contract:
// - Main thread only. At most two children, one per holder (holder1 first, holder2 last).
// - The view (a split view with two holders) is made on first need; "SplitIsVertical" of the
//   parameters sets the orientation.
// - updateKeyViewLoop and size requests go to the parent when it is a host of that kind, else
//   to the window controller of the view's window when it is.
class WZTSplittedViewController : public WZTBaseViewController,
                                  public WZTMultiHostControllerProtocol,
                                  public WZTAutosizingHostControllerProtocol,
                                  public WZTToolbarItemProvider,
                                  public WZTSplitViewDelegate {
public:
    static constexpr int kAllowedNumberOfControllers = 2;

    WZTSplittedViewController();
    ~WZTSplittedViewController() override;

    std::string bundleName() const override { return "SplittedView"; }
    QWidget* loadView() override;

    // Up to two nodes, each into its holder; a node that makes nothing leaves its holder empty.
    int installSubControllers(const platform::Array& nodes) override;
    void storeStateTo(platform::Dictionary& state) override;
    void restoreStateFrom(const platform::Dictionary* state) override;
    std::vector<QWidget*> validatableControls() override;
    int shouldAllowChangesFor(const void* requester, const platform::Dictionary* parameters) override;
    QAction* toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) override;

    // Holders and their controllers.
    WZTSplitView* splitter();
    QWidget* holder1();
    QWidget* holder2();
    std::shared_ptr<WZTBaseViewController> controllerForHolder(const QWidget* holder) const;
    void setControllerForHolder(std::shared_ptr<WZTBaseViewController> controller, const QWidget* holder);
    std::shared_ptr<WZTBaseViewController> firstController() const { return first_; }
    std::shared_ptr<WZTBaseViewController> lastController() const { return last_; }

    // Swaps the controller of holder; the old one goes at the end of the current pass.
    void replaceController(const std::shared_ptr<WZTBaseViewController>& oldController,
                           const std::shared_ptr<WZTBaseViewController>& newController, QWidget* holder);
    // Puts view (or nothing) into holder; not into a collapsed holder.
    void installControllerView(QWidget* view, QWidget* holder);
    // Empties holder and collapses it.
    void collapseHolder(QWidget* holder);
    void restoreCollapsedHolderIfNeeded();
    bool holderHasView(const QWidget* holder) const;

    // WZTMultiHostControllerProtocol / WZTAutosizingHostControllerProtocol.
    void updateKeyViewLoop() override;
    void childController(WZTBaseViewController& child, QSize size) override;

    // WZTSplitViewDelegate.
    void splitViewDidResizeSubviews(WZTSplitView& split) override;

protected:
    // The host the requests go to (parent or window controller), or null.
    WZTAutosizingHostControllerProtocol* sizeHost();
    WZTMultiHostControllerProtocol* keyLoopHost();
    void forwardSizeRequest(QSize size);

private:
    QPointer<QWidget> view_;
    WZTSplitView* splitter_ = nullptr;
    QWidget* holders_[2] = {nullptr, nullptr};
    std::shared_ptr<WZTBaseViewController> first_, last_;
};

// Contract: as its base; the first pane is 241 points wide while shown and hidden for exactly
// one listed device.
class WZTMainHostController : public WZTSplittedViewController {
public:
    static constexpr double kDevicesPaneWidth = 241.0;
    static std::string persistenceIdentifierName() { return "MainHostPreferences"; }

    WZTMainHostController();
    ~WZTMainHostController() override;

    std::string persistenceIdentifier() const override { return persistenceIdentifierName(); }
    // As the base, then the first layout: the pane at 241 points, the rest to the tasks.
    int installSubControllers(const platform::Array& nodes) override;
    void storeStateTo(platform::Dictionary& state) override;
    void restoreStateFrom(const platform::Dictionary* state) override;
    void setupItemsInViewMenu(QMenu* menu) override;
    QAction* toolbarItemForItemIdentifier(std::string_view identifier, QToolBar* toolbar) override;
    QSize wantedViewSize() override;
    void childController(WZTBaseViewController& child, QSize size) override;
    void willUninstall() override;
    // As the tree's root: the tasks host's changes of what it shows ("performShowAllTasks:",
    // "performTaskSelectionByMenuItem:", "performAdvancedModeToggle:") and the actions a
    // sub-controller answers itself (the device list's selections) wait here for consent.
    bool answersAction(std::string_view name) const override;
    // A refused action goes to the sub-controllers, so the one that asked puts itself back.
    void couldNotPerformPostponedAction(const std::string& name, const platform::Value& object) override;

    bool isDevicesVisible();
    void setDevicesVisible(bool visible);
    void toggleDevices() { setDevicesVisible(!isDevicesVisible()); }
    double splitterPosition() const { return splitterPosition_; }

    // WZTSplitViewDelegate: fixed 241-point pane, collapsible only while hiding or showing.
    bool respondsToCanCollapse() const override { return true; }
    bool respondsToConstrainMax() const override { return true; }
    bool respondsToConstrainMin() const override { return true; }
    bool splitViewCanCollapseSubview(WZTSplitView& split, int index) override;
    double splitViewConstrainMaxCoordinate(WZTSplitView&, double, int) override { return kDevicesPaneWidth; }
    double splitViewConstrainMinCoordinate(WZTSplitView&, double, int) override { return kDevicesPaneWidth; }
    void splitViewResizeSubviewsWithOldSize(WZTSplitView& split, QSize oldSize) override;

private:
    void adjustWindowSize();

    double splitterPosition_ = 0.5;
    bool canCollapseFirstView_ = false;
    QPointer<QAction> devicesItem_;
};
