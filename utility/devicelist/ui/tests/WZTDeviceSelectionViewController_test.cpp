// labels: gui
// The device list pane over a real model: the device road (clicks, Alt+Return, launcher
// results), the 20 s reachability check under TestClock, removals, menus, stored state, and
// the pane's screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>

#include "DeviceListModelRig.h"
#include "DeviceListUiTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Alert.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/devicelist/WZTDeviceSelectionViewController.h"
#include "utility/devicelist/WZTOutlineRepresentationController.h"
#include "utility/devicelist/WZTSmartGroupEditorAdapter.h"

namespace {

namespace t = platform::gui::testing;
using devicelisttest::nameContains;

// Drives the device list pane by clicks, keys, menu actions and direct calls, with the
// environment's functions replaced by lambdas that record what they are asked. SetUp adds two
// queues and installs that environment; a test may add more queues or groups and then calls open,
// which builds the pane and shows it in a window. What the pane does ends up in launches,
// requests, verifications and the window delegate's selections. Flags such as mode and notDirect
// are read at the time of each call, so a test can change them midway.
struct Launch {
    std::string uri;
    platform::Dictionary options;
    bool available;
};

// Records a null device as an empty string. A test can thus tell "the window heard that no device
// is selected" (one empty entry) from "the window heard nothing" (no entry).
class WindowStandIn : public WZTDeviceSelectionViewControllerDelegate {
public:
    bool deviceSelectionViewControllerDidSelectDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                      const platform::Dictionary&) override {
        selections.push_back(device ? device->uri() : std::string());
        return accept;
    }
    std::vector<std::string> selections;
    bool accept = true;
};

class Pane : public ::testing::Test {
protected:
    // The environment is shared by the class, not held by one pane, so it must be in place before
    // open creates the controller. Its lambdas hold this fixture's address, so TearDown has to
    // reset it before the fixture goes.
    void SetUp() override {
        rig.addQueue("Office_QX90", "ipp://office.example/ipp/print");
        rig.addQueue("Lab_QX90", "ipp://lab.example/ipp/print");
        WZTDeviceSelectionViewController::Environment env;
        // The pane gets a model of its own, but the rig's selection is behind it, so
        // rig.selection->reloadQueues() reaches the open pane.
        env.makeDataSource = [this] { return rig.make(); };
        env.defaults = rig.defaults;
        // Records the launch and reports no result. A test that needs the outcome passes it in
        // through launchFinished.
        env.launch = [this](const std::shared_ptr<WZTDeviceInfo>& d, const platform::Dictionary& o, QWidget*) {
            launches.push_back({d->uri(), o, d->isAvailable()});
        };
        env.isLaunching = [this](const QWidget*) { return launching; };
        // Says that a check has started and gives no answer, so it stays pending until the test
        // calls deviceIsReachable.
        env.startVerifier = [this](const std::string& uri, const std::string&) {
            verifications.push_back(uri);
            return true;
        };
        env.checkNotDirect = [this](const WZTDeviceInfo&) { return notDirect; };
        env.assistantIsRunning = [] { return false; };
        env.applicationMode = [this] { return mode; };
        env.windowIsBusy = [] { return false; };
        env.optionKeyHeld = [this] { return altHeld; };
        // Launch is reused here for its URI and options; the third field is a fixed true and says
        // nothing about the device.
        env.launchRequest = [this](std::shared_ptr<WZTDeviceInfo> d, const platform::Dictionary& o) {
            requests.push_back({d ? d->uri() : std::string(), o, true});
        };
        WZTDeviceSelectionViewController::setEnvironment(std::move(env));
    }
    // Queues and groups are added before this call. A failed assertion leaves this helper but not
    // the test that called it.
    void open() {
        auto controller = WZTBaseViewController::controllerWithClassName("WZTDeviceSelectionViewController", {});
        pane = std::dynamic_pointer_cast<WZTDeviceSelectionViewController>(controller);
        ASSERT_TRUE(pane);
        window = std::make_unique<QWidget>();
        window->resize(241, 420);
        pane->view()->setParent(window.get());
        pane->view()->setGeometry(0, 0, 241, 420);
        pane->setDelegate(&windowStandIn);
        pane->didInstall();
        window->show();
        QApplication::processEvents();
    }
    // The pane may be missing if open failed or was not called. It is uninstalled while its window
    // and delegate still exist, then released before the window that its view is a child of.
    void TearDown() override {
        if (pane) {
            pane->willUninstall();
            pane->setDelegate(nullptr);
        }
        pane.reset();
        window.reset();
        WZTDeviceSelectionViewController::resetEnvironment();
    }
    WZTOutlineRepresentationController& rep() { return *pane->outlineRepresentation(); }
    // Finds a row by position, not by identity: after a removal the same index can name another
    // device.
    WZTDeviceSelectionItemPtr printer(std::size_t i) { return pane->dataSource().printersGroupItem()->itemAtIndex(i); }
    WZTDeviceSelectionItemPtr group(const std::string& title) {
        return pane->dataSource().smartGroupsGroupItem()->itemWithTitle(title);
    }
    // A row under a collapsed parent has no place on screen to click, so its parents are opened
    // first and the rectangle is taken after that.
    void click(const WZTDeviceSelectionItemPtr& item) {
        rep().expandParentItemsForItem(item);
        const QModelIndex index = rep().indexOfItem(item);
        ASSERT_TRUE(index.isValid()) << item->title();
        auto* outline = rep().deviceOutline();
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(index).center());
    }
    // Makes a separate record with the same URI that says unavailable. The model's own row is left
    // as it is, so the test decides what the pane is told.
    std::shared_ptr<WZTDeviceInfo> unavailable(const WZTDeviceSelectionItemPtr& item) {
        platform::Dictionary fields = item->deviceInfo()->infoDictionary();
        fields.set(std::string(kWZTDeviceInfoAvailableKey), false);
        return WZTDeviceInfo::deviceInfoWithDictionary(fields);
    }

    devicelisttest::ResourceBundle resources;
    devicelisttest::ModelRig rig;
    std::shared_ptr<WZTDeviceSelectionViewController> pane;
    std::unique_ptr<QWidget> window;
    WindowStandIn windowStandIn;
    std::vector<Launch> launches, requests;
    std::vector<std::string> verifications;
    bool launching = false, altHeld = false;
    // A reachable device is opened in mode 1; the timer test switches to 4 to see that it is not
    // opened there.
    unsigned mode = 1;
    // 0 lets a device open; the shared device test sets another value to get the alert.
    int notDirect = 0;
};

