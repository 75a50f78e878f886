// labels: gui
// The utility window with stand-in panes, offscreen: the split host, postponed actions, the
// toolbar, menus, the unhide sequence, settings, the device road and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>

#include "WindowTestSupport.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTUtilityLauncher.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/window/WZTPostponedActionManager.h"
#include "utility/window/WZTSplittedViewController.h"
#include "utility/window/WZTUtilityWindow.h"
#include "utility/window/WZTUtilityWindowController.h"

using window_test::StandInDeviceListPane;
using window_test::StandInTasksHost;

// Tests the window controller together with its toolbar, menus, settings, split host, postponed
// actions and sheets, on test panes that record what reaches them. Most tests build a controller
// through the fixture, find the panes in its view tree by interface, set their answers or device
// lists, and then call the controller directly. Consent is driven by hand: a pane's answer is
// changed first and a notification is posted afterwards, with the controller as its object. The
// split view, the key sequence window and the action manager are also tested alone. Windows built
// in one test share a defaults domain, which the toolbar test needs to carry state from one window
// to the next.
PLATFORM_REGISTER_CLASS(StandInDeviceListPane, "WZTBaseViewController");
PLATFORM_REGISTER_CLASS(StandInTasksHost, "WZTBaseViewController");

namespace {

constexpr const char* kDomain = "com.orvane.print.QX90.utility.windowtest";

class UtilityWindow : public ::testing::Test {
protected:
    void SetUp() override { utility_test::qtApplication(); }

    // Without an argument the device check answers 0, so selection goes ahead; a test that wants
    // the refusal passes its own check. Global mode is off here, which keeps Halden out of the
    // toolbar.
    std::unique_ptr<WZTUtilityWindowController> make(std::function<int(const WZTDeviceInfo&)> notDirect = nullptr) {
        WZTUtilityWindowController::Options options;
        options.schema = window_test::schema();
        options.defaultsDomain = kDomain;
        options.isGlobalModeAvailable = [](const std::string&) { return false; };
        options.checkNotDirect = notDirect ? std::move(notDirect) : [](const WZTDeviceInfo&) { return 0; };
        return std::make_unique<WZTUtilityWindowController>(std::move(options));
    }
    static std::shared_ptr<WZTMainHostController> host(WZTUtilityWindowController& w) {
        return std::dynamic_pointer_cast<WZTMainHostController>(w.rootViewController());
    }
    static std::shared_ptr<StandInDeviceListPane> list(WZTUtilityWindowController& w) {
        return w.rootViewController()->implementorForInterface<StandInDeviceListPane>();
    }
    static std::shared_ptr<StandInTasksHost> tasks(WZTUtilityWindowController& w) {
        return w.rootViewController()->implementorForInterface<StandInTasksHost>();
    }

