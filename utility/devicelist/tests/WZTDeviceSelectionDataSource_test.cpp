// The device list model over a real device selection (its print queues from a fake print
// system): the tree, stable items across rebuilds, lookups, removal rules, persistent
// objects, the added-device notice and the smart group editor's results.
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/printing/PrintSystem.h"
#include "utility/smartgroups/WZTSmartGroup.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// The selection and the smart groups keep their settings in separate domains, so neither reads the
// other's keys.
constexpr const char* kSelectionDomain = "com.orvane.utility.devicelisttest.selection";
constexpr const char* kGroupsDomain = "com.orvane.utility.devicelisttest";

// Builds a device record from its dictionary form. No print queue is created for it, so a row made
// from it counts as a device without queue.
std::shared_ptr<WZTDeviceInfo> record(const std::string& uri, const std::string& name, const std::string& model = "QX90") {
    return WZTDeviceInfo::deviceInfoWithDictionary({{std::string(kWZTDeviceInfoURIKey), uri},
                                                    {std::string(kWZTDeviceInfoNameKey), name},
                                                    {std::string(kWZTDeviceInfoModelNameKey), model}});
}

// A single text rule on the device name. Case does not matter in the match: "desk" accepts both
// "Desk" and "Front Desk".
WZTSmartGroupRules nameEndsWith(const std::string& text) {
    return {std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyName, kWZTSmartGroupRuleCriterionEndsWith, text)};
}
// The value is passed as a number and not as text, because connection types are compared by their
// constants.
WZTSmartGroupRules connectionIs(long long valueType) {
    return {std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyConnectionType, kWZTSmartGroupRuleCriterionIs,
                                                valueType)};
}

// Keeps the delegate calls in the order they arrive, so tests can check sequence as well as count.
// Each added-device notice is stored as one batch. The entries are shared pointers and keep their
// items alive until the vector is cleared.
class Recorder : public WZTDeviceSelectionDataSourceDelegate {
public:
    void deviceSelectionDataSourceDidChangeItem(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItemPtr& item) override {
        changed.push_back(item);
    }
    void deviceSelectionDataSourceDidAddDeviceItems(WZTDeviceSelectionDataSource&, const WZTDeviceSelectionItems& items) override {
        added.push_back(items);
    }
    WZTDeviceSelectionItems changed;
    std::vector<WZTDeviceSelectionItems> added;
};

// Stands in for the smart group editor window: showWindow "confirms" with what it was given.
class FakeEditor : public WZTSmartGroupEditorProtocol {
public:
    void updateWithSmartGroup(const std::shared_ptr<WZTSmartGroup>& group) override { shownGroup = group; }
    void setRepresentedObject(std::shared_ptr<WZTSmartGroup> object) override { represented = std::move(object); }
    std::shared_ptr<WZTSmartGroup> representedObject() const override { return represented; }
    std::string smartGroupName() const override { return name; }
    WZTSmartGroupRules smartGroupRules() const override { return rules; }
    long long matchStyle() const override { return style; }
    // Everything happens before this call returns: whileShown runs first, as if the user had the
    // window open, and only then is the finish notice posted. A test can thus change the model
    // between opening and confirming.
    void showWindow() override {
        ++shows;
        if (whileShown) whileShown();
        if (confirm) postDidFinish();
    }
    void closeWindow() override { ++closes; }

    std::shared_ptr<WZTSmartGroup> shownGroup, represented;
    std::string name = "Office";
    WZTSmartGroupRules rules;
    long long style = 0;
    bool confirm = true;
    int shows = 0, closes = 0;
    std::function<void()> whileShown;
};