TEST_F(Pane, AClickOpensTheDeviceAndAltReturnAsksForRegionUnlock) {
    open();
    click(printer(0));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].uri, printer(0)->deviceInfo()->uri());
    // A plain click passes no options at all; the action key appears just with Alt.
    EXPECT_TRUE(launches[0].options.empty());
    EXPECT_TRUE(launches[0].available);

    rep().deviceOutline()->setFocus();
    // The key acts on the row that the click above left selected.
    QTest::keyClick(rep().deviceOutline(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_EQ(launches.size(), 2u);
    const platform::Value* action = launches[1].options.find(kWZTLaunchOptionActionKey);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->stringOr(), "RegionUnlock");
    // Return without Alt does not launch.
    QTest::keyClick(rep().deviceOutline(), Qt::Key_Return);
    EXPECT_EQ(launches.size(), 2u);
    // An Alt-click (where the window manager lets it through) asks the same.
    altHeld = true;
    // The mouse event itself carries no modifier; the pane learns of Alt from optionKeyHeld.
    click(printer(1));
    ASSERT_EQ(launches.size(), 3u);
    ASSERT_TRUE(launches[2].options.find(kWZTLaunchOptionActionKey));
    EXPECT_EQ(launches[2].options.find(kWZTLaunchOptionActionKey)->stringOr(), "RegionUnlock");
}

TEST_F(Pane, ClickingAGroupRowTellsTheWindowNoDeviceIsSelected) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    // The row of the Smart Groups header is clicked, not a group under it.
    click(pane->dataSource().smartGroupsGroupItem());
    ASSERT_EQ(windowStandIn.selections.size(), 1u);
    EXPECT_EQ(windowStandIn.selections[0], "");
    EXPECT_TRUE(launches.empty());
}