    utility_test::TemporaryHome home_;
};

TEST_F(UtilityWindow, TheTreeComesFromTheSchema) {
    auto w = make();
    ASSERT_TRUE(host(*w));
    ASSERT_TRUE(list(*w));
    ASSERT_TRUE(tasks(*w));
    // The host's first pane and the pane found by interface must be the same object, otherwise the
    // tests would set up a list that the host does not use.
    EXPECT_EQ(host(*w)->firstController(), list(*w));
    EXPECT_EQ(w->designedSize(), QSize(760, 520));
    EXPECT_EQ(w->window()->windowTitle().toStdString(), "QX90 Utility");
    // The designed size is a field: the window itself may be resized by program.
    EXPECT_EQ(w->window()->maximumSize(), w->window()->minimumSize());
}

TEST_F(UtilityWindow, HidingAndShowingTheDevicePane) {
    auto w = make();
    auto h = host(*w);
    w->adjustWindowSize();
    QWidget* window = w->window();
    int shownWidth = window->width();
    EXPECT_TRUE(h->isDevicesVisible());
    // The wanted width is the pane, the divider and the tasks side: 241 + 1 + 520 = 762. With the
    // pane hidden it is 520 + 1 = 521, so the two differ by exactly 241.
    EXPECT_EQ(h->wantedViewSize(), QSize(241 + 1 + 520, 400));
    EXPECT_DOUBLE_EQ(h->splitter()->extent(0), 241.0);

    h->setDevicesVisible(false);
    EXPECT_FALSE(h->isDevicesVisible());
    // The percentage is the second side's share, so 1.0 means that the device pane has no width
    // left.
    EXPECT_DOUBLE_EQ(h->splitter()->splitterPercentage(), 1.0);
    EXPECT_EQ(h->wantedViewSize(), QSize(520 + 1, 400));
    // The window changes by the pane's width F alone (the divider is in both sizes).
    EXPECT_EQ(window->width(), shownWidth - 241);

    h->setDevicesVisible(true);
    EXPECT_TRUE(h->isDevicesVisible());
    EXPECT_DOUBLE_EQ(h->splitter()->extent(0), 241.0);
    EXPECT_EQ(window->width(), shownWidth);

    // The View menu item, tag -100, Ctrl+D.
    QMenu menu;
    h->setupItemsInViewMenu(&menu);
    ASSERT_FALSE(menu.actions().isEmpty());
    QAction* item = menu.actions().first();
    EXPECT_EQ(item->data().toInt(), -100);
    EXPECT_EQ(item->text().toStdString(), "Hide Devices");
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    // The item is titled for the visible state, so triggering it must hide the pane, by the same
    // state that isDevicesVisible reads.
    item->trigger();
    EXPECT_FALSE(h->isDevicesVisible());
}

// The percentage counts the second view's share of the width without the divider. Of 501 pixels
// one is the divider, which leaves 500: at 0.25 the second view gets 125 and the first 375.
TEST_F(UtilityWindow, SplitPercentages) {
    WZTSplitView split;
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(501, 100);
    split.setExtents(250, 250);
    EXPECT_DOUBLE_EQ(split.splitterPercentage(), 0.5);
    split.resizeSubviewsToPercentage(0.25);
    EXPECT_DOUBLE_EQ(split.extent(0), 375);
    EXPECT_DOUBLE_EQ(split.extent(1), 125);
    // Outside 0..1 counts as 1.0; without a delegate nothing collapses.
    split.resizeSubviewsToPercentage(1.5);
    EXPECT_DOUBLE_EQ(split.extent(0), 0);
    EXPECT_DOUBLE_EQ(split.extent(1), 500);
    EXPECT_DOUBLE_EQ(split.splitterPercentage(), 1.0);
    // 0.0 is inside the range and must be kept as it is, not treated like the 1.5 above.
    split.resizeSubviewsToPercentage(0.0);
    EXPECT_DOUBLE_EQ(split.splitterPercentage(), 0.0);
}

TEST_F(UtilityWindow, OneDeviceHidesThePane) {
    for (int devices : {1, 2}) {
        SCOPED_TRACE(devices);
        auto w = make();
        for (int i = 0; i < devices; ++i)
            list(*w)->devices.push_back(WZTDeviceInfo::deviceInfoWithURI("socket://127.0.0.1:" + std::to_string(9100 + i)));
        // Stored visible: one device overrides it.
        w->applySettings({{"MainHostPreferences", platform::Dictionary{{"isDevicesVisible", true}}}});
        // With one device the pane is hidden in spite of the stored true; with two the stored
        // value stands. The second round shows that it is the count, not the settings, that hides
        // the pane.
        EXPECT_EQ(host(*w)->isDevicesVisible(), devices != 1);
    }
}

TEST_F(UtilityWindow, SettingsRoundTrip) {
    // Declared outside the block so that the settings outlive the first window; the second window
    // is built after the first is gone.
    platform::Dictionary saved;
    {
        auto w = make();
        w->window()->move(40, 60);
        host(*w)->setDevicesVisible(false);
        w->toggleToolbarShown();
        saved = w->settingDictionary();
    }
    EXPECT_EQ(saved.find("frameTopLeftPoint")->stringOr(), "{40, 60}");
    EXPECT_EQ(*saved.find("isToolbarVisible"), platform::Value(false));
    // The host's state is a dictionary nested in the window's, and the device list's own state is
    // nested in the host's in turn. The pointer refers into saved, so saved must not change while
    // it is used.
    const platform::Dictionary* state = saved.find("MainHostPreferences")->dictionary();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state->find("isDevicesVisible"), platform::Value(false));
    EXPECT_TRUE(state->contains("DeviceSelectionViewPreferences"));
    auto w = make();
    w->applySettings(saved);
    EXPECT_EQ(w->window()->pos(), QPoint(40, 60));
    EXPECT_TRUE(w->toolbar()->isHidden());
    EXPECT_FALSE(host(*w)->isDevicesVisible());
    // The list pane kept the dictionary it was handed, which shows that restoring reaches through
    // the host to the nested pane.
    EXPECT_EQ(list(*w)->restored.find("recent")->stringOr(), "socket://127.0.0.1:9");
    // Saving again must give an equal dictionary, so a key that is written but not restored to the
    // same value fails here.
    EXPECT_EQ(w->settingDictionary(), saved);
}

