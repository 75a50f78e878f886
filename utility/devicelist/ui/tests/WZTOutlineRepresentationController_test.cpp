// labels: gui
// The outline over a real device list model: the adapter under QAbstractItemModelTester, the
// saved expansion state, smart group reordering by drag and drop (own drags only, checked
// indexes), row texts, cells, and the keys and selection rules it hands to its delegate.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMimeData>
#include <QTest>

#include "DeviceListModelRig.h"
#include "DeviceListUiTestSupport.h"
#include "utility/devicelist/WZTDeviceGroupCell.h"
#include "utility/devicelist/WZTOutlineRepresentationController.h"

namespace {

using devicelisttest::nameContains;

class Delegate : public WZTRepsesentationControllerDelegate {
public:
    RespondsTo representationControllerRespondsTo() const override { return {true, true, true, true}; }
    void representationControllerDidSelectItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr& item) override {
        selected.push_back(item);
    }
    void representationControllerWantsToRemoveItem(WZTRepsesentationController&, const WZTDeviceSelectionItemPtr& item) override {
        removals.push_back(item);
    }
    bool isLaunchingDevice() override { return launching; }
    WZTDeviceSelectionItems selected, removals;
    bool launching = false;
};

// Warnings of the model tester fail the test that caused them.
QStringList* testerMessages = nullptr;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (testerMessages && type != QtDebugMsg && type != QtInfoMsg) testerMessages->append(message);
}

class Outline : public ::testing::Test {
protected:
    void SetUp() override {
        rig.addQueue("Office_QX90", "ipp://office.example/ipp/print");
        rig.addQueue("Lab_QX90", "ipp://lab.example/ipp/print");
        rig.addQueue("Hall_QX90", "ipp://hall.example/ipp/print");
    }
    void open() {
        model = rig.make();
        window = std::make_unique<QWidget>();
        window->resize(260, 400);
        outline = new WZTDeviceGroupsOutlineView(window.get());
        outline->setGeometry(0, 0, 260, 400);
        representation = std::make_unique<WZTOutlineRepresentationController>(outline, rig.defaults);
        representation->setDelegate(&delegate);
        representation->setDataSource(model.get());
        window->show();
        representation->restoreRepresentationState();
        QApplication::processEvents();
    }
    void close() {
        representation.reset();
        window.reset();
        model.reset();
    }
    void TearDown() override { close(); }
    WZTDeviceSelectionItemPtr group(const std::string& title) { return model->smartGroupsGroupItem()->itemWithTitle(title); }
    std::vector<std::string> managerOrder() {
        std::vector<std::string> names;
        auto manager = model->smartGroupsManager();
        for (std::size_t i = 0; i < manager->numberOfSmartGroups(); ++i) names.push_back(manager->smartGroupAtIndex(i)->name());
        return names;
    }
    std::vector<std::string> rowOrder() {
        std::vector<std::string> names;
        for (const auto& item : model->smartGroupsGroupItem()->items()) names.push_back(item->title());
        return names;
    }

    devicelisttest::ResourceBundle resources;
    devicelisttest::ModelRig rig;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    std::unique_ptr<QWidget> window;
    WZTDeviceGroupsOutlineView* outline = nullptr;
    std::unique_ptr<WZTOutlineRepresentationController> representation;
    Delegate delegate;
};

TEST_F(Outline, AdapterPassesTheModelTesterThroughRebuilds) {
    rig.addGroup("Office", nameContains("Office"));
    rig.addGroup("All", nameContains("QX90"));
    open();
    QStringList messages;
    testerMessages = &messages;
    const auto previous = qInstallMessageHandler(collect);
    {
        QAbstractItemModelTester tester(representation->itemModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
        outline->expandAll();
        representation->updateAllItems();
        rig.printSystem->removeQueue("Lab_QX90");
        model->deviceListDidChange();
        representation->updateAllItems();
        QApplication::processEvents();
    }
    qInstallMessageHandler(previous);
    testerMessages = nullptr;
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // Two top rows; a device in two groups is three rows.
    QAbstractItemModel* m = representation->itemModel();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->rowCount(m->index(1, 0)), 2);
}

