/*
 * Keeps the tasks of one device and shows them as a grid of icons under group titles. Tasks are
 * loaded from the model description; plugins whose task does not load wait in unavailable_ and are
 * tried again when the collection is updated, and tasks that stop being applicable go back to that
 * list. prepareTaskSelectionView() turns the visible tasks into grid items and records which task
 * each item stands for, so that a click can be passed to the delegate as a task. Creating the
 * controller and updating the collection do not rebuild the grid, so the caller has to do that
 * afterwards; unhiding tasks and switching advanced mode rebuild it themselves.
 */
#include "utility/tasks/WZTTaskSelectionViewController.h"

#include <algorithm>
#include <climits>
#include <map>

#include <QCoreApplication>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "platform/foundation/ClassRegistry.h"
#include "utility/tasks/WZTTaskViewController.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// A task's icon comes back as a new image at every device change. One QIcon per bundle and
// picture lets the grid reuse the pixmap it already scaled instead of converting and caching
// it again for every cell. Released with the application; bounded by the bundles installed.
struct KeptIcon {
    // The picture the icon was made from. QImage compares by content, so a newly loaded but
    // identical image still finds its icon.
    QImage image;
    QIcon icon;
};

std::map<std::string, KeptIcon>& keptIcons() {
    // The map is allocated and never deleted, so it stays usable during exit. Its contents are
    // cleared by the post routine, because pixmaps must not outlive the application object.
    static std::map<std::string, KeptIcon>* kept = [] {
        qAddPostRoutine([] { keptIcons().clear(); });
        return new std::map<std::string, KeptIcon>;
    }();
    return *kept;
}

QIcon iconForTask(const std::string& bundleName, const QImage& image) {
    // Without a picture or a bundle name there is nothing to key on, so the icon is made but not
    // kept.
    if (image.isNull() || bundleName.empty()) return QIcon(QPixmap::fromImage(image));
    auto& kept = keptIcons();
    if (auto it = kept.find(bundleName); it != kept.end() && it->second.image == image) return it->second.icon;
    // Clearing before the insert keeps the map at 256 entries or fewer. Icons already in a grid
    // are unaffected, since QIcon copies share their data.
    if (kept.size() >= 256) kept.clear();
    QIcon icon(QPixmap::fromImage(image));
    // The key is the bundle alone, so a changed picture replaces the one kept before.
    kept[bundleName] = KeptIcon{image, icon};
    return icon;
}

struct GroupInfo {
    const char* titleKey;
    int weight;
};

// Maps a task's group code to its title and its place in the grid. The weight gives the order, not
// the code: code 4 has weight 1 and so comes right after code 0 and before code 5, which has
// weight 2.
const std::map<long long, GroupInfo>& groupTable() {
    static const std::map<long long, GroupInfo> table{
        {0, {"kTaskGroupInformationAndPrintQualityTitleKey", 0}},
        {1, {"kTaskGroupPrinterSettingsTitleKey", 4}},
        {2, {"kTaskGroupFaxSettingsTitleKey", 7}},
        {3, {"kTaskGroupNetworkSettingsTitleKey", 6}},
        {4, {"kTaskGroupInformationTitleKey", 1}},
        {5, {"kTaskGroupJobCenterTitleKey", 2}},
        {6, {"kTaskGroupColorCenterTitleKey", 3}},
        {7, {"kTaskGroupConfigurationTitleKey", 5}},
        {8, {"kTaskGroupSupportTitleKey", 9}},
        {9, {"kWZTTaskGroupScanSettingsTitleKey", 8}},
        {LLONG_MAX, {"kTaskGroupUnknownTitleKey", 10}},
    };
    return table;
}

// Titles, localized once for the process.
const std::string& titleFor(const char* key) {
    // Map nodes do not move and nothing is erased, so the returned references stay valid.
    static std::map<std::string, std::string> titles;
    auto found = titles.find(key);
    if (found == titles.end()) found = titles.emplace(key, utility::localizedString(key)).first;
    return found->second;
}

// The pane: a scroll view filling it, the grid as wide as the scroll view's visible part.
class TaskSelectionView final : public QWidget {
public:
    QScrollArea* scroll = nullptr;
    QPointer<WZTIconGroupsView> grid;