TEST_F(UtilityWindow, PostponedActionsInOrder) {
    // The host's answer decides what happens to an action: 0 performs it, 1 refuses it and 2 makes
    // it wait for a notification. The host is also the notification object, so the posts below
    // must name its address.
    struct Host : WZTPostponedActionHostProtocol {
        int shouldAllowChangesFor(const void*, const platform::Dictionary*) override { return answer; }
        void couldNotPerformPostponedAction(const std::string& name, const std::any&) override { refused.push_back(name); }
        const void* controllerNotificationObject() override { return this; }
        bool answersPostponedAction(std::string_view name) const override { return name != "unknown:"; }
        int answer = 2;
        std::vector<std::string> refused;
    };
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow);
        Host h;
        std::vector<std::string> performed;
        {
            WZTPostponedActionManager m(&h);
            auto action = [&performed](const char* name) {
                return WZTPostponedActionManager::Action{name, [&performed, name](const std::any&) { performed.push_back(name); }};
            };
            // A waiting action returns false, the same as a dropped or refused one, so the return
            // value cannot tell them apart; the waiting count and the refused list do.
            EXPECT_FALSE(m.performPostponedAction(action("first:")));
            EXPECT_FALSE(m.performPostponedAction(action("second:")));
            EXPECT_FALSE(m.performPostponedAction(action("unknown:")));  // the host lacks it: dropped
            EXPECT_EQ(m.waitingActionCount(), 2u);
            EXPECT_TRUE(m.isSubscribed());
            // Set before the post because an allowed action is asked about again. The refusing
            // notification reports both actions even though the host would now answer 0.
            h.answer = 0;
            platform::NotificationCenter::defaultCenter().post(
                allow ? kWZTControllerDoAllowChangesNotification : kWZTControllerDoNotAllowChangesNotification, &h);
            EXPECT_FALSE(m.isSubscribed());
            EXPECT_EQ(m.waitingActionCount(), 0u);
            // Answers other than 0, 1, 2 do nothing; 1 reports at once.
            h.answer = 7;
            EXPECT_FALSE(m.performPostponedAction(action("third:")));
            h.answer = 1;
            EXPECT_FALSE(m.performPostponedAction(action("fourth:")));
            h.answer = 2;
            EXPECT_FALSE(m.performPostponedAction(action("fifth:")));
        }  // destroyed while "fifth:" waits: nothing is performed or reported
        std::vector<std::string> both = {"first:", "second:"};
        EXPECT_EQ(performed, allow ? both : std::vector<std::string>{});
        // "fourth:" is refused in both rounds, since the answer 1 does not depend on the
        // notification. "third:", "fifth:" and "unknown:" must appear in neither list.
        std::vector<std::string> refused = allow ? std::vector<std::string>{} : both;
        refused.push_back("fourth:");
        EXPECT_EQ(h.refused, refused);
    }
}

TEST_F(UtilityWindow, AReAskThatStillWaitsKeepsWaiting) {
    auto w = make();
    tasks(*w)->answer = 2;
    w->applyLaunchOptions({{"Action", "Clean"}});
    EXPECT_TRUE(tasks(*w)->actions.empty());
    // The notification does not perform the action by itself; it makes the controller ask the
    // tasks pane again. As the answer is still 2, the action must stay queued and the subscription
    // must last for the second post.
    platform::NotificationCenter::defaultCenter().post(kWZTControllerDoAllowChangesNotification, w.get());
    EXPECT_TRUE(tasks(*w)->actions.empty());  // asked again: still 2
    tasks(*w)->answer = 0;
    platform::NotificationCenter::defaultCenter().post(kWZTControllerDoAllowChangesNotification, w.get());
    EXPECT_EQ(tasks(*w)->actions, std::vector<std::string>{"Clean"});
}

