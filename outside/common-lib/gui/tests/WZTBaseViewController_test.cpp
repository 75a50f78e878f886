// labels: gui
// Pane controllers: a tree made by class names from a "ControllersSchema" property list,
// interface look-ups, stored state, and the negotiation of changes and postponed actions.
#include <gtest/gtest.h>

#include <QMenu>
#include <QToolBar>
#include <QWidget>

#include "common-lib/WZTBaseViewController.h"
#include "common-lib/WZTConstants.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Interfaces the tree is searched for.
class ListInterface {
public:
    virtual ~ListInterface() = default;
    virtual int rows() const = 0;
};
class TasksInterface {
public:
    virtual ~TasksInterface() = default;
};
class PaneInterface {
public:
    virtual ~PaneInterface() = default;
};

// Stands at the root of the tree in these tests. Its answersAction accepts one name, so
// "performSelectDevice:" can run while another name such as "performRemoveItem:" ends in
// actionNotAnswered. Both callbacks only record the name, which lets a test count refusals and
// unanswered actions separately.
class WZTTestHostController : public WZTBaseViewController {
public:
    bool answersAction(std::string_view name) const override { return name == "performSelectDevice:"; }
    void couldNotPerformPostponedAction(const std::string& name, const platform::Value&) override {
        refused.push_back(name);
    }
    void actionNotAnswered(const std::string& name) override { unanswered.push_back(name); }
    std::vector<std::string> refused, unanswered;
};

class WZTTestListController : public WZTBaseViewController, public ListInterface {
public:
    // The dictionary is wrapped in a Value to get the look-up by key and the conversion to a
    // number. The tree test expects 3 here, so it also shows that the schema's parameters reached
    // this controller.
    int rows() const override { return int(platform::Value(parameters())["Rows"].toInt()); }
    std::string persistenceIdentifier() const override { return "ListPreferences"; }
    void storeStateTo(platform::Dictionary& state) override { state.set("selected", platform::Value(std::int64_t(2))); }
    // The three outcomes stay apart: -2 means the call came with no state, -1 is the fallback when
    // "selected" gives no number, and another value is the one restored. The initial 0 means the
    // method has not run.
    void restoreStateFrom(const platform::Dictionary* state) override {
        restored = state ? platform::Value(*state)["selected"].toInt(-1) : -2;
    }
    std::int64_t restored = 0;
};

class WZTTestTasksController : public WZTBaseViewController, public TasksInterface {
public:
    // Gives back whatever the test last put in answer, so a single controller below the root can
    // steer the whole negotiation. It starts with allow, which keeps the tests that never touch it
    // from being blocked here.
    int shouldAllowChangesFor(const void*, const platform::Dictionary*) override { return answer; }
    int answer = kWZTAllowChanges;
};

class WZTTestTaskPane : public WZTBaseViewController, public PaneInterface {
public:
    // This name is the key under which the view test registers its builder, so the two strings
    // must stay equal.
    std::string bundleName() const override { return "TestTaskPane"; }
};