// The fixture for the model tests. A test first fills the fake print system and the stored groups,
// then calls make(), which builds the selection and the model from them. Later changes to the
// queues reach the tree after selection->reloadQueues(). The recorder is the model's delegate
// throughout.
class DeviceListModel : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/device list test XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        home = pattern;
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        utility::setResourceBundle(nullptr);  // texts are their keys
        platform::printing::setCurrentPrintSystem(printSystem);
        defaults = std::make_shared<platform::UserDefaults>(kGroupsDomain);
    }
    void TearDown() override {
        // Releasing the model stores its smart groups, so it comes before the defaults are dropped
        // and the directory is deleted.
        model.reset();
        platform::printing::setCurrentPrintSystem(nullptr);
        defaults.reset();
        std::filesystem::remove_all(home);
    }
    // The name is used for the queue's info text too, so the row title is the same whichever of
    // the two it comes from. The model sees the queue when the selection is created or reloaded.
    void addQueue(const std::string& name, const std::string& uri) {
        platform::printing::QueueInfo q;
        q.name = name;
        q.info = name;
        q.deviceURI = uri;
        q.makeAndModel = "Orvane QX90";
        printSystem->addQueue(q, "");
    }
    void addGroup(const std::string& name, WZTSmartGroupRules rules, long long style = 0) {
        // This manager is separate from the model's and shares only the defaults with it. Groups
        // are therefore added before make(), which is when the model loads them.
        WZTSmartGroupsManager manager(defaults);
        manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(name, std::move(rules), style));
    }
    WZTDeviceSelectionDataSource& make() {
        selection = WZTDeviceSelection::selectionWithDefaultsDomain(kSelectionDomain);
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = defaults;
        model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
        // The delegate is set after construction, so whatever happens while the tree is first
        // built is not recorded.
        model->setDelegate(&recorder);
        return *model;
    }
    WZTDeviceSelectionItemPtr group(const std::string& title) { return model->smartGroupsGroupItem()->itemWithTitle(title); }

    std::filesystem::path home;
    // Created with the fixture and not in SetUp, and kept here as the fake type so that tests can
    // add and remove queues on it directly.
    std::shared_ptr<platform::printing::FakePrintSystem> printSystem = std::make_shared<platform::printing::FakePrintSystem>();
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<WZTDeviceSelection> selection;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    // Declared after the model and so destroyed before it. TearDown has already released the model
    // by then, so the delegate is not called on a dead recorder.
    Recorder recorder;
};

TEST_F(DeviceListModel, TwoGroupsAndNoDevices) {
    auto& m = make();
    ASSERT_EQ(m.numberOfItems(), 2u);
    EXPECT_EQ(m.itemAtIndex(0), m.printersGroupItem());
    EXPECT_EQ(m.itemAtIndex(1), m.smartGroupsGroupItem());
    EXPECT_EQ(m.smartGroupsManagerItem(), m.smartGroupsGroupItem());
    // Index 2 is one past the end of the two groups and answers with no item.
    EXPECT_FALSE(m.itemAtIndex(2));
    EXPECT_EQ(m.printersGroupItem()->title(), "PrintersGroupString");
    EXPECT_EQ(m.smartGroupsGroupItem()->title(), "SmartGroupsString");
    EXPECT_EQ(m.printersGroupItem()->type(), 1);
    EXPECT_EQ(m.printersGroupItem()->numberOfItems(), 0u);
    EXPECT_FALSE(m.printersGroupItem()->parentItem());
    EXPECT_EQ(m.indexOfItem(m.smartGroupsGroupItem()), 1u);
    // Building the model starts the selection and releasing it stops the selection again, although
    // the selection object itself lives on.
    EXPECT_TRUE(selection->isSelecting());
    model.reset();
    EXPECT_FALSE(selection->isSelecting());
}

