// labels: gui
// The UI services open the smart group editor window itself: QTest types a new group that the
// services store as "Office 1", and an edit of it, confirmed or cancelled, reaches the manager
// once or not at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/printing/PrintSystem.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// The fixture and the final check each open this domain with their own UserDefaults object, so the
// check reads what was stored and not what the model holds in memory.
constexpr const char* kGroupsDomain = "com.orvane.utility.editorwindowtest";

// Each test gets a model whose stored groups already contain "Office". The editor runs as a modal
// window, so its show call does not return until the window closes. A test therefore queues its
// input with whileUp first, then calls the UI service, and checks the model and the stored list
// once that call is back.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/editor window test XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        home = pattern;
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        utility::setResourceBundle(nullptr);
        platform::printing::setCurrentPrintSystem(std::make_shared<platform::printing::FakePrintSystem>());
        selection = WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.utility.editorwindowtest.selection");
        defaults = std::make_shared<platform::UserDefaults>(kGroupsDomain);
        // A temporary manager stores this group before the model is created, so the model finds it
        // on loading. It occupies the name "Office", which is why a second group typed as "Office"
        // ends up as "Office 1".
        WZTSmartGroupsManager(defaults).addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(
            "Office", {std::make_shared<WZTSmartGroupRule>(1, 0, std::string("Front"))}, 0));
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = defaults;
        model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
    }
    void TearDown() override {
        model.reset();
        platform::printing::setCurrentPrintSystem(nullptr);
        std::filesystem::remove_all(home);
    }

    // Runs drive on the editor window once showWindow has it up; a window still up afterwards
    // is cancelled, so a failed step never leaves the test waiting.
    static void whileUp(std::function<void(QDialog*)> drive) {
        // The zero timer fires inside the editor's own event loop, so it has to be queued before
        // the window is shown. The callback is captured by copy because whileUp has returned by
        // then. What the callback itself captures by reference stays valid, since the test is
        // still blocked in the show call.
        QTimer::singleShot(0, [drive] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A failed assertion here leaves only this lambda. The test body carries on after the
            // show call returns.
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->objectName(), "WZTSmartGroupWindowController");
            drive(dialog);
            if (dialog->isVisible()) dialog->reject();
        });
    }

    std::filesystem::path home;
    std::shared_ptr<WZTDeviceSelection> selection;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
};

TEST_F(EditorWindow, QTestDrivesTheServicesEditorToAStoredOffice1) {
    // Holds the state of the OK button at three moments: on opening, with a value but an empty
    // name, and with both filled in. Only the last one allows confirming.
    std::vector<bool> okStates;
    whileUp([&](QDialog* dialog) {
        QPushButton* ok = dialog->findChild<QPushButton*>("ok");
        QLineEdit* name = dialog->findChild<QLineEdit*>("name");
        QLineEdit* value = dialog->findChild<QLineEdit*>("value");
        ASSERT_TRUE(ok && name && value);
        okStates.push_back(ok->isEnabled());
        QTest::keyClicks(value, "Desk");
        // Selecting everything and pressing Backspace empties the field whatever name the editor
        // proposed.
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        okStates.push_back(ok->isEnabled());
        QTest::keyClicks(name, "Office");
        okStates.push_back(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    model->UIServices().showAddSmartGroupUI();
    EXPECT_EQ(okStates, (std::vector<bool>{false, false, true}));

    auto groups = model->smartGroupsGroupItem();
    ASSERT_EQ(groups->numberOfItems(), 2u);
    EXPECT_EQ(groups->itemAtIndex(1)->title(), "Office 1");
    WZTSmartGroupsManager stored(std::make_shared<platform::UserDefaults>(kGroupsDomain));
    ASSERT_EQ(stored.numberOfSmartGroups(), 2u);
    EXPECT_EQ(stored.smartGroupAtIndex(1)->name(), "Office 1");
    ASSERT_EQ(stored.smartGroupAtIndex(1)->rules().size(), 1u);
    // The rules are compared by value through the pointers. Only the value was typed, so property
    // 0 and criterion 0 are what the editor starts with.
    EXPECT_EQ(*stored.smartGroupAtIndex(1)->rules()[0], WZTSmartGroupRule(0, 0, std::string("Desk")));

    // Editing "Office 1": cancelled changes nothing; confirmed with match style "any" is
    // applied to that very group, once.
    auto office1 = groups->itemAtIndex(1);
    whileUp([](QDialog* dialog) {
        // One press of Down moves the match style from entry 0 to entry 1. After the cancel the
        // group must still report 0.
        QTest::keyClick(dialog->findChild<QComboBox*>("match"), Qt::Key_Down);
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    model->UIServices().showEditUIForSmartGroupItem(office1);
    EXPECT_EQ(office1->smartGroup()->matchStyle(), 0);
    whileUp([](QDialog* dialog) {
        QPushButton* ok = dialog->findChild<QPushButton*>("ok");
        // With nothing changed yet there is nothing to confirm, so OK stays disabled until the
        // match style moves.
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClick(dialog->findChild<QComboBox*>("match"), Qt::Key_Down);
        EXPECT_TRUE(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    model->UIServices().showEditUIForSmartGroupItem(office1);
    EXPECT_EQ(office1->smartGroup()->matchStyle(), 1);
    EXPECT_EQ(office1->title(), "Office 1");
    // Still "Office" and "Office 1": the edit went into the existing group and did not add a
    // third. The title is also unchanged, so a group's own name does not count as taken.
    EXPECT_EQ(model->smartGroupsManager()->numberOfSmartGroups(), 2u);
}

}  // namespace