TEST_F(Pane, LauncherResultsTable) {
    open();
    struct Case {
        int result;
        bool timer;            // a reachability check scheduled
        bool finishedPosted;   // the critical task ended
    };
    // The results fall into three kinds: 0 leaves nothing to do, 1, 2 and 5 start a reachability
    // check, and 3, 4 and 6 end the critical task. None of them does both.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {5, true, false},
                          {3, false, true},  {4, false, true}, {6, false, true}};
    int finished = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTCriticalTaskDidFinishNotification, nullptr, [&](const platform::Notification&) { ++finished; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        pane->selectItem(printer(0));
        // Taken after selectItem, so the difference counts just what launchFinished posts.
        const int before = finished;
        pane->launchFinished(printer(0)->deviceInfo(), {}, c.result, false);
        EXPECT_EQ(pane->reachabilityTimer() != nullptr, c.timer);
        EXPECT_EQ(finished - before, c.finishedPosted ? 1 : 0);
        // Whatever the result, the row stays selected.
        EXPECT_EQ(rep().selectedItem(), printer(0));
        // Drops the timer of this case; otherwise the next case that expects none would find this
        // one.
        pane->invalidateReachabilityChecking();
    }
}

TEST_F(Pane, OneTwentySecondTimerPerUnavailableDeviceSilentUnderASheet) {
    // Set before the pane creates its timers, and in force until the end of the test.
    platform::TestClock::ScopedScale fast(0.005);  // 20 s → 0.1 s
    open();
    pane->selectDevice(unavailable(printer(0)));
    // Held here as well, so the timer can still be examined once the pane has given it up.
    auto first = pane->reachabilityTimer();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->repeats());
    EXPECT_EQ(first->interval(), platform::TestClock::scaled(std::chrono::seconds(20)));
    // Another unavailable device: exactly one timer, the first one is gone.
    pane->selectDevice(unavailable(printer(1)));
    ASSERT_TRUE(pane->reachabilityTimer());
    EXPECT_NE(pane->reachabilityTimer(), first);
    EXPECT_FALSE(first->isValid());

    // Under a sheet the ticks ask nothing.
    auto* sheet = new QDialog;
    ASSERT_TRUE(platform::gui::SheetHost::forWindow(window.get())->beginSheet(sheet, [](int) {}));
    // At one tick every 0.1 s this covers about three ticks, so silence here is the sheet's doing
    // and not a timer that has yet to fire.
    t::spinFor(0.35);
    EXPECT_TRUE(verifications.empty());
    platform::gui::SheetHost::forWindow(window.get())->endSheet(0);
    // The same timer goes on after the sheet has closed, and its next tick starts the check; no
    // new selection is needed.
    ASSERT_TRUE(t::waitUntil([&] { return !verifications.empty(); }, 2.0));
    EXPECT_EQ(verifications[0], printer(1)->deviceInfo()->uri());
    // One check at a time: no new one while the first is out.
    t::spinFor(0.3);
    EXPECT_EQ(verifications.size(), 1u);

    // A reachable answer under a sheet opens nothing; the timer asks again later.
    ASSERT_TRUE(platform::gui::SheetHost::forWindow(window.get())->beginSheet(new QDialog, [](int) {}));
    // The answer ends the pending check even though nothing is opened, which is why a later tick
    // can ask a second time.
    pane->deviceIsReachable(printer(1)->deviceInfo()->uri());
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(pane->reachabilityTimer());
    platform::gui::SheetHost::forWindow(window.get())->endSheet(0);
    ASSERT_TRUE(t::waitUntil([&] { return verifications.size() == 2; }, 2.0));
    // Outside the device mode it opens nothing either; in it, it opens the device.
    mode = 4;
    // Refused for the mode this time, with the same outcome: no launch, the check is over, and a
    // third one follows.
    pane->deviceIsReachable(printer(1)->deviceInfo()->uri());
    EXPECT_TRUE(launches.empty());
    ASSERT_TRUE(t::waitUntil([&] { return verifications.size() == 3; }, 2.0));
    mode = 1;
    pane->deviceIsReachable(printer(1)->deviceInfo()->uri());
    ASSERT_EQ(launches.size(), 1u);
    // The device was selected as unavailable, but the answer makes it available, and it is
    // launched with that record.
    EXPECT_TRUE(launches[0].available);
    // Result 0 closes the matter: the device is open and the timer is gone.
    pane->launchFinished(launches[0].uri.empty() ? nullptr : printer(1)->deviceInfo(), {}, 0, true);
    EXPECT_FALSE(pane->reachabilityTimer());

    // A timer whose device is no longer the selected row stops itself at its next tick.
    pane->selectDevice(unavailable(printer(0)));
    auto timer = pane->reachabilityTimer();
    ASSERT_TRUE(timer);
    // Called directly instead of waiting for a tick: the timer was started for the first printer,
    // and the record given here is the second's, so the two do not match.
    pane->reachabilityTimerFired(unavailable(printer(1)));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(Pane, RemovingTheOpenDeviceAsksFirstAndAnotherGoesAtOnce) {
    open();
    // A device added by its URI has no print queue behind it, which makes its row removable from
    // the start.
    pane->dataSource().addItemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("ipp://added.example/ipp/print"));
    ASSERT_EQ(pane->numberOfDeviceItems(), 3u);
    const auto added = pane->dataSource().itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("ipp://added.example/ipp/print"), std::nullopt);
    ASSERT_TRUE(added);
    ASSERT_TRUE(pane->dataSource().canRemoveItem(added));
    // A live queue's row is never removed.
    pane->removeItem(printer(0));
    EXPECT_EQ(pane->numberOfDeviceItems(), 3u);
    // The open one goes through the postponed road and the window is told no device.
    pane->selectItem(added);
    // Selecting the row may have told the window something too; clearing leaves just what the
    // removal reports.
    windowStandIn.selections.clear();
    pane->removeSelectedItem(kWZTRemoveDeviceItemTag);
    EXPECT_EQ(pane->numberOfDeviceItems(), 2u);
    ASSERT_EQ(windowStandIn.selections.size(), 1u);
    EXPECT_EQ(windowStandIn.selections[0], "");
    // A deleted queue's row that is not open goes at once, and the window hears nothing.
    rig.printSystem->removeQueue("Lab_QX90");
    // The reload marks the row's queue as deleted but keeps the row, so printer(1) below is still
    // Lab_QX90.
    rig.selection->reloadQueues();
    // Opens the other row, so the one removed next is not the open one. The counts run 3, 2, 1
    // over the whole test.
    pane->selectItem(printer(0));
    windowStandIn.selections.clear();
    pane->removeItem(printer(1));
    EXPECT_EQ(pane->numberOfDeviceItems(), 1u);
    EXPECT_TRUE(windowStandIn.selections.empty());
}