// Reads the actions that the toolbar really shows. The controller's toolbarItemIdentifiers can
// hold more: it lists Halden even when that item is not offered.
std::vector<std::string> toolbarIdentifiers(WZTUtilityWindowController& w) {
    std::vector<std::string> out;
    for (QAction* a : w.toolbar()->actions()) out.push_back(a->objectName().toStdString());
    return out;
}

// Follows the stored toolbar configuration through several windows. Each window is closed by its
// block before the next is built from the same defaults domain, so the order of the blocks
// matters.
TEST_F(UtilityWindow, ToolbarTable) {
    {
        auto w = make();
        // Halden is not offered (no global mode); the spacer stands for the flexible space.
        EXPECT_EQ(toolbarIdentifiers(*w), (std::vector<std::string>{"Devices", "Tasks", "Support", "Supplies",
                                                                     "Registration", "NSToolbarFlexibleSpaceItem",
                                                                     "Search"}));
        w->removeItemAtIndex(2);  // Support
    }
    {
        // The new window lacks Support, so the removal by the first window was stored and read
        // back.
        auto w = make();
        EXPECT_EQ(w->toolbarItemIdentifiers(), (std::vector<std::string>{"Devices", "Tasks", "Supplies", "Registration",
                                                                          "Halden", "NSToolbarFlexibleSpaceItem", "Search"}));
        // Adding an item turns restoring on and takes it out of the removed list.
        w->insertItemWithIdentifier("Support", 0);
        // Takes out the item just inserted at index 0. Support is thus on the removed list again,
        // while restoring stays on for the windows that follow.
        w->removeItemAtIndex(0);
    }
    platform::UserDefaults defaults(kDomain);
    EXPECT_TRUE(defaults.boolForKey(kWZTRestoresToolBarItemsKey));
    // A later version's new default identifier: the saved configuration lacks "Supplies".
    defaults.setObject(kWZTToolbarConfigurationKey,
                       platform::Array{"Devices", "Tasks", "Registration", "Halden", "NSToolbarFlexibleSpaceItem", "Search"});
    {
        // Supplies comes after Devices and Tasks by default, and both stand in that order at the
        // start of the saved list, so it returns at index 2. It was never removed by hand, unlike
        // Support.
        auto w = make();
        // In default order before it: back at its place; "Support" stays out (removed).
        EXPECT_EQ(w->toolbarItemIdentifiers(), (std::vector<std::string>{"Devices", "Tasks", "Supplies", "Registration",
                                                                          "Halden", "NSToolbarFlexibleSpaceItem", "Search"}));
    }
    // Search follows Supplies by default but now stands before Devices and Tasks, so there is no
    // place that keeps the default order.
    defaults.setObject(kWZTToolbarConfigurationKey, platform::Array{"Search", "Devices", "Tasks", "Registration", "Halden",
                                                                    "NSToolbarFlexibleSpaceItem"});
    {
        auto w = make();
        // Out of default order: at the front.
        EXPECT_EQ(w->toolbarItemIdentifiers(), (std::vector<std::string>{"Supplies", "Search", "Devices", "Tasks",
                                                                          "Registration", "Halden",
                                                                          "NSToolbarFlexibleSpaceItem"}));
    }
}

