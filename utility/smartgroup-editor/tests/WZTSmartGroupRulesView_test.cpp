// labels: gui
// The editor's rows: pop-up contents, property switching, the notices and the striped view.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "EditorTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/PixelCheck.h"
#include "utility/smartgroup-editor/WZTSmartGroupEditorConstants.h"
#include "utility/smartgroup-editor/WZTSmartGroupRuleControl.h"
#include "utility/smartgroup-editor/WZTSmartGroupRulesView.h"

namespace t = platform::gui::testing;
using editortest::chosenCode;

namespace {

// Returns the codes in display order, so a comparison checks both which choices a pop-up offers
// and how they are sorted.
std::vector<long long> codes(const QComboBox* popUp) {
    std::vector<long long> out;
    for (int i = 0; i < popUp->count(); ++i) out.push_back(popUp->itemData(i).toLongLong());
    return out;
}

// Counts one notice and remembers what it carried.
struct Recorder {
    // The observer holds this, so a Recorder must stay where it was built. It takes notices from
    // any sender and keeps plain pointers, used for identity checks and not dereferenced.
    explicit Recorder(std::string_view name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const platform::Notification& n) {
              ++count;
              sender = n.sender;
              object = n.object.get();
          })) {}
    int count = 0;
    const void* sender = nullptr;
    const void* object = nullptr;
    // Declared last on purpose: the counters are initialised before a notice can arrive, and the
    // observer goes first on destruction.
    platform::NotificationCenter::Observer token;
};