TEST_F(Outline, FirstLaunchOpensPrintersOnlyAndACollapseOutlivesARestart) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    EXPECT_TRUE(representation->isItemExpanded(model->printersGroupItem()));
    EXPECT_FALSE(representation->isItemExpanded(model->smartGroupsGroupItem()));
    EXPECT_TRUE(rig.defaults->boolForKey(kWZTNotFirstLaunchKey));

    outline->collapse(representation->itemModel()->index(0, 0));
    outline->expand(representation->itemModel()->index(1, 0));
    close();
    open();
    EXPECT_FALSE(representation->isItemExpanded(model->printersGroupItem()));
    EXPECT_TRUE(representation->isItemExpanded(model->smartGroupsGroupItem()));
    // A rebuild keeps what is open.
    model->deviceListDidChange();
    representation->updateAllItems();
    EXPECT_TRUE(representation->isItemExpanded(model->smartGroupsGroupItem()));
    EXPECT_FALSE(representation->isItemExpanded(model->printersGroupItem()));
}

TEST_F(Outline, CollapsedGroupRowsCountTheirRows) {
    rig.addGroup("Office", nameContains("Office"));
    rig.addGroup("Lab", nameContains("Lab"));
    rig.addGroup("Hall", nameContains("Hall"));
    open();
    QAbstractItemModel* m = representation->itemModel();
    EXPECT_EQ(m->data(m->index(1, 0)).toString(), "Smart Groups (3)");
    outline->expand(m->index(1, 0));
    EXPECT_EQ(m->data(m->index(1, 0)).toString(), "Smart Groups");
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "Printers");
    // A collapsed smart group counts its devices; a device row is its title.
    EXPECT_EQ(m->data(m->index(0, 0, m->index(1, 0))).toString(), "Office (1)");
    EXPECT_EQ(m->data(m->index(0, 0, m->index(0, 0))).toString(), "Office_QX90");
}

TEST_F(Outline, ReorderingByDragReachesTheManagerAndRefusesOtherDrops) {
    rig.addGroup("One", nameContains("Office"));
    rig.addGroup("Two", nameContains("Lab"));
    rig.addGroup("Three", nameContains("Hall"));
    open();
    const auto groups = model->smartGroupsGroupItem();
    QAbstractItemModel* m = representation->itemModel();
    const QModelIndex groupsIndex = m->index(1, 0);

    // A drop at the dragged row's own index changes nothing.
    {
        std::unique_ptr<QMimeData> own(representation->writeItems({group("Two")}));
        ASSERT_TRUE(own);
        EXPECT_FALSE(representation->acceptDrop(own.get(), groups, 1));
    }
    // Not onto the Printers group nor onto the Smart Groups row itself.
    {
        std::unique_ptr<QMimeData> own(representation->writeItems({group("One")}));
        EXPECT_EQ(representation->validateDrop(own.get(), model->printersGroupItem(), 0), kWZTDragOperationNone);
        EXPECT_FALSE(representation->acceptDrop(own.get(), model->printersGroupItem(), 0));
        EXPECT_FALSE(representation->acceptDrop(own.get(), groups, -1));
    }
    // Data that this outline did not make, however well formed, is refused.
    {
        QMimeData foreign;
        foreign.setData(QString::fromUtf8(kWZTSmartGroupIndexDataType.data()), "0");
        EXPECT_EQ(representation->validateDrop(&foreign, groups, 3), kWZTDragOperationNone);
        EXPECT_FALSE(m->canDropMimeData(&foreign, Qt::MoveAction, 3, 0, groupsIndex));
        EXPECT_FALSE(representation->acceptDrop(&foreign, groups, 3));
        WZTDeviceGroupsOutlineView otherOutline;
        WZTOutlineRepresentationController other(&otherOutline, rig.defaults);
        other.setDataSource(model.get());
        std::unique_ptr<QMimeData> theirs(other.writeItems({group("One")}));
        ASSERT_TRUE(theirs);
        EXPECT_FALSE(representation->acceptDrop(theirs.get(), groups, 3));
        other.setDataSource(nullptr);
    }
    // Only one smart group row at a time, and never a device or group row.
    EXPECT_EQ(representation->writeItems({group("One"), group("Two")}), nullptr);
    EXPECT_EQ(representation->writeItems({model->printersGroupItem()->itemAtIndex(0)}), nullptr);
    EXPECT_EQ(representation->writeItems({groups}), nullptr);
    EXPECT_EQ(managerOrder(), (std::vector<std::string>{"One", "Two", "Three"}));

    // The first of three after the third, through the adapter as the view drops it.
    std::unique_ptr<QMimeData> drag(m->mimeData({m->index(0, 0, groupsIndex)}));
    ASSERT_TRUE(drag);
    EXPECT_TRUE(m->canDropMimeData(drag.get(), Qt::MoveAction, 3, 0, groupsIndex));
    EXPECT_TRUE(m->dropMimeData(drag.get(), Qt::MoveAction, 3, 0, groupsIndex));
    EXPECT_EQ(rowOrder(), (std::vector<std::string>{"Two", "Three", "One"}));
    EXPECT_EQ(managerOrder(), (std::vector<std::string>{"Two", "Three", "One"}));
    // The stored list follows.
    WZTSmartGroupsManager stored(rig.defaults);
    ASSERT_EQ(stored.smartGroupsFromUserDefaults().size(), 3u);
    EXPECT_EQ(stored.smartGroupsFromUserDefaults()[0]->name(), "Two");

    // An index that no longer points at a row (a group went meanwhile) is refused.
    std::unique_ptr<QMimeData> last(representation->writeItems({group("One")}));
    model->removeItem(group("Three"));
    representation->updateAllItems();
    EXPECT_EQ(representation->validateDrop(last.get(), model->smartGroupsGroupItem(), 0), kWZTDragOperationNone);
    EXPECT_FALSE(representation->acceptDrop(last.get(), model->smartGroupsGroupItem(), 0));
    EXPECT_EQ(managerOrder(), (std::vector<std::string>{"Two", "One"}));
}