    // The viewport takes its width when the scroll view lays out, which for a pane resized
    // while hidden comes after the pane's own resize: follow the viewport itself.
    void followViewport() { scroll->viewport()->installEventFilter(this); }

protected:
    // The first resize can arrive before loadView() has set scroll, hence the null test.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!scroll) return;
        scroll->setGeometry(rect());
        fitGrid();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (scroll && watched == scroll->viewport() && event->type() == QEvent::Resize) fitGrid();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fitGrid() {
        // Resizing only on a real difference stops the loop in which a new grid size shows or
        // hides the scroll bar, resizes the viewport and leads back here.
        if (grid && grid->width() != scroll->viewport()->width()) grid->resize(scroll->viewport()->width(), grid->height());
    }
};

}  // namespace

// The grid is a widget and may live on in its parent, so it must not keep a pointer to this
// controller. grid_ is null if the pane was never loaded.
WZTTaskSelectionViewController::~WZTTaskSelectionViewController() {
    if (grid_) grid_->setDelegate(nullptr);
    WZTBaseViewController::willUninstall();
}

// Returns null if the base class refuses the parameters. The tasks are loaded on return, but the
// grid is still empty.
std::shared_ptr<WZTTaskSelectionViewController> WZTTaskSelectionViewController::create(
    const platform::Dictionary& modelDescription, const std::shared_ptr<WZTTransport>& connection) {
    auto selection = std::make_shared<WZTTaskSelectionViewController>();
    if (!selection->initWithParameters({{"ModelDescription", modelDescription}})) return nullptr;
    selection->tasks_.reserve(10);
    selection->preparePluginsWithModelDescription(modelDescription, connection);
    return selection;
}

QWidget* WZTTaskSelectionViewController::loadView() {
    auto* pane = new TaskSelectionView;
    pane->setObjectName(QStringLiteral("TaskSelectionView"));
    pane->scroll = new QScrollArea(pane);
    pane->scroll->setFrameShape(QFrame::NoFrame);
    // The grid decides its own height and scrolls when it is taller than the pane; only its width
    // is fitted, by the pane.
    pane->scroll->setWidgetResizable(false);
    pane->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new WZTIconGroupsView;
    pane->scroll->setWidget(grid_);
    pane->grid = grid_;
    grid_->setDelegate(this);
    grid_->setMinHeight(kGridMinHeight);
    pane->resize(kMinimumWidth, static_cast<int>(kGridMinHeight));
    // A pane that is not shown has not had its resize event yet, so the grid gets its first width
    // by hand.
    grid_->resize(pane->scroll->viewport()->width(), grid_->height());
    pane->followViewport();
    return pane;
}

WZTIconGroupsView* WZTTaskSelectionViewController::tasksView() {
    // Loads the pane on first use, which is what sets grid_.
    view();
    return grid_;
}

// A hidden task is listed in both tasks_ and hidden_: the first holds every task, the second only
// masks some of them in the grid.
void WZTTaskSelectionViewController::addTask(const std::shared_ptr<WZTTaskViewController>& task, bool registerActions) {
    auto& controller = task->taskController();
    if (controller->isHidden()) hidden_.push_back(task);
    tasks_.push_back(task);
    if (registerActions)
        for (const auto& action : controller->supportedActions()) actions_[action] = task;  // a later one wins
}

void WZTTaskSelectionViewController::preparePluginsWithModelDescription(const platform::Dictionary& modelDescription,
                                                                        const std::shared_ptr<WZTTransport>& connection) {
    std::vector<platform::Dictionary> plugins;
    if (const platform::Value* list = modelDescription.find(kDeviceConfigPluginsKey); list && list->array())
        for (const auto& plugin : *list->array())
            if (plugin.dictionary()) plugins.push_back(*plugin.dictionary());
    // Added even when the description lists no plugins. Coming last, it also wins any action that
    // an earlier task supports.
    plugins.push_back({{std::string(kDeviceConfigPluginNameKey), std::string(kLandingPagePluginNameKey)}});
    for (const auto& plugin : plugins) {
        // A plugin without a task is remembered once, as its whole dictionary, for the next update
        // of the collection.
        if (auto task = WZTTaskViewController::loadTask(plugin, connection))
            addTask(task, true);
        else if (std::find(unavailable_.begin(), unavailable_.end(), plugin) == unavailable_.end())
            unavailable_.push_back(plugin);
    }
}