TEST_F(UtilityWindow, ViewAndHelpMenus) {
    auto w = make();
    QMenu view;
    w->setupItemsInViewMenu(&view);
    std::vector<int> tags;
    // Separators carry no tag and are written as 0, so that one list checks the items, their order
    // and the grouping.
    for (QAction* a : view.actions()) tags.push_back(a->isSeparator() ? 0 : a->data().toInt());
    // No search item (-104): the window's items at the top, then the root's.
    EXPECT_EQ(tags, (std::vector<int>{-110, -105, 0, -106, -107, -108, -100}));
    EXPECT_EQ(view.actions()[0]->text().toStdString(), "Hide Online Access Warnings");
    view.actions()[0]->trigger();
    // The fallback is true, so the check passes only if the trigger has really stored false; a
    // missing value would read as true.
    EXPECT_FALSE(platform::UserDefaults(kDomain).boolForKey("WZTWarnAboutGoingOnlineFeatureKey", true));

    // With a search item the window's items follow it.
    QMenu withSearch;
    withSearch.addAction("Search")->setData(-104);
    withSearch.addAction("Show All")->setData(-101);
    w->setupItemsInViewMenu(&withSearch);
    tags.clear();
    for (QAction* a : withSearch.actions()) tags.push_back(a->isSeparator() ? 0 : a->data().toInt());
    // The window's items go between -104 and -101 with a separator after them, and the root's -100
    // still goes to the end of the menu.
    EXPECT_EQ(tags, (std::vector<int>{-104, -110, -105, 0, -106, -107, -108, 0, -101, -100}));

    QMenu help;
    help.addAction("Other");
    w->setupItemsInHelpMenu(&help);
    // The window's item is put before the entry that the menu already had, so it is the first
    // action and not the last.
    EXPECT_EQ(help.actions().first()->data().toInt(), -112);
    EXPECT_FALSE(help.actions().first()->isEnabled());  // no device selected
}

TEST_F(UtilityWindow, TheStudyItemsAskForModeFourWithTheListedDevices) {
    WZTUtilityWindowController::Options options;
    options.schema = window_test::schema();
    options.defaultsDomain = kDomain;
    // The callbacks hold references to asked and switches, which are declared before the window
    // and are therefore destroyed after it.
    std::vector<std::string> asked;
    options.isGlobalModeAvailable = [&](const std::string& task) {
        asked.push_back(task);
        return true;
    };
    std::vector<std::pair<unsigned, platform::Dictionary>> switches;
    options.switchToMode = [&](unsigned mode, const platform::Dictionary& parameters) { switches.emplace_back(mode, parameters); };
    options.checkNotDirect = [](const WZTDeviceInfo&) { return 0; };
    auto w = std::make_unique<WZTUtilityWindowController>(std::move(options));
    // The devices are listed after the window was built, so the toolbar item's state is out of
    // date until validateControls runs.
    list(*w)->devices = {WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.1"), WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.2")};
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "ProductImprovementStudy");

    QAction* halden = nullptr;
    for (QAction* a : w->toolbar()->actions())
        if (a->objectName() == "Halden") halden = a;
    ASSERT_NE(halden, nullptr);
    EXPECT_EQ(halden->data().toInt(), 5);
    w->validateControls();  // as the window does when it updates: now devices are listed
    EXPECT_TRUE(halden->isEnabled());
    halden->trigger();
    QMenu view;
    w->setupItemsInViewMenu(&view);
    QAction* study = nullptr;
    for (QAction* a : view.actions())
        if (!a->isSeparator() && a->data().toInt() == -111) study = a;
    ASSERT_NE(study, nullptr);
    EXPECT_TRUE(study->isEnabled());  // devices are listed
    study->trigger();

    // One switch comes from the toolbar item and one from the menu item. Both must ask for the
    // same mode with the same task and the same two devices.
    ASSERT_EQ(switches.size(), 2u);
    for (const auto& [mode, parameters] : switches) {
        EXPECT_EQ(mode, 4u);
        EXPECT_EQ(parameters.find(kWZTModeTaskNameKey)->stringOr(), "ProductImprovementStudy");
        const platform::Value* devices = parameters.find(kWZTModeDevicesKey);
        ASSERT_TRUE(devices && devices->array());
        ASSERT_EQ(devices->array()->size(), 2u);
        EXPECT_EQ((*devices->array())[1].dictionary()->find(kWZTDeviceInfoURIKey)->stringOr(), "socket://10.0.0.2");
    }
}

// The caller owns the event. The time is set by hand, so the tests can cross the sequence's time
// limit without waiting, and the text is in lower case, as the sequence keeps it.
QKeyEvent* key(int k, Qt::KeyboardModifiers m, unsigned long ms) {
    auto* e = new QKeyEvent(QEvent::KeyPress, k, m, QString(QChar(static_cast<char16_t>(k))).toLower());
    e->setTimestamp(ms);
    return e;
}