TEST_F(DeviceListModel, ADeviceInTwoGroupsIsListedThreeTimes) {
    addQueue("Desk", "socket://10.0.0.5");
    addQueue("Back", "usb://Orvane/QX90?serial=7");
    addGroup("Desks", nameEndsWith("desk"));
    // "Desk" has a socket address and passes the IP rule. "Back" is on USB and its name does not
    // end in "desk", so it fails both groups.
    addGroup("Network", connectionIs(kWZTSmartGroupRuleValueTypeIP));
    auto& m = make();
    auto printers = m.printersGroupItem();
    ASSERT_EQ(printers->numberOfItems(), 2u);
    auto desk = printers->itemAtIndex(0);
    EXPECT_EQ(desk->type(), 3);
    EXPECT_EQ(desk->title(), "Desk");
    ASSERT_TRUE(group("Desks") && group("Network"));
    EXPECT_EQ(group("Desks")->type(), 2);
    ASSERT_EQ(group("Desks")->numberOfItems(), 1u);
    ASSERT_EQ(group("Network")->numberOfItems(), 1u);
    auto inDesks = group("Desks")->itemAtIndex(0), inNetwork = group("Network")->itemAtIndex(0);
    // The records are compared by value: the rows in the groups describe the same device as the
    // Printers row, whether or not they share one record object.
    EXPECT_EQ(*inDesks->deviceInfo(), *desk->deviceInfo());
    EXPECT_EQ(inDesks->parentItem(), group("Desks"));
    EXPECT_EQ(inNetwork->parentItem(), group("Network"));
    EXPECT_EQ(desk->parentItem(), printers);
    // Same record, different parents: three different items.
    EXPECT_FALSE(desk->isEqual(*inDesks));
    EXPECT_FALSE(inDesks->isEqual(*inNetwork));
    // The USB device matches neither group: listed once.
    EXPECT_EQ(printers->itemAtIndex(1)->title(), "Back");
}

TEST_F(DeviceListModel, ItemsSurviveARebuildWithEqualRecords) {
    addQueue("Desk", "socket://10.0.0.5");
    addQueue("Side Desk", "socket://10.0.0.6");
    addGroup("Desks", nameEndsWith("desk"));
    auto& m = make();
    auto printers = m.printersGroupItem();
    // These pointers are kept across the rebuild. The checks below compare pointers, so a new item
    // with equal content would fail them.
    auto desk = printers->itemAtIndex(0), side = printers->itemAtIndex(1);
    auto desks = group("Desks");
    auto member = desks->itemAtIndex(1);
    auto oldRecord = desk->deviceInfo();

    // A new list of equal records (new objects, one renamed) and one device more.
    printSystem->removeQueue("Desk");
    printSystem->removeQueue("Side Desk");
    // The name changes, and the address differs only in scheme case and a trailing slash. The item
    // is still reused, so a row's identity comes from the address and not from the name or the
    // spelling.
    addQueue("Front Desk", "SOCKET://10.0.0.5/");
    addQueue("Side Desk", "socket://10.0.0.6");
    addQueue("Lab", "socket://10.0.0.7");
    recorder.changed.clear();
    selection->reloadQueues();
    m.deviceListDidChange();  // as a second rebuild would

    ASSERT_EQ(printers->numberOfItems(), 3u);
    EXPECT_EQ(printers->itemAtIndex(0), desk);
    EXPECT_EQ(printers->itemAtIndex(1), side);
    EXPECT_EQ(group("Desks"), desks);
    // "Front Desk" and "Side Desk" still end in "desk" and "Lab" does not, so the group keeps its
    // two members while Printers grows to three.
    ASSERT_EQ(desks->numberOfItems(), 2u);
    EXPECT_EQ(desks->itemAtIndex(1), member);
    // The kept row carries the fresh record.
    EXPECT_NE(desk->deviceInfo(), oldRecord);
    EXPECT_EQ(desk->title(), "Front Desk");
    EXPECT_EQ(printers->itemAtIndex(2)->title(), "Lab");
    // Printers first, then Smart Groups, for each change.
    ASSERT_GE(recorder.changed.size(), 2u);
    EXPECT_EQ(recorder.changed[0], printers);
    EXPECT_EQ(recorder.changed[1], m.smartGroupsGroupItem());

    // The replaced child arrays are released on the loop's next pass.
    std::weak_ptr<WZTDeviceSelectionItem> gone = printers->itemAtIndex(2);
    // A device with a live queue cannot be removed, so the queue goes first and the reload marks
    // the record before removeItem is called.
    printSystem->removeQueue("Lab");
    selection->reloadQueues();
    m.removeItem(printers->itemAtIndex(2));
    EXPECT_EQ(printers->numberOfItems(), 2u);
    // The row has left the tree but the replaced array still holds it. Code that is in the middle
    // of using the old array can therefore finish.
    EXPECT_FALSE(gone.expired());
    // A zero timeout runs what is pending and does not wait for more.
    platform::RunLoop::current()->runMode(platform::kDefaultRunLoopMode, 0.0);
    EXPECT_TRUE(gone.expired());
    selection->stopSelection();
}