// Being hidden outweighs advanced mode: such a task stays out of the grid until its key sequence
// is given.
bool WZTTaskSelectionViewController::isVisible(const WZTTaskViewController& task) const {
    if (std::any_of(hidden_.begin(), hidden_.end(), [&](const auto& h) { return h.get() == &task; })) return false;
    return advanced_ || !task.taskController()->isAdvanced();
}

void WZTTaskSelectionViewController::prepareTaskSelectionView() {
    ++rebuilds_;
    // The ordered map sorts the groups by weight, while tasks within a band keep their order in
    // tasks_. Tasks with codes 1, 4 and 0 go to bands 4, 1 and 0 and so appear as 0, 4, 1.
    std::map<int, WZTIconGroupsView::Items> bands;
    itemTasks_.clear();
    for (const auto& task : tasks_) {
        if (!isVisible(*task)) continue;
        auto& controller = task->taskController();
        auto item = std::make_shared<WZTIconGroupsViewItem>();
        item->setName(controller->taskName());
        item->setIcon(iconForTask(task->taskBundleName(), controller->taskIcon()));
        item->setGroup(taskGroupForCode(controller->taskGroup()));
        item->setTooltip(controller->taskName());
        item->setKeywords(controller->searchKeywords());
        item->setRepresentedObject(platform::Value(task->taskBundleName()));
        // Held weakly, so an old grid does not keep a removed task alive.
        itemTasks_[item.get()] = task;
        bands[UIWeightForGroupCode(controller->taskGroup())].push_back(std::move(item));
    }
    WZTIconGroupsView::Items items;
    for (auto& band : bands) items.insert(items.end(), band.second.begin(), band.second.end());
    WZTIconGroupsView* grid = tasksView();
    QWidget* pane = view();
    if (auto* selectionView = dynamic_cast<TaskSelectionView*>(pane); selectionView && selectionView->scroll)
        selectionView->scroll->setGeometry(pane->rect());
    grid->setItems(items);
    // Only after setItems() is the grid's height known. The pane takes that height up to the
    // allowed one, and the rest is scrolled.
    pane->setGeometry(pane->x(), pane->y(), pane->width(), allowedHeight(grid->height()));
    adjustViewSize();
}

// With a grid of 700 and a delegate allowing 500 the result is 500. No delegate, or an empty size
// from it, means no limit.
int WZTTaskSelectionViewController::allowedHeight(int height) {
    if (!delegate_) return height;
    const QSize max = delegate_->maxAllowedViewSizeForTaskSelectionViewController(*this);
    return max.isEmpty() ? height : std::min(height, max.height());
}

void WZTTaskSelectionViewController::adjustViewSize() {
    QWidget* pane = view();
    WZTIconGroupsView* grid = tasksView();
    // The width is settled first, because laying the icons out for a new width can change the
    // grid's height, which is read afterwards.
    const int width = std::max(pane->width(), kMinimumWidth);
    if (grid->width() != width) {
        grid->resize(width, grid->height());
        grid->updateItems();  // a hidden grid gets its resize only when shown
    }
    const int height = allowedHeight(grid->height());
    pane->resize(width, height);
    if (auto* selectionView = dynamic_cast<TaskSelectionView*>(pane); selectionView && selectionView->scroll)
        selectionView->scroll->setGeometry(0, 0, width, height);
}

QSize WZTTaskSelectionViewController::wantedViewSize() {
    return QSize(view()->width(), allowedHeight(tasksView()->height()));
}

// Looks at every task, hidden ones included.
bool WZTTaskSelectionViewController::hasAdvancedTasks() const {
    return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->taskController()->isAdvanced(); });
}

void WZTTaskSelectionViewController::setAdvancedMode(bool on) {
    if (on == advanced_) return;
    // Has to be set before the rebuild, since isVisible() reads it.
    advanced_ = on;
    prepareTaskSelectionView();
}

// Also finds hidden and advanced tasks, because actions are registered whether or not the task has
// an icon.
std::shared_ptr<WZTTaskViewController> WZTTaskSelectionViewController::taskViewControllerForTaskWithSupportedAction(
    const std::string& action) const {
    auto found = actions_.find(action);
    return found == actions_.end() ? nullptr : found->second;
}

std::shared_ptr<WZTTaskViewController> WZTTaskSelectionViewController::taskViewControllerForTaskWithBundleName(
    const std::string& name) const {
    // The first match wins, and an empty name matches nothing, not even a task whose own bundle
    // name is empty.
    for (const auto& task : tasks_)
        if (!name.empty() && task->taskBundleName() == name) return task;
    return nullptr;
}