TEST_F(UtilityWindow, UnhideSequence) {
    WZTUtilityWindow window;
    std::vector<std::string> seen;
    window.setUnhideSequenceHandler([&seen](const std::string& s) { seen.push_back(s); });
    // sendEvent delivers the event at once and does not take ownership, so the pointer can free it
    // when the call returns.
    auto press = [&window](int k, Qt::KeyboardModifiers m, unsigned long ms) {
        std::unique_ptr<QKeyEvent> e(key(k, m, ms));
        QApplication::sendEvent(&window, e.get());
    };
    press(Qt::Key_Q, Qt::AltModifier, 1000);
    press(Qt::Key_X, Qt::AltModifier, 3500);  // 2.5 s: goes on
    press(Qt::Key_9, Qt::AltModifier, 3999);
    // 3999 - 1000 = 2999 ms since the first key, so the 9 still belongs to the sequence. The next
    // key is only 1 ms later but reaches 3000 ms: the limit counts from the first key, not from
    // the one before.
    EXPECT_EQ(window.unhideSequence(), "qx9");
    press(Qt::Key_Z, Qt::AltModifier, 4000);  // 3.0 s after the start: anew
    EXPECT_EQ(window.unhideSequence(), "z");
    press(Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, 4100);  // another combination drops it
    EXPECT_EQ(window.unhideSequence(), "");
    press(Qt::Key_B, Qt::AltModifier, 4200);
    // The handler gets the whole sequence so far after each accepted key. Dropping the sequence
    // does not call it, so there is no empty entry between "z" and "b".
    EXPECT_EQ(seen, (std::vector<std::string>{"q", "qx", "qx9", "z", "b"}));
}

TEST_F(UtilityWindow, TheEventHookComesFirst) {
    struct Hook : WZTNonStandardEventHandlerProtocol {
        // Claims key presses and counts them in the same expression; the count is above 0 after
        // the increment, so the result is true. Other events return false, and the count stays as
        // it is.
        bool nonStandardHandleEvent(QEvent* e) override { return e->type() == QEvent::KeyPress && ++count > 0; }
        int count = 0;
    } hook;
    WZTUtilityWindow window;
    window.setEventHandler(&hook);
    std::string last = "untouched";
    window.setUnhideSequenceHandler([&last](const std::string& s) { last = s; });
    std::unique_ptr<QKeyEvent> e(key(Qt::Key_Q, Qt::AltModifier, 10));
    QApplication::sendEvent(&window, e.get());
    EXPECT_EQ(hook.count, 1);
    // The hook claimed the key, so it must not reach the sequence handler, although Alt+Q would
    // otherwise start a sequence.
    EXPECT_EQ(last, "untouched");
    window.setEventHandler(nullptr);
    // While this is set, orderFront must leave the window hidden.
    window.setPreventOrderToFront(true);
    window.orderFront();
    EXPECT_FALSE(window.isVisible());
}

