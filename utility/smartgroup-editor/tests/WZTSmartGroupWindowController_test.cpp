// labels: gui
// The smart group editor driven as a user would: OK's states, rows, frames, the name field,
// the two ways to show it, and the result applied to a stored smart groups manager.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "EditorTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "utility/smartgroup-editor/WZTSmartGroupEditorConstants.h"
#include "utility/smartgroup-editor/WZTSmartGroupRuleControl.h"
#include "utility/smartgroup-editor/WZTSmartGroupRulesView.h"
#include "utility/smartgroup-editor/WZTSmartGroupWindowController.h"

namespace t = platform::gui::testing;

namespace {

// The string argument makes this a text rule; the tests build value-type rules with a number in
// its place.
std::shared_ptr<WZTSmartGroupRule> textRule(long long property, long long criterion, const std::string& value) {
    return std::make_shared<WZTSmartGroupRule>(property, criterion, value);
}

// Looks the row up anew at each call, since inserting and removing shifts the indexes. at throws
// on a missing row, which fails the test and does not read past the end.
WZTSmartGroupRuleControl* row(const WZTSmartGroupWindowController& editor, std::size_t index) {
    return editor.rulesView()->controls().at(index);
}

// Uses key events because setText emits no textEdited, and OK's validation hangs on that signal.
// An empty text needs Backspace, as typing nothing would leave the selection in place.
void retype(QLineEdit* field, const QString& text) {
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

// Counts the editor's finish notices.
struct FinishCounter {
    // Listens to this one editor as sender, so notices from a second editor do not count.
    explicit FinishCounter(const WZTSmartGroupWindowController& editor)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              kWZTSmartGroupWindowDidFinishNotification, &editor, [this](const platform::Notification&) { ++count; })) {}
    int count = 0;
    // Kept after count, so the observer is gone before the counter it writes to.
    platform::NotificationCenter::Observer token;
};

// What the device list's UI services do with the editor's result.
void applyResult(WZTSmartGroupsManager& manager, const WZTSmartGroupWindowController& editor) {
    if (const auto& group = editor.representedObject()) {
        if (auto name = manager.uniqueNameForSmartGroup(*group, editor.smartGroupName()))
            manager.updateSmartGroup(*group, *name, editor.smartGroupRules(), editor.matchStyle());
        return;
    }
    manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(
        manager.uniqueSmartGroupNameForProposedName(editor.smartGroupName()), editor.smartGroupRules(), editor.matchStyle()));
    manager.update();
}

// Runs drive inside showWindow's modal loop; a window still up afterwards is cancelled, so
// a failed step never leaves the test waiting.
void runModal(WZTSmartGroupWindowController& editor, const std::function<void()>& drive) {
    // showWindow blocks until the window closes, so the steps are queued beforehand and run from
    // inside its event loop. The editor is held by reference and must outlive that loop.
    QTimer::singleShot(0, [&editor, drive] {
        drive();
        // The cancel comes half a second later, not at once, which leaves time for a close still
        // under way.
        if (editor.window()->isVisible()) QTimer::singleShot(500, [&editor] { editor.cancel(); });
    });
    editor.showWindow();
}