TEST_F(Pane, DevicesMenuTagsAndPrintersSubmenu) {
    open();
    QMenu menu;
    pane->setupItemsInDevicesMenu(&menu);
    std::map<int, QAction*> byTag;
    // Actions that carry no tag are passed over, so the map holds just the ones that can be looked
    // up.
    for (QAction* a : menu.actions())
        if (a->data().isValid()) byTag[a->data().toInt()] = a;
    // Asked with count first, because operator[] would add a null action for a missing tag and the
    // lines below would follow it.
    ASSERT_TRUE(byTag.count(kWZTRemoveDeviceItemTag));
    ASSERT_TRUE(byTag.count(kWZTRemoveSmartGroupItemTag));
    ASSERT_TRUE(byTag.count(kWZTPrintersMenuItemTag));
    EXPECT_EQ(byTag[kWZTRemoveDeviceItemTag]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    // Nothing removable is selected.
    EXPECT_FALSE(byTag[kWZTRemoveDeviceItemTag]->isEnabled());
    QMenu* printers = byTag[kWZTPrintersMenuItemTag]->menu();
    ASSERT_TRUE(printers);
    ASSERT_EQ(printers->actions().size(), 2);
    EXPECT_EQ(printers->actions()[0]->text(), "Office_QX90");
    EXPECT_EQ(printers->actions()[0]->data().toInt(), kWZTPrintersSubmenuItemTag);
    pane->selectItem(printer(1));
    // The check mark is set when the menu is filled, so after a new selection the same menu is set
    // up again.
    pane->setupItemsInPrintersSubmenu(printers);
    EXPECT_FALSE(printers->actions()[0]->isChecked());
    EXPECT_TRUE(printers->actions()[1]->isChecked());
    // Choosing a printer here takes the same road as a click on its row and launches it.
    printers->actions()[0]->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].uri, printer(0)->deviceInfo()->uri());

    // With no devices the submenu has one disabled item.
    rig.printSystem->removeQueue("Office_QX90");
    rig.printSystem->removeQueue("Lab_QX90");
    rig.selection->reloadQueues();
    // Rows of deleted queues stay until they are removed. Going from the last to the first keeps
    // the indexes still to come valid.
    for (std::size_t i = pane->numberOfDeviceItems(); i > 0; --i) pane->dataSource().removeItem(printer(i - 1));
    ASSERT_EQ(pane->numberOfDeviceItems(), 0u);
    pane->setupItemsInPrintersSubmenu(printers);
    // Filling replaces the old entries; the two printers from before are gone and just the message
    // is left.
    ASSERT_EQ(printers->actions().size(), 1);
    EXPECT_FALSE(printers->actions()[0]->isEnabled());
    EXPECT_EQ(printers->actions()[0]->text(), "No Items");
}