// The device road, with the launcher's callbacks driven directly (a stand-in for its results).
TEST_F(UtilityWindow, DeviceRoadResultsAndChoices) {
    auto w = make();
    auto pane = list(*w);
    auto usb = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SN1"},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"}});
    auto net1 = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "socket://127.0.0.1:9101"}, {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"}});
    auto net2 = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "socket://127.0.0.1:9102"}, {std::string(kWZTDeviceInfoSerialNumberKey), "SN2"}});
    auto net3 = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "socket://127.0.0.1:9103"}, {std::string(kWZTDeviceInfoSerialNumberKey), "SN2"}});
    pane->devices = {net1, usb, net2, net3};
    auto unknown = WZTDeviceInfo::deviceInfoWithURI("socket://127.0.0.1:9200");
    // The unknown address is matched by serial number. net1 and usb both carry SN1 and net1 is
    // listed first, yet the USB record is chosen; for SN2 both records are network ones and the
    // first listed, net2, is taken.
    auto chosen = w->deviceInfoForLauncherWithDeviceInfo(unknown, "SN1");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uri(), usb->uri());
    EXPECT_TRUE(chosen->isAvailable());
    EXPECT_EQ(w->deviceInfoForLauncherWithDeviceInfo(unknown, "SN2")->uri(), net2->uri());
    // Not listed and no serial: added to the list.
    EXPECT_EQ(w->deviceInfoForLauncherWithDeviceInfo(unknown, "")->uri(), unknown->uri());
    // Four devices were listed and the unknown one makes five; the lookups by serial number above
    // added nothing.
    EXPECT_EQ(pane->devices.size(), 5u);
    EXPECT_EQ(WZTUtilityWindowController::DMConnectionTypeForDevice(usb.get()), "USB");
    EXPECT_EQ(WZTUtilityWindowController::DMConnectionTypeForDevice(net1.get()), "IP");

    // Results 3, 4, 6 end the critical task; above 6 nothing.
    int finished = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTCriticalTaskDidFinishNotification, static_cast<const void*>(w.get()),
        [&finished](const platform::Notification&) { ++finished; });
    // The callback is called directly, so no launch takes place. Of the four results 3, 4 and 6
    // each post the notification and 7 does not, which gives 3.
    for (int result : {3, 4, 6, 7}) w->utilityLauncherFinishedLaunchingForDevice(w->launcher(), net1, {}, result);
    EXPECT_EQ(finished, 3);

    // 1, 2, 5: the device is marked unavailable and selected in the list.
    for (int result : {1, 2, 5}) {
        // Cleared in each round so that a selection left by the result before cannot satisfy the
        // check.
        pane->selected.reset();
        w->utilityLauncherFinishedLaunchingForDevice(w->launcher(), net1, {}, result);
        ASSERT_TRUE(pane->selected);
        EXPECT_FALSE(pane->selected->isAvailable());
    }

    // 0: the deferred request runs, only the last one.
    w->setDelayedSelector(net2, {});
    // Replaces the request for net2 instead of queueing behind it. Result 0 then runs a request
    // without a device, which reaches the tasks pane as a selection with an empty URI.
    w->setDelayedSelector(nullptr, {{"Action", "x"}});
    EXPECT_TRUE(w->hasDelayedSelector());
    tasks(*w)->selections.clear();
    w->utilityLauncherFinishedLaunchingForDevice(w->launcher(), net1, {}, 0);
    EXPECT_FALSE(w->hasDelayedSelector());
    ASSERT_EQ(tasks(*w)->selections.size(), 1u);  // the last (no device): deselected
    EXPECT_EQ(tasks(*w)->selections[0].uri, "");
}

TEST_F(UtilityWindow, NotDirectDevicesGiveTheSheetAndADeselect) {
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        auto w = make([answer](const WZTDeviceInfo&) { return answer; });
        w->startSelectingDevice(WZTDeviceInfo::deviceInfoWithURI("socket://127.0.0.1:9300"), {});
        ASSERT_NE(w->notDirectAlert(), nullptr);
        EXPECT_EQ(w->notDirectAlert()->messageText().toStdString(),
                  answer == 1 ? "This printer is shared through a base station" : "This printer is shared by another computer");
        // The refused device never reaches the tasks pane: the one recorded selection has an empty
        // URI, which is the deselect.
        ASSERT_EQ(tasks(*w)->selections.size(), 1u);
        EXPECT_EQ(tasks(*w)->selections[0].uri, "");
        // The sheet makes the window busy: a request now is dropped.
        EXPECT_TRUE(w->isBusy());
        w->closeAttachedSheetIfNeeded();
        EXPECT_FALSE(w->isBusy());
    }
}