TEST_F(DeviceListModel, RemovalRules) {
    addQueue("Live", "socket://10.0.0.5");
    addQueue("Doomed", "socket://10.0.0.6");
    // A group without rules accepts every device, so it lists all three here.
    addGroup("All", {});
    auto& m = make();
    m.addItemWithDeviceInfo(record("socket://10.0.0.9", "Added"));
    auto printers = m.printersGroupItem();
    ASSERT_EQ(printers->numberOfItems(), 3u);
    auto live = printers->itemAtIndex(0), doomed = printers->itemAtIndex(1), added = printers->itemAtIndex(2);
    auto all = group("All");
    ASSERT_EQ(all->numberOfItems(), 3u);
    // A device item whose parent is the Printers group but which has no record. It shows that the
    // right parent alone does not make an item removable.
    auto orphan = std::make_shared<WZTDeviceSelectionItem>(kWZTDeviceSelectionItemTypeDevice);
    orphan->setParentItem(printers);

    struct Case {
        const char* what;
        WZTDeviceSelectionItemPtr item;
        bool removable;
    };
    // Two conditions matter for a device: it is listed directly under Printers, and no live queue
    // backs it. The third row is the same device as the second, yet it is refused because of where
    // it is listed.
    const Case before[] = {
        {"a device of a live queue", live, false},
        {"a device without queue", added, true},
        {"a device inside a smart group", all->itemAtIndex(2), false},
        {"a smart group", all, true},
        {"the Printers group", printers, false},
        {"the Smart Groups group", m.smartGroupsGroupItem(), false},
        {"a device item without record", orphan, false},
        {"nothing", nullptr, false},
    };
    for (const auto& c : before) EXPECT_EQ(m.canRemoveItem(c.item), c.removable) << c.what;

    // The queue is deleted: the same row becomes removable.
    EXPECT_FALSE(m.canRemoveItem(doomed));
    printSystem->removeQueue("Doomed");
    selection->reloadQueues();
    // Deleting the queue does not drop the row. The item stays at index 1 and its record is
    // marked, which turns the answer of canRemoveItem from false to true.
    EXPECT_EQ(printers->itemAtIndex(1), doomed);
    EXPECT_TRUE(doomed->deviceInfo()->isQueueRemoved());
    EXPECT_TRUE(m.canRemoveItem(doomed));
    // The same device seen through the group stays fixed, since a group's content follows from its
    // rules.
    EXPECT_FALSE(m.canRemoveItem(all->itemAtIndex(1)));

    // Refused removals change nothing.
    m.removeItem(live);
    m.removeItem(all->itemAtIndex(0));
    m.removeItem(printers);
    EXPECT_EQ(printers->numberOfItems(), 3u);
    EXPECT_EQ(all->numberOfItems(), 3u);

    // A device goes through the selection, which rebuilds the tree.
    m.removeItem(doomed);
    ASSERT_EQ(printers->numberOfItems(), 2u);
    EXPECT_EQ(printers->itemAtIndex(1), added);
    // The group loses the device along with Printers, because both lists are rebuilt from the
    // selection.
    EXPECT_EQ(all->numberOfItems(), 2u);
    m.removeItem(added);
    EXPECT_EQ(printers->numberOfItems(), 1u);

    // A smart group leaves the manager, the stored list and the tree; the delegate is told.
    recorder.changed.clear();
    m.removeItem(all);
    EXPECT_EQ(m.smartGroupsGroupItem()->numberOfItems(), 0u);
    EXPECT_EQ(m.smartGroupsManager()->numberOfSmartGroups(), 0u);
    // The fallback array has one element, so a missing key would give 1 and fail. The check asks
    // for a stored list that is empty.
    EXPECT_EQ(defaults->arrayForKey("SmartGroups").value_or(platform::Array{1}).size(), 0u);
    // Removing a group touches only the Smart Groups branch, so there is a single notice and none
    // for Printers.
    ASSERT_EQ(recorder.changed.size(), 1u);
    EXPECT_EQ(recorder.changed[0], m.smartGroupsGroupItem());
    selection->stopSelection();
}