// Goes the whole way from an empty editor to a stored group, then edits that group again. The
// observer applies the result during OK, before the modal loop has ended.
TEST(SmartGroupEditor, QTestDrivesANewGroupToAStoredOffice1) {
    editortest::Environment env;
    auto defaults = editortest::Environment::defaults();
    WZTSmartGroupsManager manager(defaults);
    // This group already owns the name "Office", which forces the new one to become "Office 1".
    manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName("Office", {textRule(1, 0, "Front")}, 0));

    WZTSmartGroupWindowController editor;
    // The returned observer must be kept for the whole test, because the subscription ends with
    // it.
    auto applied = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTSmartGroupWindowDidFinishNotification, &editor,
        [&](const platform::Notification&) { applyResult(manager, editor); });
    editor.updateWithSmartGroup(nullptr);
    // Without a represented object applyResult adds a group; the second half sets one to take the
    // update path.
    editor.setRepresentedObject(nullptr);

    std::vector<std::pair<std::string, bool>> states;
    runModal(editor, [&] {
        EXPECT_TRUE(editor.window()->isModal());
        EXPECT_EQ(editor.window()->windowModality(), Qt::ApplicationModal);
        QLineEdit* value = row(editor, 0)->valueField();
        // Records OK's state after each step and compares the list once at the end, so a failure
        // shows the whole sequence.
        auto note = [&](const char* step) { states.emplace_back(step, editor.okButton()->isEnabled()); };
        note("new group: default name, empty rule");
        // Spaces alone do not make a text rule applicable, so OK stays disabled.
        QTest::keyClicks(value, "   ");
        note("value of spaces only");
        retype(value, "QX");
        note("value and default name");
        retype(editor.nameField(), "   ");
        note("name of spaces only");
        retype(editor.nameField(), "");
        note("empty name");
        retype(editor.nameField(), "Office");
        note("value and name");
        QTest::mouseClick(editor.okButton(), Qt::LeftButton);
    });
    const std::vector<std::pair<std::string, bool>> expected = {
        {"new group: default name, empty rule", false}, {"value of spaces only", false}, {"value and default name", true},
        {"name of spaces only", false},                 {"empty name", false},           {"value and name", true}};
    EXPECT_EQ(states, expected);
    EXPECT_FALSE(editor.window()->isVisible());

    ASSERT_EQ(manager.numberOfSmartGroups(), 2u);
    EXPECT_EQ(manager.smartGroupAtIndex(1)->name(), "Office 1");
    // A store another process would read: the new group under its unique name.
    WZTSmartGroupsManager reader(editortest::Environment::defaults());
    ASSERT_EQ(reader.numberOfSmartGroups(), 2u);
    auto stored = reader.smartGroupAtIndex(1);
    EXPECT_EQ(stored->name(), "Office 1");
    ASSERT_EQ(stored->rules().size(), 1u);
    // The default rule kept property 0 and criterion 0; typing changed its value alone.
    EXPECT_EQ(*stored->rules()[0], WZTSmartGroupRule(0, 0, std::string("QX")));
    EXPECT_EQ(stored->matchStyle(), 0);

    // Changed once more, with Return as OK's key: renamed to "Office", which "Office 1" keeps
    // counting as taken, so it becomes "Office 2".
    editor.setRepresentedObject(manager.smartGroupAtIndex(1));
    editor.updateWithSmartGroup(manager.smartGroupAtIndex(1));
    runModal(editor, [&] {
        EXPECT_FALSE(editor.okButton()->isEnabled());
        retype(editor.nameField(), "Office");
        EXPECT_TRUE(editor.okButton()->isEnabled());
        // Return in the name field reaches OK because it is the dialog's default button.
        QTest::keyClick(editor.nameField(), Qt::Key_Return);
        t::waitUntil([&] { return !editor.window()->isVisible(); }, 2.0);
    });
    EXPECT_EQ(WZTSmartGroupsManager(editortest::Environment::defaults()).smartGroupAtIndex(1)->name(), "Office 2");
}