TEST_F(UtilityWindow, ClosingTheAttachedSheetEndsItAsTheUtilitys) {
    auto w = make();
    w->window()->show();
    // The host's sheet answers -1000 (not its cancel button's 0); a sheet its handler begins stays.
    std::vector<int> codes;
    // Both alerts live in the test's scope because the first one's handler begins the second, and
    // that sheet is still open after the handler has returned.
    platform::gui::Alert first, second;
    first.addButton(QStringLiteral("Reconnect"));
    second.addButton(QStringLiteral("Stop"));
    ASSERT_TRUE(first.beginSheetModalForWindow(w->window(), [&](int code) {
        codes.push_back(code);
        EXPECT_TRUE(second.beginSheetModalForWindow(w->window(), [&](int c) { codes.push_back(c); }));
    }));
    // Ends the first sheet, whose handler begins the second during this call. Just one code may be
    // recorded: if closing went on until no sheet was left, the second would end here too.
    w->closeAttachedSheetIfNeeded();
    EXPECT_EQ(codes, std::vector<int>{platform::gui::kSheetEndedByHost});
    EXPECT_TRUE(second.panel()->isVisible());
    w->closeAttachedSheetIfNeeded();
    EXPECT_EQ(codes, (std::vector<int>{platform::gui::kSheetEndedByHost, platform::gui::kSheetEndedByHost}));
    EXPECT_FALSE(w->isBusy());
}

TEST_F(UtilityWindow, SelectingAShownDeviceRunsOrWaits) {
    auto w = make();
    auto device = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "socket://127.0.0.1:1"}, {std::string(kWZTDeviceInfoModelNameKey), "QX90"}});
    // Selects without the launcher, so the connection and the model description are there as soon
    // as the call returns, with no run loop needed.
    ASSERT_TRUE(w->selectDevice(device, {}));
    ASSERT_TRUE(w->windowDevice());
    ASSERT_EQ(tasks(*w)->selections.size(), 1u);
    EXPECT_TRUE(tasks(*w)->selections[0].connection);
    EXPECT_TRUE(tasks(*w)->selections[0].model);
    EXPECT_NE(w->printerConnection()->cachedFeatureForKey(kWZTDeviceSuportsXDMKey), 0);
    // Another action for the shown device waits for the task's consent.
    tasks(*w)->answer = 2;
    w->startSelectingDevice(device, {{"Action", "Print Quality"}});
    EXPECT_TRUE(tasks(*w)->actions.empty());
    // The consent must be in place before the post, as the action is asked about again when the
    // notification arrives.
    tasks(*w)->answer = 0;
    platform::NotificationCenter::defaultCenter().post(kWZTControllerDoAllowChangesNotification, w.get());
    EXPECT_EQ(tasks(*w)->actions, std::vector<std::string>{"Print Quality"});
    // A model without description is not shown.
    auto other = WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "socket://127.0.0.1:2"}, {std::string(kWZTDeviceInfoModelNameKey), "Z1"}});
    EXPECT_FALSE(w->selectDevice(other, {}));
}

TEST_F(UtilityWindow, Screenshot) {
    auto w = make();
    w->adjustWindowSize();
    w->window()->show();
    // Lets the pending show and layout events run, so that the picture is taken of a window that
    // has been laid out.
    QApplication::processEvents();
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(w->window(), "docs/images/utility-window.png"));
}

}  // namespace

namespace {

TEST_F(UtilityWindow, TheFirstResponderComesBackWhenTheWindowIsKeyAgain) {
    auto w = make();
    QWidget* window = w->window();
    // The parent owns the field, so the test does not delete it.
    auto* field = new QWidget(w->utilityWindow()->centralWidget());
    field->setFocusPolicy(Qt::StrongFocus);
    window->show();
    field->show();
    field->setFocus();
    // focusWidget gives the window's own focus child and does not need the window to be active,
    // which makes the check usable offscreen.
    ASSERT_EQ(window->focusWidget(), field);
    w->windowDidResignKey();
    EXPECT_EQ(w->savedFirstResponder(), field);
    // Takes the focus away by hand, so that finding it on the field afterwards can only come from
    // windowDidBecomeKey.
    field->clearFocus();
    w->windowDidBecomeKey();
    EXPECT_EQ(window->focusWidget(), field);
    // The saved view is dropped once it has been used, so a later activation cannot go back to an
    // old one.
    EXPECT_EQ(w->savedFirstResponder(), nullptr);
    // A hidden view is not given the focus back.
    w->windowDidResignKey();
    field->clearFocus();
    // Hidden after it was saved, so its visibility has to be looked at when the window becomes key
    // and not when it resigns.
    field->hide();
    w->windowDidBecomeKey();
    EXPECT_NE(window->focusWidget(), field);
}

}  // namespace