TEST_F(DeviceListModel, PersistentObjects) {
    addGroup("Office", {});
    addGroup("Lab", {});
    addQueue("Desk", "socket://10.0.0.5");
    auto& m = make();
    auto office = group("Office");
    using D = platform::Dictionary;
    struct ToObject {
        const char* what;
        WZTDeviceSelectionItemPtr item;
        // Empty for items that have no persistent form, which are the device rows and a null item.
        std::optional<D> object;
    };
    const ToObject toObject[] = {
        {"Printers", m.printersGroupItem(), D{{"persistentObjectType", 0}}},
        {"Smart Groups", m.smartGroupsGroupItem(), D{{"persistentObjectType", 1}}},
        {"a smart group", office, D{{"persistentObjectType", 2}, {"persistentObjectName", "Office"}}},
        {"a device", m.printersGroupItem()->itemAtIndex(0), std::nullopt},
        {"a device in a group", office->itemAtIndex(0), std::nullopt},
        {"nothing", nullptr, std::nullopt},
    };
    for (const auto& c : toObject) {
        EXPECT_EQ(m.persistentObjectForItem(c.item), c.object) << c.what;
        if (c.object) {
            // The round trip has to lead back to the very same item, not to an equal one.
            EXPECT_EQ(m.itemForPersistentObject(platform::Value(*c.object)), c.item) << c.what;
        }
    }
    struct ToItem {
        const char* what;
        platform::Value object;
        WZTDeviceSelectionItemPtr item;
    };
    // Stored objects may be of any shape, so each malformed one must give no item and not a near
    // match. The name is compared exactly: "office" does not find "Office". The type must be a
    // number, so the text "0" is not taken for Printers.
    const ToItem toItem[] = {
        {"Office by name", D{{"persistentObjectType", 2}, {"persistentObjectName", "Office"}}, office},
        {"no such group", D{{"persistentObjectType", 2}, {"persistentObjectName", "Nowhere"}}, nullptr},
        {"case differs", D{{"persistentObjectType", 2}, {"persistentObjectName", "office"}}, nullptr},
        {"type 2 without name", D{{"persistentObjectType", 2}}, nullptr},
        {"name not a string", D{{"persistentObjectType", 2}, {"persistentObjectName", 2}}, nullptr},
        {"unknown type", D{{"persistentObjectType", 3}}, nullptr},
        {"negative type", D{{"persistentObjectType", -1}}, nullptr},
        {"type as text", D{{"persistentObjectType", "0"}}, nullptr},
        {"no type", D{{"persistentObjectName", "Office"}}, nullptr},
        {"not a dictionary", platform::Value("Office"), nullptr},
        {"an array", platform::Value(platform::Array{0}), nullptr},
    };
    for (const auto& c : toItem) EXPECT_EQ(m.itemForPersistentObject(c.object), c.item) << c.what;
}