TEST_F(Pane, ContextMenusByRow) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    struct Case {
        WZTDeviceSelectionItemPtr item;
        int actions;  // separators included
    };
    // The same printer gives three entries under Printers but one inside the Office group, so the
    // menu depends on the row and not just on its device. The rule of the group, a name containing
    // "Office", is what puts that printer in it.
    const Case cases[] = {{pane->dataSource().printersGroupItem(), 2},
                          {printer(0), 3},
                          {group("Office")->itemAtIndex(0), 1},
                          {pane->dataSource().smartGroupsGroupItem(), 1},
                          {group("Office"), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->title());
        QMenu* menu = pane->contextMenuForItem(c.item);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->actions().size(), c.actions);
    }
    EXPECT_EQ(pane->contextMenuForItem(printer(0))->actions()[0]->text(), "Open \u201cOffice_QX90\u201d");
}

TEST_F(Pane, StoredStateNamesTheOpenDeviceAndItsGroup) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    // A smart group row: nothing in the state, an empty "openedWindows4".
    pane->selectItem(group("Office"));
    platform::Dictionary state;
    pane->storeStateTo(state);
    EXPECT_TRUE(state.empty());
    auto opened = rig.defaults->arrayForKey(kWZTOpenedWindowsKey);
    // The entry must exist and be empty: a missing entry would mean that nothing had been written.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    // A device row inside the group: both entries, and the same in "openedWindows4".
    pane->selectItem(group("Office")->itemAtIndex(0));
    pane->storeStateTo(state);
    ASSERT_TRUE(state.find(kWZTWindowDeviceKey));
    ASSERT_TRUE(state.find(kWZTWindowDeviceSmartGroupKey));
    EXPECT_EQ(state.find(kWZTWindowDeviceSmartGroupKey)->stringOr(), "Office");
    opened = rig.defaults->arrayForKey(kWZTOpenedWindowsKey);
    ASSERT_TRUE(opened);
    // Storing again replaces the empty list with a single entry.
    ASSERT_EQ(opened->size(), 1u);

    // Restored without a state: the last opened window; the device opens from its group.
    pane->restoreStateFrom(nullptr);
    // Restoring finds the device but does not open it yet; the launch comes with the next call.
    ASSERT_TRUE(pane->recentDeviceInfo());
    EXPECT_EQ(pane->recentDeviceInfo()->uri(), printer(0)->deviceInfo()->uri());
    pane->restoreRecentSelectedDeviceItem();
    ASSERT_EQ(launches.size(), 1u);
    // The device also has a row under Printers. The stored group name is what makes the one inside
    // Office the selected row.
    EXPECT_EQ(rep().selectedItem(), group("Office")->itemAtIndex(0));
}

TEST_F(Pane, StartUpOpensTheOnlyDeviceAndNoneOfTwo) {
    open();
    // Nothing was stored before, so there is no recent device to fall back on, and with two
    // devices the pane does not choose one.
    pane->restoreStateFrom(nullptr);
    pane->restoreRecentSelectedDeviceItem();
    EXPECT_TRUE(launches.empty());
    rig.printSystem->removeQueue("Lab_QX90");
    rig.selection->reloadQueues();
    // The deleted queue leaves its row behind, which would still count as a second device.
    pane->dataSource().removeItem(printer(1));
    ASSERT_EQ(pane->numberOfDeviceItems(), 1u);
    // The same call as above, now with one device left, opens it.
    pane->restoreRecentSelectedDeviceItem();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].uri, "ipp://office.example/ipp/print");
}

