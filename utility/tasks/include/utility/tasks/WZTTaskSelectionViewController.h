// WZTTaskSelectionViewController: a device's tasks from its model description, shown as the
// icon grid in bands by task group.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>

#include "common-lib/WZTBaseViewController.h"
#include "utility/views/WZTIconGroupsView.h"

class WZTTaskSelectionViewController;
class WZTTaskViewController;
class WZTTransport;

// What the task selection asks of its owner, the tasks host. Defaults: no maximum, nothing.
class WZTTaskSelectionDelegate {
public:
    virtual ~WZTTaskSelectionDelegate() = default;
    // maxAllowedViewSizeForTaskSelectionViewController: an empty size for none.
    virtual QSize maxAllowedViewSizeForTaskSelectionViewController(WZTTaskSelectionViewController&) { return {}; }
    // taskSelectionViewController:didSelectTask:
    virtual void taskSelectionViewController(WZTTaskSelectionViewController&,
                                             const std::shared_ptr<WZTTaskViewController>&) {}
};

// Contract:
// - Main thread only. One per shown device; it owns the device's task view controllers, and
//   its advanced mode and unhidden tasks live with it.
// - The delegate is not owned; its owner clears it before it goes.
class WZTTaskSelectionViewController : public WZTBaseViewController, public WZTIconGroupsViewDelegate {
public:
    static constexpr int kMinimumWidth = 554;
    static constexpr double kGridMinHeight = 350;

    using Tasks = std::vector<std::shared_ptr<WZTTaskViewController>>;

    ~WZTTaskSelectionViewController() override;
    // initWithParameters: with "ModelDescription" and "PrinterConnection".
    [[nodiscard]] static std::shared_ptr<WZTTaskSelectionViewController> create(
        const platform::Dictionary& modelDescription, const std::shared_ptr<WZTTransport>& connection);

    std::string bundleName() const override { return "TaskSelectionView"; }
    QWidget* loadView() override;
    WZTIconGroupsView* tasksView();

    WZTTaskSelectionDelegate* delegate() const { return delegate_; }
    void setDelegate(WZTTaskSelectionDelegate* delegate) { delegate_ = delegate; }

    void preparePluginsWithModelDescription(const platform::Dictionary& modelDescription,
                                            const std::shared_ptr<WZTTransport>& connection);
    void update() { prepareTaskSelectionView(); }
    void prepareTaskSelectionView();

    const Tasks& tasks() const { return tasks_; }
    const Tasks& hiddenTasks() const { return hidden_; }
    const std::vector<platform::Dictionary>& namesOfUnavailablePlugins() const { return unavailable_; }
    const std::map<std::string, std::shared_ptr<WZTTaskViewController>>& actionsTasks() const { return actions_; }
    bool hasAdvancedTasks() const;
    bool advancedMode() const { return advanced_; }
    void setAdvancedMode(bool on);
    // Whether task is shown in the grid (not hidden, not advanced unless in advanced mode).
    bool isVisible(const WZTTaskViewController& task) const;
    std::shared_ptr<WZTTaskViewController> taskViewControllerForTaskWithSupportedAction(const std::string& action) const;
    std::shared_ptr<WZTTaskViewController> taskViewControllerForTaskWithBundleName(const std::string& name) const;
    bool unhideTaskWithSequence(const std::string& sequence);
    bool updateCollectionOfAvailableTasksForPrinterConnection(const std::shared_ptr<WZTTransport>& connection);

    static std::string taskGroupForCode(long long code);
    static int UIWeightForGroupCode(long long code);

    // From the grid.
    void iconGroupsView(WZTIconGroupsView& view, const std::shared_ptr<WZTIconGroupsViewItem>& item) override;
    std::optional<std::vector<std::string>> searchKeyword(const std::string& keyword);
    void highlightTasksForString(const std::string& string);
    void goToHighlightedSelection();

    QSize wantedViewSize() override;
    void adjustViewSize();
    // How many times the grid was rebuilt (tests of "no rebuild").
    int rebuildCount() const { return rebuilds_; }
    // The task view controller a grid item stands for.
    std::shared_ptr<WZTTaskViewController> taskForItem(const WZTIconGroupsViewItem* item) const;

private:
    void addTask(const std::shared_ptr<WZTTaskViewController>& task, bool registerActions);
    int allowedHeight(int height);

    Tasks tasks_;
    Tasks hidden_;
    std::vector<platform::Dictionary> unavailable_;
    std::map<std::string, std::shared_ptr<WZTTaskViewController>> actions_;
    bool advanced_ = false;
    WZTTaskSelectionDelegate* delegate_ = nullptr;
    QPointer<WZTIconGroupsView> grid_;
    std::map<const WZTIconGroupsViewItem*, std::weak_ptr<WZTTaskViewController>> itemTasks_;
    int rebuilds_ = 0;
};
