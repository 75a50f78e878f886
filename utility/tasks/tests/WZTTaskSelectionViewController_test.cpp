// labels: gui
// The task selection: bands by weight, hidden and advanced tasks, look-ups and the refresh.
#include <gtest/gtest.h>

#include <climits>

#include "TasksTestSupport.h"
#include "utility/tasks/WZTTaskSelectionViewController.h"

using taskstest::control;
using taskstest::model;

namespace {

class Selection : public ::testing::Test {
protected:
    viewstest::ResourceBundle resources{true, taskstest::coreCompatibility()};
    taskstest::Device device;
    Selection() { taskstest::allowStandIns(); }
    // Creation may yield null, so update() is guarded and a test can assert on the result. The
    // update fills the grid, which lets tests read bands and cells straight away.
    std::shared_ptr<WZTTaskSelectionViewController> make(const std::vector<std::string>& names) {
        auto selection = WZTTaskSelectionViewController::create(model(names), device.connection);
        if (selection) selection->update();
        return selection;
    }
    static std::vector<std::string> bandNames(WZTTaskSelectionViewController& s) {
        std::vector<std::string> names;
        for (const auto& g : s.tasksView()->groups()) names.push_back(g->name());
        return names;
    }
};

TEST_F(Selection, WeightsTable) {
    struct Case {
        long long code;
        int weight;
        const char* key;
    };
    // Weight, not code, sets the order of the bands: code 4 has weight 1 while code 1 has weight
    // 4. The largest code gets weight 10 and unrecognised or negative codes get 11, yet all of
    // them share the unknown title.
    const Case cases[] = {{0, 0, "kTaskGroupInformationAndPrintQualityTitleKey"}, {4, 1, "kTaskGroupInformationTitleKey"},
                          {5, 2, "kTaskGroupJobCenterTitleKey"},  {6, 3, "kTaskGroupColorCenterTitleKey"},
                          {1, 4, "kTaskGroupPrinterSettingsTitleKey"}, {7, 5, "kTaskGroupConfigurationTitleKey"},
                          {3, 6, "kTaskGroupNetworkSettingsTitleKey"}, {2, 7, "kTaskGroupFaxSettingsTitleKey"},
                          {9, 8, "kWZTTaskGroupScanSettingsTitleKey"}, {8, 9, "kTaskGroupSupportTitleKey"},
                          {LLONG_MAX, 10, "kTaskGroupUnknownTitleKey"}, {-3, 11, "kTaskGroupUnknownTitleKey"},
                          {99, 11, "kTaskGroupUnknownTitleKey"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WZTTaskSelectionViewController::UIWeightForGroupCode(c.code), c.weight);
        EXPECT_EQ(WZTTaskSelectionViewController::taskGroupForCode(c.code), utility::localizedString(c.key));
    }
}

TEST_F(Selection, TasksInModelOrderWithTheLandingPageLastAndBandsByWeight) {
    auto s = make({"Message Center", "StandInReconnect", "StandInUnloadableEqual", "StandInNormal", "StandInHidden",
                   "StandInAdvanced", "StandInAssistant", "AdminDisabledFeatures"});
    ASSERT_TRUE(s);
    std::vector<std::string> names;
    for (const auto& t : s->tasks()) names.push_back(t->taskBundleName());
    // Eight names go in and eight tasks come out: StandInUnloadableEqual is dropped, and
    // LandingPage, which the model does not name, is appended.
    EXPECT_EQ(names, (std::vector<std::string>{"Message Center", "StandInReconnect", "StandInNormal", "StandInHidden",
                                               "StandInAdvanced", "StandInAssistant", "AdminDisabledFeatures",
                                               "LandingPage"}));
    // The count is asserted rather than expected because the next lines index the list, and an
    // empty one must stop the test first.
    ASSERT_EQ(s->namesOfUnavailablePlugins().size(), 1u);
    ASSERT_EQ(s->hiddenTasks().size(), 1u);
    EXPECT_EQ(s->hiddenTasks()[0]->taskBundleName(), "StandInHidden");
    // Landing (0), Printer Status (4 → 1), Network (3 → 6), Message Center (8 → 9),
    // Assistant (largest code → 10), Disabled Features (99 → 11); hidden and advanced left out.
    EXPECT_EQ(bandNames(*s), (std::vector<std::string>{
                                 utility::localizedString("kTaskGroupInformationAndPrintQualityTitleKey"),
                                 utility::localizedString("kTaskGroupInformationTitleKey"),
                                 utility::localizedString("kTaskGroupNetworkSettingsTitleKey"),
                                 utility::localizedString("kTaskGroupSupportTitleKey"),
                                 utility::localizedString("kTaskGroupUnknownTitleKey")}));
    // Of the eight tasks, the hidden and the advanced one are left out, and the remaining six fill
    // five bands. Weights 10 and 11 have the same title, so their two tasks share the last band,
    // still ordered by weight.
    const auto& unknown = s->tasksView()->groups().back()->cells();
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0]->representedItem()->name(), "Assistant Step");  // largest code before unknown codes
    EXPECT_EQ(unknown[1]->representedItem()->name(), "Disabled Features");
    EXPECT_EQ(s->tasksView()->minHeight(), 350);
}