TEST_F(DeviceListModel, LookupsAndAdding) {
    addQueue("Front Desk", "socket://10.0.0.5");
    addQueue("Lab", "socket://10.0.0.6");
    addGroup("Desks", nameEndsWith("desk"));
    auto& m = make();
    // These records carry only the address and are new objects, so the lookups below succeed by
    // address and not by pointer or name.
    auto front = WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.5");
    auto lab = WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.6");
    auto printersFront = m.printersGroupItem()->itemAtIndex(0);
    // The group name is a preference and not a filter. If the group is absent, unknown or does not
    // hold the device, the Printers row is returned, and only a device that is not listed at all
    // gives nothing.
    EXPECT_EQ(m.itemWithDeviceInfo(front, "Desks"), group("Desks")->itemAtIndex(0));
    EXPECT_EQ(m.itemWithDeviceInfo(front, std::nullopt), printersFront);
    EXPECT_EQ(m.itemWithDeviceInfo(front, "Nowhere"), printersFront);
    // A group that does not hold the device: its Printers row.
    EXPECT_EQ(m.itemWithDeviceInfo(lab, "Desks"), m.printersGroupItem()->itemAtIndex(1));
    EXPECT_FALSE(m.itemWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.99"), std::nullopt));
    EXPECT_FALSE(m.itemWithDeviceInfo(nullptr, "Desks"));
    EXPECT_EQ(m.printersGroupItem()->itemWithTitle("Lab"), m.printersGroupItem()->itemAtIndex(1));

    // Adding: the Printers row of the added record, blinking through the delegate.
    auto item = m.addItemWithDeviceInfo(record("socket://10.0.0.8", "New Desk"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->parentItem(), m.printersGroupItem());
    EXPECT_EQ(item->title(), "New Desk");
    // "New Desk" also matches the rule, so the group grows from one to two. The delegate still
    // gets one batch with one item, the Printers row.
    EXPECT_EQ(group("Desks")->numberOfItems(), 2u);
    ASSERT_EQ(recorder.added.size(), 1u);
    ASSERT_EQ(recorder.added[0].size(), 1u);
    EXPECT_EQ(recorder.added[0][0], item);
    // Nothing added: nothing answered, nobody told.
    EXPECT_FALSE(m.addItemWithDeviceInfo(record("socket://10.0.0.8", "Again")));
    EXPECT_FALSE(m.addItemWithDeviceInfo(nullptr));
    EXPECT_EQ(recorder.added.size(), 1u);
    selection->stopSelection();
}

TEST_F(DeviceListModel, AddedDeviceNoticesThatNameNoListedDeviceAreIgnored) {
    addQueue("Desk", "socket://10.0.0.5");
    auto& m = make();
    // The cases go from no key at all, through a value that is not a list and entries without a
    // usable address, to a well-formed entry for an address that is not in the tree.
    const platform::Dictionary notices[] = {
        {},
        {{std::string(kWZTDeviceDataSourceAddedDevicesKey), "not a list"}},
        {{std::string(kWZTDeviceDataSourceAddedDevicesKey), platform::Array{1, "x", platform::Dictionary{}}}},
        {{std::string(kWZTDeviceDataSourceAddedDevicesKey),
          platform::Array{platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), "socket://10.0.0.77"}}}}},
    };
    for (const auto& n : notices) m.devicesWereAdded(n);
    EXPECT_TRUE(recorder.added.empty());
    // A listed one (its URI written differently) is found.
    m.devicesWereAdded({{std::string(kWZTDeviceDataSourceAddedDevicesKey),
                         platform::Array{platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), "SOCKET://10.0.0.5/"}}}}});
    // The notice carries an address and the delegate receives the listed item found for it.
    ASSERT_EQ(recorder.added.size(), 1u);
    EXPECT_EQ(recorder.added[0][0], m.printersGroupItem()->itemAtIndex(0));
    selection->stopSelection();
}

TEST_F(DeviceListModel, Tooltips) {
    auto& m = make();
    auto net = m.addItemWithDeviceInfo(record("socket://10.0.0.5", "Desk", "QX90"));
    auto odd = m.addItemWithDeviceInfo(record("weird://thing", "Odd", "QX90"));
    ASSERT_TRUE(net && odd);
    // The text is taken from the record, so the test does not depend on its wording. It must not
    // be empty, or the expected tooltip would contain a line with a label and no value.
    const std::string connection = net->deviceInfo()->localizedConnectionTypeName();
    ASSERT_FALSE(connection.empty());
    EXPECT_EQ(net->tooltip(), "PrinterName: Desk\nModelName: QX90\nConnectionType: " + connection + "\nsocket://10.0.0.5");
    // The unrecognised scheme has no connection type to show, so that whole line is left out and
    // the address follows the model name directly.
    EXPECT_EQ(odd->tooltip(), "PrinterName: Odd\nModelName: QX90\nweird://thing");
    EXPECT_EQ(m.printersGroupItem()->tooltip(), "PrintersGroupString");
    selection->stopSelection();
}