TEST_F(Pane, SetUpCommandsTable) {
    open();
    // The lab printer is selected before all three commands, so an empty URI shows that a command
    // passes no device, not that none was selected.
    pane->selectItem(printer(1));
    pane->setupDevice();
    pane->setupSelectedDevice();
    pane->setupWirelessDevice();
    // These commands go through launchRequest, so they are found in requests and not in launches.
    ASSERT_EQ(requests.size(), 3u);
    const std::string lab = printer(1)->deviceInfo()->uri();
    // In the order of the calls: just setupSelectedDevice passes the selected device on.
    const std::string expectedDevice[] = {"", lab, ""};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].uri, expectedDevice[i]);
        ASSERT_TRUE(requests[i].options.find(kWZTLaunchOptionActionKey));
        EXPECT_EQ(requests[i].options.find(kWZTLaunchOptionActionKey)->stringOr(), "orvaneassistant");
    }
    const platform::Value* arguments = requests[2].options.find(kWZTLaunchOptionActionArgumentsKey);
    // The tests run from left to right, so the array is looked into once it is known to exist.
    ASSERT_TRUE(arguments && arguments->array() && arguments->array()->size() == 1);
    EXPECT_EQ((*arguments->array())[0].stringOr(), "Skyhitch");
    // The plain set-up has the same action, and the missing argument is what sets it apart from
    // the wireless one.
    EXPECT_FALSE(requests[0].options.find(kWZTLaunchOptionActionArgumentsKey));
}

TEST_F(Pane, ASharedDeviceShowsTheNotDirectAlertAndSelectsTheFirstRow) {
    open();
    notDirect = 2;
    pane->selectItem(printer(0));
    // Clears what the selection above reported, so that the single entry below belongs to
    // performSelectDevice.
    windowStandIn.selections.clear();
    pane->performSelectDevice(printer(0)->deviceInfo());
    ASSERT_TRUE(pane->notDirectAlert());
    EXPECT_EQ(pane->notDirectAlert()->messageText(), "This printer is shared by another computer");
    EXPECT_TRUE(platform::gui::SheetHost::forWindow(window.get())->hasAttachedSheet());
    // The first row is the Printers header, which stands for no device.
    EXPECT_EQ(rep().selectedItem(), pane->dataSource().printersGroupItem());
    // The window hears that no device is selected, never the shared one.
    ASSERT_EQ(windowStandIn.selections.size(), 1u);
    EXPECT_EQ(windowStandIn.selections[0], "");
    // The alert is a sheet on the window and is ended before TearDown takes the window apart.
    platform::gui::SheetHost::forWindow(window.get())->endSheet(0);
}

TEST_F(Pane, TheEditorsOKReachesTheUIServicesAndAddsTheGroup) {
    open();
    // The first call fetches the factory, the second one makes an editor. This one is not the
    // pane's, so the first half checks the editor by itself.
    auto editor = WZTSmartGroupEditorFactoryForProcess()();
    auto* adapter = dynamic_cast<WZTSmartGroupEditorAdapter*>(editor.get());
    ASSERT_TRUE(adapter);
    int finished = 0;
    // Filtered by sender, so another editor finishing would not be counted.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTSmartGroupWindowDidFinishNotification, editor->notificationSender(),
        [&](const platform::Notification&) { ++finished; });
    adapter->updateWithSmartGroup(nullptr);
    adapter->controller().setSmartGroupName("Front");
    adapter->controller().ok();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(editor->smartGroupName(), "Front");
    // Through the pane's own services, the group lands in the list.
    auto services = pane->dataSource().UIServices().smartGroupController();
    auto* own = dynamic_cast<WZTSmartGroupEditorAdapter*>(services.get());
    ASSERT_TRUE(own);
    own->updateWithSmartGroup(nullptr);
    // Null in both calls: there is no existing group to edit, so OK has to add a new one.
    own->setRepresentedObject(nullptr);
    own->controller().setSmartGroupName("Front");
    own->controller().ok();
    // Looked up by title in the pane's own model, so the name has to have gone all the way from
    // the editor into the list.
    EXPECT_TRUE(group("Front"));
}

TEST_F(Pane, Screenshot) {
    // A third queue that matches neither group rule, so the picture has a printer that appears
    // under Printers alone.
    rig.addQueue("Hall_QX90", "ipp://hall.example/ipp/print");
    rig.addGroup("Office", nameContains("Office"));
    rig.addGroup("Lab", nameContains("Lab"));
    open();
    rep().deviceOutline()->expandAll();
    pane->selectItem(printer(0));
    // Lets the expansion and the selection be laid out and painted before the window is captured.
    QApplication::processEvents();
    EXPECT_TRUE(t::Screenshot::write(window.get(), "docs/images/utility-device-list.png"));
}

}  // namespace