bool WZTTaskSelectionViewController::unhideTaskWithSequence(const std::string& sequence) {
    bool any = false;
    // Runs from the end so that erasing does not shift entries still to be tested: with three
    // tasks, removing index 2 leaves 0 and 1 in place. One sequence may unhide several tasks.
    for (auto i = hidden_.size(); i-- > 0;) {
        if (hidden_[i]->taskController()->isUnhideKeySequence(sequence)) {
            hidden_.erase(hidden_.begin() + static_cast<std::ptrdiff_t>(i));
            any = true;
        }
    }
    if (any) prepareTaskSelectionView();
    return any;
}

// Returns whether the set of tasks changed. Both lists are worked out before anything is altered,
// so an unchanged collection leaves all members as they were.
bool WZTTaskSelectionViewController::updateCollectionOfAvailableTasksForPrinterConnection(
    const std::shared_ptr<WZTTransport>& connection) {
    Tasks removed;
    for (const auto& task : tasks_)
        if (!task->taskController()->isApplicable()) removed.push_back(task);
    Tasks added;
    std::vector<platform::Dictionary> loadedAgain;
    // Runs before the removed tasks are put into unavailable_, so a task dropped in this call is
    // tried again in the next one at the earliest. Successes are noted and erased later, because
    // erasing here would invalidate the loop.
    for (const auto& plugin : unavailable_) {
        if (auto task = WZTTaskViewController::loadTask(plugin, connection)) {
            added.push_back(task);
            loadedAgain.push_back(plugin);
        }
    }
    if (removed.empty() && added.empty()) return false;
    for (const auto& task : removed) {
        platform::Dictionary plugin{{std::string(kDeviceConfigPluginNameKey), task->taskBundleName()}};
        if (std::find(unavailable_.begin(), unavailable_.end(), plugin) == unavailable_.end()) unavailable_.push_back(plugin);
        tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
        // A task that no longer applies serves no action and leaves the hidden ones.
        hidden_.erase(std::remove(hidden_.begin(), hidden_.end(), task), hidden_.end());
        for (auto it = actions_.begin(); it != actions_.end();) {
            if (it->second == task)
                it = actions_.erase(it);
            else
                ++it;
        }
    }
    // The search cannot fail: these entries were copied from unavailable_, which holds no
    // duplicates and has only been appended to since.
    for (const auto& plugin : loadedAgain) unavailable_.erase(std::find(unavailable_.begin(), unavailable_.end(), plugin));
    // Added after the removals, at the end of tasks_, so new tasks follow the existing ones of
    // their group and take over any action they share.
    for (const auto& task : added) addTask(task, true);
    return true;
}

std::string WZTTaskSelectionViewController::taskGroupForCode(long long code) {
    auto found = groupTable().find(code);
    return titleFor(found == groupTable().end() ? "kTaskGroupUnknownTitleKey" : found->second.titleKey);
}

int WZTTaskSelectionViewController::UIWeightForGroupCode(long long code) {
    auto found = groupTable().find(code);
    // One more than the highest weight in the table, so unlisted codes come last, directly after
    // the LLONG_MAX group, whose title they share.
    return found == groupTable().end() ? 11 : found->second.weight;
}

// Null for an item from before the last rebuild and for a task that no longer exists; a click on
// either is then ignored.
std::shared_ptr<WZTTaskViewController> WZTTaskSelectionViewController::taskForItem(const WZTIconGroupsViewItem* item) const {
    auto found = itemTasks_.find(item);
    return found == itemTasks_.end() ? nullptr : found->second.lock();
}

void WZTTaskSelectionViewController::iconGroupsView(WZTIconGroupsView&, const std::shared_ptr<WZTIconGroupsViewItem>& item) {
    auto task = taskForItem(item.get());
    if (delegate_ && task) delegate_->taskSelectionViewController(*this, task);
}

// Asks the grid, loading the pane if necessary, so only tasks put there by the last rebuild can be
// found.
std::optional<std::vector<std::string>> WZTTaskSelectionViewController::searchKeyword(const std::string& keyword) {
    return tasksView()->searchKeyword(keyword);
}

void WZTTaskSelectionViewController::highlightTasksForString(const std::string& string) {
    tasksView()->highlightTasksForString(string);
}

void WZTTaskSelectionViewController::goToHighlightedSelection() { tasksView()->goToHighlightedSelection(); }