// Registration is what lets a controller be made from the class name in a property list. A class
// left out here would be treated like the unknown names in the schema and be skipped.
PLATFORM_REGISTER_CLASS(WZTTestHostController, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(WZTTestListController, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(WZTTestTasksController, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(WZTTestTaskPane, "WZTBaseViewController");

// Gives null when the list cannot be read, is not an array or is empty, and also when the first
// node does not make a WZTTestHostController. The tests therefore assert the root before they use
// it.
std::shared_ptr<WZTTestHostController> treeFromSchema() {
    const auto schema = platform::PropertyList::readFile(std::string(TEST_DATA_DIR) + "/ControllersSchema.plist");
    if (!schema || !schema->array() || schema->array()->empty()) return nullptr;
    // The window's way: the first node makes the root, its sub-nodes the tree below.
    const platform::Value& node = schema->array()->front();
    // The first node must hold a parameters dictionary and a sub-controllers array, because both
    // look-ups are dereferenced directly. The nodes below it are then made by
    // installSubControllers, starting from this root.
    auto root = std::dynamic_pointer_cast<WZTTestHostController>(WZTBaseViewController::controllerWithClassName(
        node[kWZTControllerClassKey].stringOr(), *node[kWZTControllerParametersKey].dictionary()));
    if (root) root->installSubControllers(*node[kWZTSubControllersKey].array());
    return root;
}

}  // namespace

TEST(WZTBaseViewController, TreeFromSchemaSkipsUnknownClassesAndFindsEachInterface) {
    // The capture has to begin before the tree is made, since the skipped names are logged during
    // that work. It is ended before the first ASSERT, because an early return with the capture
    // still open would break the next test that starts one.
    testing::internal::CaptureStderr();
    const auto root = treeFromSchema();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(root);
    EXPECT_TRUE(platform::Value(root->parameters())["SplitIsVertical"].toBool());
    // Two of four nodes make controllers; the unknown and the path-like names are logged.
    ASSERT_EQ(root->subControllers().size(), 2u);
    EXPECT_NE(log.find("\"WZTNoSuchController\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"../WZTTestListController\""), std::string::npos) << log;

    // The search goes by interface type and not by class name or position, so the caller needs no
    // knowledge of where in the tree the implementor sits.
    const auto list = root->implementorForInterface<ListInterface>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->rows(), 3);
    const auto tasks = root->implementorForInterface<TasksInterface>();
    ASSERT_TRUE(tasks);
    const auto pane = root->implementorForInterface<PaneInterface>();
    ASSERT_TRUE(pane);
    // Parents are set along the tree.
    auto paneController = std::dynamic_pointer_cast<WZTBaseViewController>(pane);
    ASSERT_TRUE(paneController);
    // PaneInterface and TasksInterface are unrelated types, so both pointers are cast to the
    // common controller base before they are compared. The result shows that the pane hangs below
    // the tasks controller and not directly below the root.
    EXPECT_EQ(paneController->parent(), std::dynamic_pointer_cast<WZTBaseViewController>(tasks));
    // The pane is two levels down, so the root is reached through the tasks controller and not by
    // a single step to the parent.
    EXPECT_EQ(paneController->rootController(), root);
    // A sub-tree does not see its siblings.
    EXPECT_FALSE(paneController->implementorForInterface<ListInterface>());
}

TEST(WZTBaseViewController, StateIsStoredUnderEachIdentifier) {
    const auto root = treeFromSchema();
    ASSERT_TRUE(root);
    platform::Dictionary state;
    // The call starts at the root, but the values come from the list controller. Its dictionary is
    // filled by its own storeStateTo and then placed under its persistenceIdentifier, giving
    // ListPreferences with selected = 2.
    root->storeStateTo(state);
    ASSERT_TRUE(state["ListPreferences"].dictionary());
    EXPECT_EQ(state["ListPreferences"]["selected"].toInt(), 2);
    // The host, tasks and pane classes do not override persistenceIdentifier, and they leave no
    // entry behind. A second key here would mean that a controller without an identifier had been
    // stored.
    EXPECT_EQ(state.size(), 1u);

    // On the way back the list receives only the dictionary found under its identifier, so it
    // looks up "selected" without knowing the outer key.
    root->restoreStateFrom(&state);
    const auto list = std::dynamic_pointer_cast<WZTTestListController>(root->implementorForInterface<ListInterface>());
    EXPECT_EQ(list->restored, 2);
    // A null state is still passed down to the list instead of ending at the root. This is how a
    // controller learns that nothing was stored, and the -2 marker proves the call arrived.
    root->restoreStateFrom(nullptr);
    EXPECT_EQ(list->restored, -2);
}

TEST(WZTBaseViewController, ViewsComeFromTheBuilderOfTheirInterfaceName) {
    const auto root = treeFromSchema();
    ASSERT_TRUE(root);
    auto pane = std::dynamic_pointer_cast<WZTBaseViewController>(root->implementorForInterface<PaneInterface>());
    int built = 0;
    // The builder captures built and pane by reference, so it may run only while this test is on
    // the stack. The owner it receives must be the very controller whose view was asked for.
    WZTBaseViewController::registerViewBuilder("TestTaskPane", [&](WZTBaseViewController& owner) {
        ++built;
        EXPECT_EQ(&owner, pane.get());
        auto* view = new QWidget;
        view->setObjectName("pane");
        return view;
    });
    // This check must come before the first call of view(), because that call is what loads the
    // view.
    EXPECT_FALSE(pane->isViewLoaded());
    EXPECT_EQ(pane->view()->objectName(), "pane");
    // With the line above, view() is called three times, yet the builder runs once: the first
    // result is kept and given out again.
    EXPECT_EQ(pane->view(), pane->view());
    EXPECT_EQ(built, 1);
}

TEST(WZTBaseViewController, AllowDenyAndPostponeWithTheirNotices) {
    const auto root = treeFromSchema();
    ASSERT_TRUE(root);
    auto tasks = std::dynamic_pointer_cast<WZTTestTasksController>(root->implementorForInterface<TasksInterface>());
    ASSERT_TRUE(tasks);
    // The default center is shared by the whole process, so both observers are registered with
    // this root as the object. The notices vector is declared before the two observer handles and
    // is therefore destroyed after them, which keeps the captured reference valid for as long as
    // they exist.
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::string> notices;
    auto allow = center.addObserver(kWZTControllerDoAllowChangesNotification, root.get(),
                                    [&](const platform::Notification& n) { notices.push_back(n.name); });
    auto deny = center.addObserver(kWZTControllerDoNotAllowChangesNotification, root.get(),
                                   [&](const platform::Notification& n) { notices.push_back(n.name); });

    struct Case {
        int answer;          // the task's answer
        bool reply;          // then its decision (for 2)
        bool runsNow;        // performPostponedAction's answer
        int performed;       // runs of the action in the end
        int refused;         // refusals reported
        const char* notice;  // the notice the decision posts, or ""
    };
    // A postponed action is submitted twice below, which explains the twos. With a later yes both
    // waiting actions run, giving performed 2 and refused 0; with a later no neither runs, giving
    // 0 and 2. Allow and deny are settled within the single call, so they count 1 and post no
    // notice.
    const Case cases[] = {
        {kWZTAllowChanges, false, true, 1, 0, ""},
        {kWZTDenyChanges, false, false, 0, 1, ""},
        {kWZTPostponeChanges, true, false, 2, 0, "WZTControllerDoAllowChangesNotification"},
        {kWZTPostponeChanges, false, false, 0, 2, "WZTControllerDoNotAllowChangesNotification"},
    };
    for (const Case& c : cases) {
        // The trace number holds the answer in front and the reply as its last digit, so the two
        // postponed rows can be told apart in a failure message.
        SCOPED_TRACE(c.answer * 10 + c.reply);
        notices.clear();
        // The same tree serves all rows, so what the previous row recorded has to be cleared
        // before the next one counts.
        root->refused.clear();
        tasks->answer = c.answer;
        int performed = 0;
        const WZTPostponedAction action{"performSelectDevice:",
                                        [&](const platform::Value&, const platform::Dictionary*) { ++performed; }};
        // The host does not override this method, so the answer it gives is the one from the tasks
        // controller below it.
        EXPECT_EQ(root->shouldAllowChangesFor(root.get(), nullptr), c.answer);
        // Asked from deep in the tree, the action goes to the root.
        EXPECT_EQ(tasks->performPostponedAction(action, platform::Value(), nullptr), c.runsNow);
        if (c.answer == kWZTPostponeChanges) {
            // A second identical request is not merged with the first. Both wait at the root,
            // although they were made through the tasks controller, and neither has run yet.
            EXPECT_TRUE(tasks->performPostponedAction(action, platform::Value(), nullptr) == false);
            EXPECT_EQ(root->waitingActionCount(), 2u);
            EXPECT_EQ(performed, 0);
            // The answer is changed before the reply, so that a question asked while the waiting
            // actions are being handled would meet the decision and not another postponement.
            tasks->answer = c.reply ? kWZTAllowChanges : kWZTDenyChanges;
            tasks->replyToShouldAllowChanges(c.reply);
            // The queue is emptied by the reply whichever way it went; a refused action does not
            // stay behind for a later decision.
            EXPECT_EQ(root->waitingActionCount(), 0u);
        }
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(int(root->refused.size()), c.refused);
        // An empty string in the table stands for no notice. The other branch compares the whole
        // vector, so a notice posted twice would fail as well as a missing one.
        if (*c.notice)
            EXPECT_EQ(notices, std::vector<std::string>{c.notice});
        else
            EXPECT_TRUE(notices.empty());
    }
}

TEST(WZTBaseViewController, AnActionTheHostDoesNotAnswerIsReportedByName) {
    const auto root = treeFromSchema();
    ASSERT_TRUE(root);
    int performed = 0;
    const WZTPostponedAction action{"performRemoveItem:", [&](const platform::Value&, const platform::Dictionary*) {
                                        ++performed;
                                    }};
    // The request starts at a child and travels to the root, where answersAction does not know the
    // name. The false result here means unanswered, not postponed, and the name lands in
    // unanswered and not in refused.
    EXPECT_FALSE(root->subControllers().back()->performPostponedAction(action, platform::Value(), nullptr));
    EXPECT_EQ(performed, 0);
    EXPECT_EQ(root->unanswered, std::vector<std::string>{"performRemoveItem:"});
}

TEST(WZTBaseViewController, WantedSizeIsPostedWithTheController) {
    WZTBaseViewController controller;
    std::string size;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTTaskControllerWantsChangeViewSizeNotification, &controller,
        [&](const platform::Notification& n) { size = platform::Value(n.userInfo)[kWZTWantedTaskViewSize].stringOr(); });
    // The size is read directly after this call without waiting, so the notice must be delivered
    // before postWantedViewSize returns. It travels as text in the order width, height.
    controller.postWantedViewSize(QSize(320, 240));
    EXPECT_EQ(size, "{320, 240}");
}