// OK must follow the difference from the original, not the mere fact of an edit: each change
// enables it and undoing the change disables it again.
TEST(SmartGroupEditor, AnUnchangedGroupKeepsOKDisabledUntilSomethingDiffers) {
    editortest::Environment env;
    auto group = WZTSmartGroupsManager::smartGroupWithName(
        "Desks", {textRule(1, 5, "desk"), std::make_shared<WZTSmartGroupRule>(4, 2, 2LL)}, 0);
    WZTSmartGroupWindowController editor;
    editor.updateWithSmartGroup(group);
    editor.window()->show();
    // The editor's copies, not the group's rules.
    ASSERT_EQ(editor.smartGroupRules().size(), 2u);
    // The first check compares pointers and the second values: equal rules, but separate objects.
    EXPECT_NE(editor.smartGroupRules()[0], group->rules()[0]);
    EXPECT_EQ(*editor.smartGroupRules()[0], *group->rules()[0]);
    EXPECT_EQ(editor.nameField()->text(), "Desks");
    EXPECT_EQ(editor.smartGroupToEdit(), group);

    QComboBox* match = editor.matchPopUp();
    // Row 0 survives all the steps, so this pointer can be kept. Row 1 is looked up inside each
    // step that uses it.
    QLineEdit* value = row(editor, 0)->valueField();
    struct Step {
        const char* what;
        std::function<void()> act;
        bool enabled;
    };
    // The steps share one editor and run in this order, each starting from the state the last one
    // left. Changing the value to spaces differs from the original but is not applicable, so OK
    // stays disabled. The last step shows the same for the name: the missing rule alone would
    // enable OK, a blank name still blocks it.
    const Step steps[] = {
        {"opened unchanged", [] {}, false},
        {"match style any", [&] { QTest::keyClick(match, Qt::Key_Down); }, true},
        {"match style back to all", [&] { QTest::keyClick(match, Qt::Key_Up); }, false},
        {"name changed",
         [&] {
             // Moves the cursor to the end first, so the "2" gives "Desks2" and a single Backspace
             // later restores the name.
             QTest::keyClick(editor.nameField(), Qt::Key_End);
             QTest::keyClicks(editor.nameField(), "2");
         },
         true},
        {"name back", [&] { QTest::keyClick(editor.nameField(), Qt::Key_Backspace); }, false},
        {"rule value changed", [&] { QTest::keyClicks(value, "s"); }, true},
        {"rule value back", [&] { QTest::keyClick(value, Qt::Key_Backspace); }, false},
        {"value-type changed", [&] { QTest::keyClick(row(editor, 1)->valueTypePopUp(), Qt::Key_Down); }, true},
        {"value-type back", [&] { QTest::keyClick(row(editor, 1)->valueTypePopUp(), Qt::Key_Up); }, false},
        {"value of spaces only", [&] { retype(value, "  "); }, false},
        {"value again", [&] { retype(value, "desk"); }, false},
        {"a rule removed", [&] { QTest::mouseClick(row(editor, 1)->removeButton(), Qt::LeftButton); }, true},
        {"name of spaces only", [&] { retype(editor.nameField(), "   "); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(editor.okButton()->isEnabled(), step.enabled) << step.what;
    }
    // The group itself was never touched.
    EXPECT_EQ(group->rules().size(), 2u);
    EXPECT_EQ(group->name(), "Desks");
    editor.cancel();
}

// Checks that the rule list and the rows stay in step through inserts in the middle and removals,
// and that existing rows are moved, not rebuilt.
TEST(SmartGroupEditor, PlusAddsAnEmptyRowAfterItsOwnAndMinusNeedsTwoRows) {
    editortest::Environment env;
    WZTSmartGroupWindowController editor;
    editor.updateWithSmartGroup(nullptr);
    editor.window()->show();
    ASSERT_EQ(editor.rulesView()->controls().size(), 1u);
    EXPECT_FALSE(row(editor, 0)->removeButton()->isEnabled());
    // The only rule's "-" is refused even when announced.
    row(editor, 0)->removeButtonAction();
    EXPECT_EQ(editor.smartGroupRules().size(), 1u);

    retype(row(editor, 0)->valueField(), "QX");
    ASSERT_TRUE(editor.okButton()->isEnabled());
    QTest::mouseClick(row(editor, 0)->insertButton(), Qt::LeftButton);
    ASSERT_EQ(editor.rulesView()->controls().size(), 2u);
    EXPECT_TRUE(row(editor, 0)->removeButton()->isEnabled());
    EXPECT_TRUE(row(editor, 1)->removeButton()->isEnabled());
    // OK was enabled a moment ago; the new empty rule cannot be applied, so it goes off again.
    EXPECT_FALSE(editor.okButton()->isEnabled());
    EXPECT_EQ(*editor.smartGroupRules()[1], WZTSmartGroupRule());

    // "+" on the first of three rows: the new rule second, the other two 30 points lower.
    QTest::mouseClick(row(editor, 1)->insertButton(), Qt::LeftButton);
    ASSERT_EQ(editor.rulesView()->controls().size(), 3u);
    // Copies the list but shares the rules, so the checks below compare the very same objects
    // before and after.
    const WZTSmartGroupRules before = editor.smartGroupRules();
    WZTSmartGroupRuleControl* second = row(editor, 1);
    WZTSmartGroupRuleControl* third = row(editor, 2);
    // The new rule takes index 1, so the old row 1 moves to index 2 with top 2 * 30 = 60, and the
    // old row 2 to index 3 with top 90.
    QTest::mouseClick(row(editor, 0)->insertButton(), Qt::LeftButton);
    ASSERT_EQ(editor.smartGroupRules().size(), 4u);
    EXPECT_EQ(editor.smartGroupRules()[0], before[0]);
    EXPECT_EQ(editor.smartGroupRules()[2], before[1]);
    EXPECT_EQ(editor.smartGroupRules()[3], before[2]);
    EXPECT_EQ(row(editor, 2), second);
    EXPECT_EQ(second->geometry().top(), 60);
    EXPECT_EQ(third->geometry().top(), 90);
    EXPECT_EQ(row(editor, 1)->geometry().top(), 30);
    EXPECT_EQ(row(editor, 1)->rule(), editor.smartGroupRules()[1]);

    // "-" takes its own row out (the row is deleted later), and OK is validated again.
    QTest::mouseClick(row(editor, 1)->removeButton(), Qt::LeftButton);
    QTest::mouseClick(row(editor, 1)->removeButton(), Qt::LeftButton);
    QTest::mouseClick(row(editor, 1)->removeButton(), Qt::LeftButton);
    ASSERT_EQ(editor.smartGroupRules().size(), 1u);
    EXPECT_EQ(editor.smartGroupRules()[0], before[0]);
    EXPECT_FALSE(row(editor, 0)->removeButton()->isEnabled());
    EXPECT_TRUE(editor.okButton()->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(editor.rulesView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    editor.cancel();
}

// Both editors hold rules with equal values, so a lookup by value would change the wrong editor.
// Comparing pointers keeps them apart, although both hear the same notices.
TEST(SmartGroupEditor, ANoticeAboutAnotherEditorsRuleChangesNothing) {
    editortest::Environment env;
    WZTSmartGroupWindowController mine;
    WZTSmartGroupWindowController other;
    mine.updateWithSmartGroup(WZTSmartGroupsManager::smartGroupWithName("A", {textRule(0, 0, "a"), textRule(0, 0, "b")}, 0));
    other.updateWithSmartGroup(WZTSmartGroupsManager::smartGroupWithName("A", {textRule(0, 0, "a"), textRule(0, 0, "b")}, 0));
    row(other, 0)->insertButtonAction();
    EXPECT_EQ(other.smartGroupRules().size(), 3u);
    EXPECT_EQ(mine.smartGroupRules().size(), 2u);
    row(other, 0)->removeButtonAction();
    EXPECT_EQ(mine.smartGroupRules().size(), 2u);
    EXPECT_EQ(other.smartGroupRules().size(), 2u);
    // A notice without a rule does nothing either.
    platform::NotificationCenter::defaultCenter().post(kWZTSmartGroupRuleWillRemoveNotification, nullptr);
    platform::NotificationCenter::defaultCenter().post(kWZTSmartGroupRuleWillInsertAfterRuleNotification, nullptr);
    EXPECT_EQ(mine.smartGroupRules().size(), 2u);
}

TEST(SmartGroupEditor, TheNameFieldRefusesLongNamesAndLineEnds) {
    editortest::Environment env;
    WZTSmartGroupWindowController editor;
    editor.updateWithSmartGroup(nullptr);
    editor.window()->show();
    QLineEdit* name = editor.nameField();
    // Characters go in one by one, and from the 257th on each is refused, which leaves the first
    // 256.
    retype(name, QString(300, QLatin1Char('n')));
    EXPECT_EQ(name->text().size(), 256);
    retype(name, "Front");
    // The validator judges the whole inserted text, so the line end makes the field drop "Desk"
    // along with it.
    name->insert(QStringLiteral("\nDesk"));
    EXPECT_EQ(name->text(), "Front");
    name->insert(QStringLiteral(" Desk"));
    EXPECT_EQ(name->text(), "Front Desk");
    QString withLineEnd = QStringLiteral("a\nb");
    int pos = 0;
    EXPECT_EQ(name->validator()->validate(withLineEnd, pos), QValidator::Invalid);

    // A stored name the field would refuse is shown as the field would take it; the name
    // handed back is trimmed.
    editor.updateWithSmartGroup(
        WZTSmartGroupsManager::smartGroupWithName(std::string(250, 'x') + "\nyyyyyyyyyy", {textRule(0, 0, "a")}, 0));
    EXPECT_EQ(name->text(), QString(250, QLatin1Char('x')) + "yyyyyy");
    // Set past the field's validator, so the spaces and the line end reach the editor;
    // smartGroupName trims them when the name is read.
    editor.setSmartGroupName("  Office \n");
    EXPECT_EQ(editor.smartGroupName(), "Office");
    editor.cancel();
}

// Checks both ways of growing: up to the screen's height the window gets taller, and after that
// its size stays while the rows scroll.
TEST(SmartGroupEditor, TheWindowGrowsWithItsRowsThenTheRowsScroll) {
    editortest::Environment env;
    WZTSmartGroupWindowController editor;
    editor.updateWithSmartGroup(nullptr);
    editor.window()->show();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    QRect frame = editor.window()->geometry();
    EXPECT_EQ(frame.size(), QSize(650, 210));
    EXPECT_TRUE(visible.contains(frame));
    // The scroll view at (20, 60) from the bottom-left, one row and its border high.
    EXPECT_EQ(editor.scrollView()->geometry(), QRect(20, 210 - 60 - 32, 610, 32));
    EXPECT_EQ(editor.scrollView()->verticalScrollBar()->singleStep(), 30);

    QTest::mouseClick(row(editor, 0)->insertButton(), Qt::LeftButton);
    // The second row adds 30 points: 210 - 32 + 60 + 2 = 240. The top edge must not move, so the
    // growth goes downwards.
    QRect grown = editor.window()->geometry();
    EXPECT_EQ(grown.height(), 240);
    EXPECT_EQ(grown.top(), frame.top());
    EXPECT_EQ(editor.scrollView()->geometry(), QRect(20, 240 - 60 - 62, 610, 62));
    // The button's top is 240 - 46 = 194 and its height 30, so bottom(), which counts the last
    // pixel inside, is 223.
    EXPECT_EQ(editor.okButton()->geometry().bottom(), 240 - 16 - 1);

    // Rows until the window would outgrow the screen: then it stops and the rows scroll.
    const int fits = (visible.height() - (210 - 32 + 2)) / 30;
    // Goes three rows past the limit, so the checks see a window that has really stopped growing
    // while the rules view went on.
    while (editor.rulesView()->controls().size() < static_cast<std::size_t>(fits) + 3)
        row(editor, 0)->insertButtonAction();
    frame = editor.window()->geometry();
    EXPECT_LE(frame.height(), visible.height());
    EXPECT_EQ(frame.height(), 210 - 32 + 30 * fits + 2);
    EXPECT_TRUE(visible.contains(frame));
    EXPECT_EQ(editor.rulesView()->height(), 30 * (fits + 3));
    EXPECT_LT(editor.scrollView()->height(), editor.rulesView()->height());
    // Lets the event loop run, so the scroll area can lay itself out and show its bar.
    t::spinFor(0.05);
    EXPECT_TRUE(editor.scrollView()->verticalScrollBar()->isVisible());
    EXPECT_GT(editor.scrollView()->verticalScrollBar()->maximum(), 0);

    // A new edit starts again at the design's frame, without a scroller.
    editor.updateWithSmartGroup(nullptr);
    EXPECT_EQ(editor.window()->height(), 210);
    EXPECT_EQ(editor.scrollView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(editor.rulesView()->controls().size(), 1u);
    editor.cancel();
}

// Takes one editor through each way a sheet can end. The finish count stays at 1 after the first
// OK, so any extra notice would show up in a later step.
TEST(SmartGroupEditor, AsASheetOKEndsWithTheNoticeAndCancelWithout) {
    editortest::Environment env;
    auto group = WZTSmartGroupsManager::smartGroupWithName("Desks", {textRule(1, 5, "desk")}, 0);
    WZTSmartGroupWindowController editor;
    FinishCounter finished(editor);
    auto parent = std::make_unique<QWidget>();
    parent->resize(800, 500);
    parent->show();

    editor.updateWithSmartGroup(group);
    editor.showWindowModalForWindow(parent.get());
    platform::gui::SheetHost* host = platform::gui::SheetHost::forWindow(parent.get());
    ASSERT_EQ(host->attachedSheet(), editor.window());
    EXPECT_EQ(editor.window()->windowModality(), Qt::WindowModal);
    // A second sheet is refused.
    WZTSmartGroupWindowController another;
    // The parent already has a sheet, so the call returns without showing the second editor.
    another.showWindowModalForWindow(parent.get());
    EXPECT_FALSE(another.window()->isVisible());

    // The group was loaded unchanged, so OK is disabled until the match style differs; without
    // this step the click would do nothing.
    QTest::keyClick(editor.matchPopUp(), Qt::Key_Down);
    QTest::mouseClick(editor.okButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(host->hasAttachedSheet());
    // A dialog that kept its parent would be deleted together with it, and the same editor could
    // not be shown again.
    EXPECT_FALSE(editor.window()->isVisible());
    // The window came back to the editor.
    EXPECT_EQ(editor.window()->parentWidget(), nullptr);
    // The result stays readable after the window has closed; it changes with the next load.
    EXPECT_EQ(editor.matchStyle(), 1);

    // Loads the group again, so the cancelled run starts from the original and not from the
    // changed match style.
    editor.updateWithSmartGroup(group);
    editor.showWindowModalForWindow(parent.get());
    ASSERT_TRUE(host->hasAttachedSheet());
    QTest::mouseClick(editor.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(host->hasAttachedSheet());

    // closeWindow ends like OK, without the notice.
    editor.showWindowModalForWindow(parent.get());
    editor.closeWindow();
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(host->hasAttachedSheet());

    // The parent window going away with the sheet up leaves the editor its window.
    editor.showWindowModalForWindow(parent.get());
    ASSERT_TRUE(editor.window()->isVisible());
    // Destroying a widget deletes its children, so the dialog must have been handed back by the
    // time the parent is gone.
    parent.reset();
    ASSERT_NE(editor.window(), nullptr);
    editor.updateWithSmartGroup(nullptr);
    // Showing the same window once more, now without a parent, proves that it still works after
    // its former parent was destroyed.
    runModal(editor, [&] { editor.cancel(); });
    EXPECT_EQ(finished.count, 1);
}

TEST(SmartGroupEditor, Screenshot) {
    editortest::Environment env;
    auto group = WZTSmartGroupsManager::smartGroupWithName(
        "Front desk printers",
        {textRule(1, 5, "Desk"), std::make_shared<WZTSmartGroupRule>(4, 2, kWZTSmartGroupRuleValueTypeBonjour),
         textRule(0, 4, "QX90")},
        kWZTSmartGroupMatchAny);
    WZTSmartGroupWindowController editor;
    editor.updateWithSmartGroup(group);
    editor.window()->show();
    ASSERT_EQ(editor.rulesView()->controls().size(), 3u);
    // Three rows: 210 - 32 + 90 + 2 = 270.
    EXPECT_EQ(editor.window()->height(), 270);
    t::spinFor(0.05);
    // The path is relative, so the picture lands under the folder the test is run from.
    EXPECT_TRUE(t::Screenshot::write(editor.window(), "docs/images/utility-smart-group-editor.png"));
    editor.cancel();
}

}  // namespace