TEST_F(Outline, CellsGetTheirRowsDeviceOrIcon) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    outline->expandAll();
    auto* cells = dynamic_cast<WZTDeviceGroupCellDelegate*>(outline->itemDelegate());
    ASSERT_NE(cells, nullptr);
    QAbstractItemModel* m = representation->itemModel();
    const WZTDeviceGroupCell device = cells->cellForIndex(m->index(0, 0, m->index(0, 0)));
    ASSERT_TRUE(device.device());
    EXPECT_EQ(device.device()->name(), "Office_QX90");
    // A live queue, available, not highlighted: "Available_Local".
    EXPECT_EQ(WZTDeviceGroupCell::statusImageIndex(*device.device(), false), 2);
    const WZTDeviceGroupCell smart = cells->cellForIndex(m->index(0, 0, m->index(1, 0)));
    EXPECT_FALSE(smart.device());
    EXPECT_FALSE(smart.groupImage().isNull());
    const WZTDeviceGroupCell header = cells->cellForIndex(m->index(0, 0));
    EXPECT_FALSE(header.device());
    EXPECT_TRUE(header.groupImage().isNull());
    // Device rows answer their tooltip; a group header only when its title is cut.
    EXPECT_TRUE(representation->toolTipForItem(model->printersGroupItem()->itemAtIndex(0)).has_value());
    EXPECT_FALSE(representation->toolTipForItem(model->printersGroupItem()).has_value());
}

TEST_F(Outline, KeysAndSelectionGoThroughTheRules) {
    rig.addGroup("Office", nameContains("Office"));
    open();
    outline->expandAll();
    outline->setFocus();
    QAbstractItemModel* m = representation->itemModel();
    // Ctrl+Backspace on a smart group asks to remove it; on a group header nothing happens.
    representation->selectItem(group("Office"));
    delegate.selected.clear();
    QTest::keyClick(outline, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_EQ(delegate.removals.size(), 1u);
    EXPECT_EQ(delegate.removals[0], group("Office"));
    representation->selectItem(model->smartGroupsGroupItem());
    QTest::keyClick(outline, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.removals.size(), 1u);
    // A device of a live queue is not removable either.
    representation->selectItem(model->printersGroupItem()->itemAtIndex(0));
    QTest::keyClick(outline, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.removals.size(), 1u);

    // A click reports the row; while a launch runs, clicks change nothing.
    delegate.selected.clear();
    const QModelIndex lab = m->index(1, 0, m->index(0, 0));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(lab).center());
    ASSERT_FALSE(delegate.selected.empty());
    EXPECT_EQ(delegate.selected.back(), model->printersGroupItem()->itemAtIndex(1));
    delegate.launching = true;
    delegate.selected.clear();
    const QModelIndex hall = m->index(2, 0, m->index(0, 0));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(hall).center());
    EXPECT_TRUE(delegate.selected.empty());
    EXPECT_EQ(representation->selectedItem(), model->printersGroupItem()->itemAtIndex(1));

    // selectItem(nullptr) selects the first row; an item's closed ancestors open.
    delegate.launching = false;
    outline->collapseAll();
    representation->selectItem(group("Office")->itemAtIndex(0));
    EXPECT_TRUE(representation->isItemExpanded(model->smartGroupsGroupItem()));
    EXPECT_TRUE(representation->isItemExpanded(group("Office")));
    EXPECT_EQ(representation->selectedItem(), group("Office")->itemAtIndex(0));
    representation->selectItem(nullptr);
    EXPECT_EQ(representation->selectedItem(), model->printersGroupItem());
}

}  // namespace