namespace {

// A pane that adds a menu item and a toolbar item titled by its "Title" parameter.
class WZTTestMenuPane : public WZTBaseViewController {
public:
    QString title() const { return QString::fromStdString(platform::Value(parameters())["Title"].stringOr()); }
    // Neither this override nor the toolbar one calls the base method, which is what hands the
    // hook on to the sub-controllers. A pane placed below this one therefore adds nothing to
    // either.
    void setupItemsInViewMenu(QMenu* menu) override { menu->addAction(title()); }
    void setupToolbar(QToolBar* toolbar) override { toolbar->addAction(title()); }
    // The pointer leads to a member of the pane, so it is valid only while the pane lives, and the
    // pane remains the owner.
    std::vector<QWidget*> validatableControls() override { return {&control}; }
    QWidget control;
};
PLATFORM_REGISTER_CLASS(WZTTestMenuPane, "WZTBaseViewController");

// Builds a node with the same keys as the property list, so these trees pass through the same
// installation path as the schema. The sub-controllers key is left out for a leaf, which also
// covers nodes that lack it.
platform::Value menuPane(const char* title, platform::Array sub = {}) {
    platform::Dictionary node;
    node.set(std::string(kWZTControllerClassKey), platform::Value("WZTTestMenuPane"));
    node.set(std::string(kWZTControllerParametersKey), platform::Value(platform::Dictionary{{"Title", platform::Value(title)}}));
    if (!sub.empty()) node.set(std::string(kWZTSubControllersKey), platform::Value(std::move(sub)));
    return platform::Value(std::move(node));
}

}  // namespace

