// The cartridge-verification tables: ACf status to supply state and view, the reduction of a
// substate list, and the watch's decisions by state, substate and last answer.
#include <gtest/gtest.h>

#include "ACfIdentifiers.h"
#include "ACfViewControllerFactory.h"
#include "MCACfEventDecoration.h"
#include "QzACfStateAcknowledgement.h"
#include "device-model/DMConstants.h"

namespace {

// Runs the plug-in's lookup and decision functions over tables of cases, with no printer or event
// involved. The short constants hold the supply states and button actions, so that a row reads as
// input followed by expected result. The watch test chains the substate reduction into the
// decision just as the real watch does. The last test checks the decoration rows separately from
// the question of which class is decorated at all.
const std::string Q(kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge);
const std::string C(kDMSupplyStateCartridgeCounterfeitAcknowledge);
const std::string R(kDMSupplyStateCartridgeRefilledAcknowledge);
const std::string YES(kDMSupplyStateActionPressYes), NO(kDMSupplyStateActionPressNo), OK(kDMSupplyStateActionPressOK),
    CANCEL(kDMSupplyStateActionPressCancel);

}  // namespace

// Checks three functions against one list of statuses, so that the supply state, the view and the
// buttons stay in step.
TEST(ACfTables, StatusToSupplyStateAndView) {
    struct Case {
        int status;
        // Empty braces in a row mean no supply state, so an answer for that status would not be
        // sent.
        std::optional<std::string> state;
        ACfViewKind view;
        bool buttons;
    };
    // Statuses 3 to 5 have a view but neither buttons nor a supply state. The values just outside,
    // -2 and 6, have no view, yet the button function still returns true for them.
    const Case cases[] = {
        {-1, Q, ACfViewKind::Query, true},    {0, Q, ACfViewKind::Query, true},
        {1, C, ACfViewKind::Positive, true},  {2, R, ACfViewKind::Negative, true},
        {3, {}, ACfViewKind::Positive, false}, {4, {}, ACfViewKind::Negative, false},
        {5, {}, ACfViewKind::Negative, false}, {6, {}, ACfViewKind::None, true},
        {-2, {}, ACfViewKind::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(QzACfSupplyStateForStatus(c.status), c.state);
        EXPECT_EQ(ACfViewKindForStatus(c.status), c.view);
        EXPECT_EQ(ACfViewShowsButtons(c.status), c.buttons);
    }
}

TEST(ACfTables, SubstateListReduction) {
    struct Case {
        std::vector<long long> list;
        long long value;
    };
    // The rows cover the edges: an empty list, 34 just below the range and 38 just above it. {36,
    // 35} shows that the first match wins rather than the smallest, and {12, 20} that the last
    // entry is used when nothing matches.
    const Case cases[] = {{{}, 0}, {{12, 36}, 36}, {{36, 35}, 36}, {{7}, 7}, {{12, 20}, 20}, {{38, 37, 1}, 37}, {{34}, 34}};
    for (const Case& c : cases) EXPECT_EQ(acfStateInSupplySubStates(c.list), c.value) << ::testing::PrintToString(c.list);
}

TEST(ACfTables, WatchDecisions) {
    using Kind = QzACfWatchStep::Kind;
    struct Case {
        std::string state;
        // The raw list as read from the printer; it is reduced to one number before the decision.
        std::vector<long long> substates;
        std::string action;
        Kind kind;
        int status;
    };
    // In the second row 12 is skipped and 36 found, which reports 1 even though the answer was No.
    // With {7} the answer decides instead: Yes gives 1, No gives 2. The refilled state never
    // reports: it ends at 7 and reads again at 35.
    const Case cases[] = {
        {Q, {12, 36}, YES, Kind::Report, 1},
        {Q, {12, 36}, NO, Kind::Report, 1},
        {Q, {35}, YES, Kind::Report, 2},
        {C, {35}, OK, Kind::Report, 2},
        {Q, {7}, YES, Kind::Report, 1},
        {Q, {7}, NO, Kind::Report, 2},
        {C, {34}, OK, Kind::Report, 2},
        {C, {34}, CANCEL, Kind::End, 0},
        {R, {7}, OK, Kind::End, 0},
        {Q, {37}, YES, Kind::ReadAgain, 0},
        {C, {36}, OK, Kind::ReadAgain, 0},
        {Q, {37}, CANCEL, Kind::End, 0},
        {R, {35}, OK, Kind::ReadAgain, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + ::testing::PrintToString(c.substates) + " " + c.action);
        const auto step = QzACfDecide(c.state, acfStateInSupplySubStates(c.substates), c.action);
        EXPECT_EQ(step.kind, c.kind);
        // The status has a meaning only for a report, so it is not compared for the other kinds.
        if (c.kind == Kind::Report) {
            EXPECT_EQ(step.status, c.status);
        }
    }
    // The flag belongs to Cancel above substate 34. The counterfeit row with 34 and Cancel also
    // ends, but through the earlier branch, which leaves the flag false.
    EXPECT_TRUE(QzACfDecide(Q, 37, CANCEL).cancelled);
}

TEST(ACfTables, DecorationRowsAndOnlyCounterfeitIsDecorated) {
    const std::string used(kDMSupplyStateUsedAcknowledge), empty(kDMSupplyStateEmptyAcknowledge);
    struct Case {
        const char* classID;
        std::string title;
        std::optional<std::string> state, watched;
        // Kept apart from the row itself: all four classes have a decoration row, but only the
        // counterfeit class is accepted as an event to decorate.
        bool decorated;
    };
    const Case cases[] = {
        {QzDE_PreviouslyUsedCartridgeInstalledAcknowledge, "Previously Used Genuine Qz Cartridge(s)", used,
         std::string(QzDE_PreviouslyUsedCartridgeInstalled), false},
        {QzDE_SupplyDepleted, "Used, Refilled or Counterfeit Cartridge Detected", {}, {}, false},
        {QzDE_SupplyCounterfeit, "Used, Refilled or Counterfeit Cartridge Detected", {}, {}, true},
        {QzDE_EmptyCartridgeInstalledAcknowledge, "Used, Refilled or Counterfeit Cartridge Detected", empty,
         std::string(QzDE_EmptyCartridgeInstalled), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classID);
        const auto row = MCACfEventDecorationForClass(c.classID);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, c.title);
        // Converted to an optional string so that an absent value compares equal to the empty
        // braces in the table.
        EXPECT_EQ(row->acknowledgementState ? std::optional<std::string>(std::string(*row->acknowledgementState)) : std::nullopt, c.state);
        EXPECT_EQ(row->classToWatch ? std::optional<std::string>(std::string(*row->classToWatch)) : std::nullopt, c.watched);
        EXPECT_EQ(MCACfIsEventOfClass(c.classID), c.decorated);
    }
    // Whole identifiers only: the watched class is not its acknowledgement's row.
    EXPECT_FALSE(MCACfEventDecorationForClass(QzDE_PreviouslyUsedCartridgeInstalled));
    // A longer identifier that begins with the counterfeit class must be refused; a prefix
    // comparison would accept it.
    EXPECT_FALSE(MCACfIsEventOfClass("com.orvane.printer.state.supply.installed.counterfeit.other"));
}