// One row is given a text rule and then a connection rule, to show that the criterion choices and
// the visible value control follow the rule's property.
TEST(RuleControl, PopUpsStandInCodeOrderWithTheRulesChoices) {
    editortest::Environment env;
    auto text = std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyName, kWZTSmartGroupRuleCriterionEndsWith,
                                                    std::string("desk"));
    WZTSmartGroupRuleControl row(text);
    // A row built without a frame of its own starts at this default place; the rules view gives
    // its rows their real frames.
    EXPECT_EQ(row.geometry(), QRect(0, 60, 610, 30));
    EXPECT_EQ(codes(row.propertyPopUp()), (std::vector<long long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(row.propertyPopUp()->itemText(0), "Model");
    EXPECT_EQ(codes(row.criterionPopUp()), (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(chosenCode(row.propertyPopUp()), 1);
    EXPECT_EQ(chosenCode(row.criterionPopUp()), 5);
    EXPECT_FALSE(row.valueField()->isHidden());
    EXPECT_TRUE(row.valueTypePopUp()->isHidden());
    // The value-type pop-up is empty for a text rule, and is filled once a connection rule
    // arrives.
    EXPECT_EQ(row.valueTypePopUp()->count(), 0);
    EXPECT_EQ(row.valueField()->text(), "desk");
    EXPECT_EQ(row.ruleButtonWithTag(0)->text(), "+");
    EXPECT_EQ(row.ruleButtonWithTag(1)->text(), "-");
    EXPECT_EQ(row.ruleButtonWithTag(2), nullptr);
    // The design's frames, bottom-left in the row, as Qt's top-left ones.
    EXPECT_EQ(row.propertyPopUp()->geometry(), QRect(6, 5, 174, 22));
    EXPECT_EQ(row.valueField()->geometry(), QRect(361, 5, 168, 19));
    // The minus reaches one point above the row: top -1 with height 31 ends at 30, exactly the
    // row's bottom edge.
    EXPECT_EQ(row.removeButton()->geometry(), QRect(531, -1, 32, 31));

    auto connection = std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyConnectionType,
                                                          kWZTSmartGroupRuleCriterionIsNot, kWZTSmartGroupRuleValueTypeBluetooth);
    row.setRule(connection);
    EXPECT_EQ(row.rule(), connection);
    // A connection type can be matched by "is" and "is not" alone, so the six criteria shrink to
    // codes 2 and 3.
    EXPECT_EQ(codes(row.criterionPopUp()), (std::vector<long long>{2, 3}));
    EXPECT_EQ(chosenCode(row.criterionPopUp()), 3);
    EXPECT_EQ(codes(row.valueTypePopUp()), (std::vector<long long>{0, 1, 2, 3}));
    EXPECT_EQ(row.valueTypePopUp()->currentText(), "Bluetooth");
    EXPECT_TRUE(row.valueField()->isHidden());
    EXPECT_FALSE(row.valueTypePopUp()->isHidden());
    EXPECT_EQ(row.shownValueControl(), row.valueTypePopUp());
}

// Follows one rule through both kinds of property. The counter runs on from step to step, so the
// order of the steps matters.
TEST(RuleControl, SwitchingToConnectionTypeAndBackKeepsTheText) {
    editortest::Environment env;
    QWidget window;
    window.resize(640, 60);
    auto rule = std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyModel, kWZTSmartGroupRuleCriterionEndsWith,
                                                    std::string("QX90"));
    auto* row = new WZTSmartGroupRuleControl(QRect(0, 0, 610, 30), rule, &window);
    window.show();
    Recorder changes(kWZTSmartGroupRuleValueDidChangeNotification);

    // Model → connection type (the last property): value-type pop-up on USB, criterion "is".
    QTest::keyClick(row->propertyPopUp(), Qt::Key_End);
    EXPECT_EQ(rule->property(), kWZTSmartGroupRulePropertyConnectionType);
    EXPECT_EQ(rule->criterion(), kWZTSmartGroupRuleCriterionIs);
    EXPECT_EQ(rule->valueType(), kWZTSmartGroupRuleValueTypeUSB);
    // The text stays in the rule while its field is hidden, which is what lets the way back
    // restore it.
    EXPECT_EQ(rule->value(), "QX90");
    EXPECT_EQ(chosenCode(row->criterionPopUp()), 2);
    EXPECT_EQ(row->valueTypePopUp()->currentText(), "USB");
    EXPECT_TRUE(row->valueField()->isHidden());
    EXPECT_FALSE(row->valueTypePopUp()->isHidden());
    // The property, criterion and value type all changed, yet one notice covers the switch.
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(changes.sender, row);

    // Choosing the same property again changes nothing.
    QTest::keyClick(row->propertyPopUp(), Qt::Key_End);
    EXPECT_EQ(changes.count, 1);
    // Value type and criterion: each real change is announced once.
    QTest::keyClick(row->valueTypePopUp(), Qt::Key_Down);
    EXPECT_EQ(rule->valueType(), kWZTSmartGroupRuleValueTypeIP);
    QTest::keyClick(row->criterionPopUp(), Qt::Key_Down);
    EXPECT_EQ(rule->criterion(), kWZTSmartGroupRuleCriterionIsNot);
    // One notice for the property, one for the value type and one for the criterion.
    EXPECT_EQ(changes.count, 3);

    // Back to the model: the earlier text again, criterion "contains", a text rule.
    QTest::keyClick(row->propertyPopUp(), Qt::Key_Home);
    EXPECT_EQ(rule->property(), kWZTSmartGroupRulePropertyModel);
    // The text comes back but the first criterion does not: the rule began with "ends with" and
    // returns as "contains".
    EXPECT_EQ(rule->criterion(), kWZTSmartGroupRuleCriterionContains);
    EXPECT_EQ(rule->valueType(), kWZTSmartGroupRuleValueTypeText);
    EXPECT_FALSE(row->valueField()->isHidden());
    EXPECT_TRUE(row->valueTypePopUp()->isHidden());
    EXPECT_EQ(row->valueField()->text(), "QX90");
    EXPECT_EQ(changes.count, 4);

    // Typing changes the rule at every keystroke.
    row->valueField()->selectAll();
    // With the old text selected, "A" replaces "QX90" and "b" follows, so two keystrokes raise the
    // count from 4 to 6.
    QTest::keyClicks(row->valueField(), "Ab");
    EXPECT_EQ(rule->value(), "Ab");
    EXPECT_EQ(changes.count, 6);
}

TEST(RuleControl, FocusFollowsTheShownValueControl) {
    editortest::Environment env;
    QWidget window;
    window.resize(640, 60);
    auto text = std::make_shared<WZTSmartGroupRule>(1, 0, std::string("a"));
    auto* row = new WZTSmartGroupRuleControl(QRect(0, 0, 610, 30), text, &window);
    window.show();
    window.activateWindow();
    // hasFocus is true only in the active window, so without this wait the focus checks below
    // would fail for reasons outside the row.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row->valueField()->setFocus();
    ASSERT_TRUE(t::waitUntil([&] { return row->valueField()->hasFocus(); }));
    // A string as third argument makes a text rule, a number a value-type rule. Here the focused
    // text field gets hidden, and the focus has to move to the pop-up that replaces it.
    row->setRule(std::make_shared<WZTSmartGroupRule>(4, 2, 2LL));
    EXPECT_TRUE(row->valueTypePopUp()->hasFocus());
    row->setRule(text);
    EXPECT_TRUE(row->valueField()->hasFocus());
    // The hidden field losing its focus never cleared the text rule's value.
    EXPECT_EQ(text->value(), "a");
}

// The buttons only announce what the user wants. The row passes its rule along, and whoever owns
// the rule list makes the change; the window controller finds the rule by this very pointer.
TEST(RuleControl, PlusAndMinusAnnounceTheRowsRule) {
    editortest::Environment env;
    auto rule = std::make_shared<WZTSmartGroupRule>();
    WZTSmartGroupRuleControl row(rule);
    Recorder inserts(kWZTSmartGroupRuleWillInsertAfterRuleNotification);
    Recorder removes(kWZTSmartGroupRuleWillRemoveNotification);
    QTest::mouseClick(row.insertButton(), Qt::LeftButton);
    EXPECT_EQ(inserts.count, 1);
    EXPECT_EQ(inserts.sender, &row);
    EXPECT_EQ(inserts.object, rule.get());
    QTest::mouseClick(row.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removes.count, 1);
    EXPECT_EQ(removes.object, rule.get());
    // The row itself changes nothing.
    EXPECT_EQ(rule->property(), 0);
}

TEST(RulesView, RowsStandThirtyPointsApartAndOnlyAFirstRowAloneKeepsItsMinus) {
    editortest::Environment env;
    WZTSmartGroupRulesView view;
    auto a = std::make_shared<WZTSmartGroupRule>(1, 0, std::string("a"));
    auto b = std::make_shared<WZTSmartGroupRule>(1, 0, std::string("b"));
    auto c = std::make_shared<WZTSmartGroupRule>(1, 0, std::string("c"));
    view.insertSmartGroupRule(a, 0);
    EXPECT_EQ(view.height(), 30);
    EXPECT_FALSE(view.controls()[0]->removeButton()->isEnabled());
    // c is appended at index 1, then b takes index 1 and pushes c down, which gives a, b, c. The
    // first row's minus becomes usable as soon as a second row exists.
    view.insertSmartGroupRule(c, 1);
    view.insertSmartGroupRule(b, 1);
    // Out of range: nothing.
    view.insertSmartGroupRule(std::make_shared<WZTSmartGroupRule>(), 7);
    ASSERT_EQ(view.controls().size(), 3u);
    EXPECT_EQ(view.size(), QSize(610, 90));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(view.controls()[i]->geometry(), WZTSmartGroupRulesView::frameForRuleAtIndex(i));
        EXPECT_TRUE(view.controls()[i]->removeButton()->isEnabled());
    }
    EXPECT_EQ(view.controls()[1]->rule(), b);
    // Compares pointers: the view hands back the same rule objects that it was given, in row
    // order.
    EXPECT_EQ(view.smartGroupRules(), (WZTSmartGroupRules{a, b, c}));
    EXPECT_EQ(WZTSmartGroupRulesView::frameForRuleAtIndex(2), QRect(0, 60, 610, 30));
    // An unknown index yields an empty rectangle, not a frame computed from a huge number.
    EXPECT_EQ(WZTSmartGroupRulesView::frameForRuleAtIndex(WZTSmartGroupRulesView::kNotFound), QRect());

    // Removing by identity: an equal rule that is not the row's is not removed.
    view.removeSmartGroupRule(std::make_shared<WZTSmartGroupRule>(1, 0, std::string("a")));
    EXPECT_EQ(view.controls().size(), 3u);
    // The rows below move up to close the gap: b goes from top 30 to 0, and c from 60 to 30.
    view.removeSmartGroupRule(a);
    ASSERT_EQ(view.controls().size(), 2u);
    EXPECT_EQ(view.controls()[0]->rule(), b);
    EXPECT_EQ(view.controls()[0]->geometry().top(), 0);
    EXPECT_EQ(view.controls()[1]->geometry().top(), 30);
    view.removeSmartGroupRule(c);
    EXPECT_FALSE(view.controls()[0]->removeButton()->isEnabled());
    EXPECT_EQ(view.height(), 30);

    // Null entries get no row, so the two rules end up next to each other.
    view.setSmartGroupRules({a, nullptr, c});
    EXPECT_EQ(view.smartGroupRules(), (WZTSmartGroupRules{a, c}));
    // A row taken out goes once Qt's loop runs; a reset deletes every row at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
    view.removeSmartGroupRule(a);
    // The removed row is out of controls() but still a child. Deletion waits because a removal can
    // start in the click of a button inside that very row.
    EXPECT_EQ(view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    view.insertSmartGroupRule(a, 0);
    // reset deletes rows on the spot, so it must not be called from a row's own click handler.
    view.reset();
    EXPECT_TRUE(view.controls().empty());
    EXPECT_TRUE(view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST(RulesView, StripesAndAnEdgeOnlyOutsideAScrollView) {
    editortest::Environment env;
    WZTSmartGroupRulesView view;
    for (std::size_t i = 0; i < 3; ++i) view.insertSmartGroupRule(std::make_shared<WZTSmartGroupRule>(), i);
    view.show();
    const QColor first = view.palette().color(QPalette::Base);
    const QColor second = view.palette().color(QPalette::AlternateBase);
    // If the palette gave both stripes one colour, the checks below would prove nothing about the
    // striping.
    ASSERT_NE(first, second);
    QImage image = t::grab(&view);
    // Right of the "+" buttons only the stripes show.
    EXPECT_TRUE(t::regionHasColor(image, QRect(596, 2, 10, 26), first, 2));
    EXPECT_TRUE(t::regionHasColor(image, QRect(596, 32, 10, 26), second, 2));
    EXPECT_TRUE(t::regionHasColor(image, QRect(596, 62, 10, 26), first, 2));
    // A view standing alone draws its own dark line at the top.
    EXPECT_TRUE(t::regionHasColor(image, QRect(0, 0, 610, 1), QColor(Qt::darkGray), 2));

    QScrollArea scroll;
    scroll.resize(640, 120);
    auto* inside = new WZTSmartGroupRulesView;
    inside->insertSmartGroupRule(std::make_shared<WZTSmartGroupRule>(), 0);
    scroll.setWidget(inside);
    scroll.show();
    image = t::grab(inside);
    // This sample begins at the topmost pixel line, where the edge would be. Inside a scroll area
    // the stripe's colour must reach it, since the area supplies the frame.
    EXPECT_TRUE(t::regionHasColor(image, QRect(0, 0, 5, 30), first, 2));
}

}  // namespace