TEST(WZTBaseViewController, MenusToolbarAndControlsReachTheChildrenInOrder) {
    auto root = std::make_shared<WZTBaseViewController>();
    // The result counts the direct children only: Devices and Tasks make 2, while Grid below Tasks
    // is not included. The root is a plain base controller, so the default hooks are what reach
    // the two panes.
    ASSERT_EQ(root->installSubControllers({menuPane("Devices"), menuPane("Tasks", {menuPane("Grid")})}), 2);
    QMenu menu;
    QToolBar toolbar;
    root->setupItemsInViewMenu(&menu);
    root->setupToolbar(&toolbar);
    QStringList titles;
    for (QAction* action : menu.actions()) titles << action->text();
    // A pane that handles the hook itself decides for its children (here: not handed on).
    EXPECT_EQ(titles, (QStringList{"Devices", "Tasks"}));
    EXPECT_EQ(toolbar.actions().size(), 2);
    // The base method joins what its children return, in one list. Grid's control is missing from
    // it because the Tasks pane answers with its own control alone.
    const auto controls = root->validatableControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_NE(controls[0], controls[1]);
}

TEST(WZTBaseViewController, ADeepTreeIsCutAndLogged) {
    platform::Value node = menuPane("leaf");
    // Each pass wraps the node made so far, so the leaf ends up innermost, under 200 levels. That
    // makes 201 nested nodes, more than the tree accepts.
    for (int i = 0; i < 200; ++i) node = menuPane("level", {node});
    auto root = std::make_shared<WZTBaseViewController>();
    testing::internal::CaptureStderr();
    // The outermost node is installed and counted although the nodes far below it are dropped: the
    // limit shortens the branch and does not reject it.
    EXPECT_EQ(root->installSubControllers({node}), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("deeper than"), std::string::npos) << log;
    int levels = 0;
    // Walks down the first child until a controller has none. The root itself is not counted, so
    // levels is the number of controllers below it and must equal the limit exactly.
    for (auto c = root; !c->subControllers().empty(); c = c->subControllers().front()) ++levels;
    EXPECT_EQ(levels, WZTBaseViewController::kMaxTreeDepth);
}