TEST_F(DeviceListModel, ReorderingReachesTheManager) {
    for (const char* name : {"One", "Two", "Three"}) addGroup(name, {});
    auto& m = make();
    auto groups = m.smartGroupsGroupItem();
    auto one = groups->itemAtIndex(0);
    // A drag of the first group after the third: insert at 3, remove at 0.
    groups->insertItem(one, 3);
    groups->removeItemAtIndex(0);
    std::vector<std::string> names;
    // The names are read from the manager and not from the tree, to show that the move of the rows
    // also reordered the groups behind them.
    for (std::size_t i = 0; i < m.smartGroupsManager()->numberOfSmartGroups(); ++i)
        names.push_back(m.smartGroupsManager()->smartGroupAtIndex(i)->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Two", "Three", "One"}));
    EXPECT_EQ(groups->itemAtIndex(2), one);
    // Items without a group, or out of range, are not inserted anywhere.
    groups->insertItem(std::make_shared<WZTDeviceSelectionItem>(kWZTDeviceSelectionItemTypeSmartGroup), 0);
    groups->insertItem(one, 9);
    groups->removeItemAtIndex(9);
    // All three calls above were ignored, and neither the tree nor the manager has grown.
    EXPECT_EQ(groups->numberOfItems(), 3u);
    EXPECT_EQ(m.smartGroupsManager()->numberOfSmartGroups(), 3u);
}

TEST_F(DeviceListModel, EditorResults) {
    addQueue("Front Desk", "socket://10.0.0.5");
    auto& m = make();
    auto editor = std::make_shared<FakeEditor>();
    int made = 0;
    // The factory counts its calls. One editor is created on first use and then reused for all
    // later adds and edits.
    m.UIServices().setSmartGroupEditorFactory([&] {
        ++made;
        return editor;
    });
    editor->rules = nameEndsWith("desk");
    // Each pass confirms the same name "Office". The first group takes it as it is, the next ones
    // become "Office 1" and "Office 2".
    for (int i = 0; i < 3; ++i) m.UIServices().showAddSmartGroupUI();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(editor->shows, 3);
    // Adding leaves the editor without a represented group, which distinguishes it from an edit.
    EXPECT_FALSE(editor->represented);
    auto groups = m.smartGroupsGroupItem();
    ASSERT_EQ(groups->numberOfItems(), 3u);
    EXPECT_EQ(groups->itemAtIndex(0)->title(), "Office");
    EXPECT_EQ(groups->itemAtIndex(1)->title(), "Office 1");
    EXPECT_EQ(groups->itemAtIndex(2)->title(), "Office 2");
    EXPECT_EQ(groups->itemAtIndex(0)->numberOfItems(), 1u);
    EXPECT_EQ(recorder.changed.back(), groups);

    // Renaming "Office 1" to "Office" (taken): the next free number.
    auto office1 = groups->itemAtIndex(1);
    editor->rules = {};
    m.UIServices().showEditUIForSmartGroupItem(office1);
    EXPECT_EQ(editor->shownGroup, office1->smartGroup());
    EXPECT_EQ(groups->itemAtIndex(1), office1);
    // "Office" and "Office 2" belong to other groups, and the group being renamed is itself
    // "Office 1". Its old number is not given out again, so the result is "Office 3".
    EXPECT_EQ(office1->title(), "Office 3");
    // Keeping its own name keeps it.
    editor->name = "Office 3";
    m.UIServices().showEditUIForSmartGroupItem(office1);
    EXPECT_EQ(office1->title(), "Office 3");
    // The persistent object is built from the current name, so an object saved before a rename no
    // longer finds the group.
    EXPECT_EQ(m.persistentObjectForItem(office1)->find("persistentObjectName")->stringOr(), "Office 3");

    // The group is removed while the editor is up: the edit is dropped, nobody is told.
    editor->name = "Renamed";
    // Runs inside showWindow, before the finish notice, so the edited group at index 1 is already
    // gone when the result arrives.
    editor->whileShown = [&] { m.smartGroupsManager()->removeSmartGroupAtIndex(1); };
    recorder.changed.clear();
    m.UIServices().showEditUIForSmartGroupItem(office1);
    EXPECT_TRUE(recorder.changed.empty());
    EXPECT_FALSE(m.smartGroupsManager()->smartGroupWithName("Renamed"));
    editor->whileShown = nullptr;

    // Cancelled, or an item without group: nothing.
    editor->confirm = false;
    m.UIServices().showAddSmartGroupUI();
    m.UIServices().showEditUIForSmartGroupItem(m.printersGroupItem());
    // Three groups were added and one was removed during the edit, and the two calls above add
    // nothing.
    EXPECT_EQ(m.smartGroupsManager()->numberOfSmartGroups(), 2u);
    // Another editor's notice is not this one's.
    FakeEditor other;
    // This editor was not opened by the UI services, so its notice must not create or change a
    // group.
    other.postDidFinish();
    EXPECT_EQ(m.smartGroupsManager()->numberOfSmartGroups(), 2u);
    // Releasing the model closes the editor.
    model.reset();
    // The test's own pointer keeps the editor alive after the model is gone. The count of one also
    // shows that the earlier rounds did not close it.
    EXPECT_EQ(editor->closes, 1);
}

TEST_F(DeviceListModel, NoEditorNoDeviceWindowsWithoutASelection) {
    WZTDeviceSelectionDataSource::Configuration c;
    // The model gets only the data source and a plain pointer to the notice sender. The selection
    // is declared before the model, so it is destroyed after it.
    auto own = WZTDeviceSelection::selectionWithDefaultsDomain(kSelectionDomain);
    c.deviceDataSource = own->dataSource();
    c.notificationSender = own.get();
    c.defaults = defaults;
    WZTDeviceSelectionDataSource m(std::move(c));
    EXPECT_FALSE(m.deviceSelection());
    // A factory may return nothing. The request to add a group then ends without a window, and so
    // do the two device window requests, which need a selection.
    m.UIServices().setSmartGroupEditorFactory([] { return std::shared_ptr<WZTSmartGroupEditorProtocol>(); });
    m.UIServices().showAddSmartGroupUI();
    m.UIServices().showDiscoveryUI();
    m.UIServices().showAddDeviceUI();
    EXPECT_FALSE(m.UIServices().smartGroupController());
    // The list's own notices still reach the model.
    Recorder r;
    m.setDelegate(&r);
    ASSERT_TRUE(m.addItemWithDeviceInfo(record("socket://10.0.0.5", "Desk")));
    // The added-device notice comes from the given sender, so adding works without the model
    // knowing the selection.
    EXPECT_EQ(r.added.size(), 1u);
    EXPECT_EQ(m.printersGroupItem()->numberOfItems(), 1u);
}

TEST_F(DeviceListModel, GroupsAreStoredWhenTheModelGoes) {
    addGroup("Kept", {});
    make();
    // The name is set on the group object itself, without a call to the manager or the defaults.
    // The new name has to reach the stored list by the time the model has been released.
    model->smartGroupsManager()->smartGroupAtIndex(0)->setName("Renamed in place");
    model.reset();
    // A second manager over the same defaults loads the list anew, so it sees the stored name and
    // not the object that was changed.
    WZTSmartGroupsManager reread(defaults);
    ASSERT_EQ(reread.numberOfSmartGroups(), 1u);
    EXPECT_EQ(reread.smartGroupAtIndex(0)->name(), "Renamed in place");
}

}  // namespace