TEST_F(Selection, LookUpsHiddenAndAdvanced) {
    auto s = make({"StandInNormal", "StandInHidden", "StandInAdvanced"});
    // A later plug-in wins a shared action; hidden tasks still serve theirs.
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("shared")->taskBundleName(), "StandInAdvanced");
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("secret")->taskBundleName(), "StandInHidden");
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("none"), nullptr);
    EXPECT_EQ(s->taskViewControllerForTaskWithBundleName("StandInHidden")->taskBundleName(), "StandInHidden");
    // Bundle names match by exact case, and an empty name finds nothing.
    EXPECT_EQ(s->taskViewControllerForTaskWithBundleName("standinhidden"), nullptr);
    EXPECT_EQ(s->taskViewControllerForTaskWithBundleName(""), nullptr);

    EXPECT_TRUE(s->hasAdvancedTasks());
    EXPECT_EQ(s->tasksView()->cells().size(), 2u);  // normal and landing page
    // Rebuilds are compared with a count taken here, since creating and updating the selection may
    // already have caused some.
    const int rebuilds = s->rebuildCount();
    s->setAdvancedMode(false);  // the value it has: no rebuild
    EXPECT_EQ(s->rebuildCount(), rebuilds);
    s->setAdvancedMode(true);
    // Exactly one rebuild per real change of mode; the cells can be checked next without calling
    // update().
    EXPECT_EQ(s->rebuildCount(), rebuilds + 1);
    EXPECT_EQ(s->tasksView()->cells().size(), 3u);  // advanced shown, hidden still not

    EXPECT_FALSE(s->unhideTaskWithSequence("nope"));
    // The right sequence takes the task off the hidden list and refreshes the grid by itself:
    // three cells become four. Advanced mode is still on, so the advanced task is among them.
    EXPECT_TRUE(s->unhideTaskWithSequence("hid"));
    EXPECT_TRUE(s->hiddenTasks().empty());
    EXPECT_EQ(s->tasksView()->cells().size(), 4u);
}

TEST_F(Selection, PaneNeverNarrowerThan554) {
    auto s = make({"StandInNormal"});
    // Starts below the minimum, so the width is raised from 300 to 554 for both the pane and its
    // grid, while the wanted height follows the grid's.
    s->view()->resize(300, 200);
    s->adjustViewSize();
    EXPECT_EQ(s->view()->width(), 554);
    EXPECT_EQ(s->tasksView()->width(), 554);
    EXPECT_EQ(s->wantedViewSize().height(), s->tasksView()->height());
}

TEST_F(Selection, ActivatingAnItemReachesTheDelegateWithItsTask) {
    struct Delegate : WZTTaskSelectionDelegate {
        std::vector<std::string> selected;
        void taskSelectionViewController(WZTTaskSelectionViewController&,
                                         const std::shared_ptr<WZTTaskViewController>& task) override {
            selected.push_back(task->taskBundleName());
        }
    } delegate;
    auto s = make({"StandInNormal"});
    s->setDelegate(&delegate);
    auto* grid = s->tasksView();
    // The landing page belongs to the band of weight 0 and sorts first, so the last cell is the
    // one of StandInNormal.
    grid->activateCell(grid->sortedCells().back());
    EXPECT_EQ(delegate.selected, std::vector<std::string>{"StandInNormal"});
    // The selection holds a delegate that lives on this test's stack, so the link is cut before
    // the scope ends.
    s->setDelegate(nullptr);
}

TEST_F(Selection, RefreshTable) {
    auto s = make({"StandInNormal", "StandInHidden", "StandInUnloadableEqual"});
    // The plug-in that could not be loaded is still unavailable after this call, which does not
    // count as a change.
    EXPECT_FALSE(s->updateCollectionOfAvailableTasksForPrinterConnection(device.connection)) << "nothing changed";

    // Tasks that stop applying leave, serve no action any more and are retried later.
    auto normal = s->taskViewControllerForTaskWithBundleName("StandInNormal");
    auto hidden = s->taskViewControllerForTaskWithBundleName("StandInHidden");
    control(normal)->applicable = false;
    control(hidden)->applicable = false;
    EXPECT_TRUE(s->updateCollectionOfAvailableTasksForPrinterConnection(device.connection));
    // Just the landing page is left of three tasks, and the unavailable names grow from one to
    // three as the two dropped tasks join the unloadable one.
    EXPECT_EQ(s->tasks().size(), 1u);
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("status"), nullptr);
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("secret"), nullptr);
    EXPECT_TRUE(s->hiddenTasks().empty());
    EXPECT_EQ(s->namesOfUnavailablePlugins().size(), 3u);

    // Next time they load again: appended after the landing page, their actions served, the
    // hidden one hidden again.
    EXPECT_TRUE(s->updateCollectionOfAvailableTasksForPrinterConnection(device.connection));
    std::vector<std::string> names;
    for (const auto& t : s->tasks()) names.push_back(t->taskBundleName());
    EXPECT_EQ(names, (std::vector<std::string>{"LandingPage", "StandInNormal", "StandInHidden"}));
    EXPECT_EQ(s->taskViewControllerForTaskWithSupportedAction("status")->taskBundleName(), "StandInNormal");
    ASSERT_EQ(s->hiddenTasks().size(), 1u);
    EXPECT_EQ(s->hiddenTasks()[0]->taskBundleName(), "StandInHidden");
    s->update();
    for (const auto* cell : s->tasksView()->cells()) EXPECT_NE(cell->representedItem()->name(), "Secret-\nSettings");
    // Both reloaded names have left the list, three back to one, and the unloadable plug-in stays
    // for later attempts.
    EXPECT_EQ(s->namesOfUnavailablePlugins().size(), 1u);
}

// An empty plug-in list is valid input: creation still succeeds, because the landing page does not
// depend on the model.
TEST_F(Selection, NoPluginsLeavesTheLandingPageAlone) {
    auto s = make({});
    ASSERT_EQ(s->tasks().size(), 1u);
    EXPECT_EQ(s->tasks()[0]->taskBundleName(), "LandingPage");
}

}  // namespace
