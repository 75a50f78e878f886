// Decorated events in memory: the solution status table, the two copy forms, the tokens.
#include <gtest/gtest.h>

#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"

namespace {

// The order of the cases matters. Severity 0 is informational even with no stages (0, 0, 0), and a
// total of 0 means no stages even when the current stage is 5. Only then are current and total
// compared.
TEST(KitEvents, SolutionStatusTable) {
    struct Row {
        std::int64_t severity, current, total, expected;
    } rows[] = {
        {0, 1, 2, QzSolutionStatusInformational}, {0, 0, 0, QzSolutionStatusInformational},
        {2, 0, 0, QzSolutionStatusNoStages},      {2, 5, 0, QzSolutionStatusNoStages},
        {1, 2, 2, QzSolutionStatusSolved},        {1, 0, 2, QzSolutionStatusNotStarted},
        {1, 1, 2, QzSolutionStatusInProgress},    {3, -1, 2, QzSolutionStatusInProgress},  // unsigned: not 0
        {4, 3, 2, QzSolutionStatusInProgress},
    };
    // Only equality counts as solved: 2 of 2 is solved, while 3 of 2 is still in progress.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.severity << " " << r.current << "/" << r.total);
        EXPECT_EQ(QzKitSolutionStatus(r.severity, r.current, r.total), r.expected);
    }
}

// Builds an event in memory that is never added to a store. Severity 1 keeps it from being
// informational, so the status follows from the stages: 0 of 2 is not started, 2 of 2 is solved.
// Identifier, serial and time are fixed so that whole strings can be compared.
std::shared_ptr<QzEvent> event(std::uint64_t current, std::uint64_t total) {
    auto e = std::make_shared<QzEvent>("E-1");
    e->setClassID(QzDE_SupplyLowOnInk);
    e->setSeverity(1);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SN-1");
    source->setName("QX90");
    e->setSource(source);
    // 2026-01-05 15:04:05 UTC
    e->setTriggerTime(platform::Date::fromUnix(1767625445));
    e->setStatus({current, total});
    return e;
}

TEST(KitEvents, CopyForms) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Without the option the text has the local time, the state and the title after two blanks.
    // With it come the serial, class, event identifier, time with offset, state and the title
    // after one blank. Stages 0 of 2 read as unresolved, 2 of 2 as resolved.
    struct Row {
        std::uint64_t current, total;
        bool option;
        const char* expected;
    } rows[] = {
        {0, 2, false, "[Jan 5, 2026 3:04:05\u202fPM] [Unresolved]  Low"},
        {2, 2, false, "[Jan 5, 2026 3:04:05\u202fPM] [Resolved]  Low"},
        {0, 2, true, "[SN-1][com.orvane.printer.state.supply.status.lowonink][E-1][2026-01-05 15:04:05 +0000][Unresolved] Low"},
        {2, 2, true, "[SN-1][com.orvane.printer.state.supply.status.lowonink][E-1][2026-01-05 15:04:05 +0000][Resolved] Low"},
    };
    for (const auto& r : rows) {
        QzAlertEvent decorated(event(r.current, r.total));
        decorated.setTitle("Low");
        // The locale is passed in, so the expected month name and 12-hour clock do not depend on
        // the machine's settings.
        std::string got = decorated.stringRepresentationForPasteboard(r.option, QLocale(QLocale::English, QLocale::UnitedStates));
        // Qt's English time may use a narrow or a plain blank before AM/PM.
        std::string want = r.expected;
        // The narrow blank takes three bytes in UTF-8, hence the length 3 in the replacement. The
        // long forms contain none, which is why the search result is checked first.
        if (got.find("\u202f") == std::string::npos)
            if (auto at = want.find("\u202f"); at != std::string::npos) want.replace(at, 3, " ");
        EXPECT_EQ(got, want);
    }
    QzAlertEvent decorated(event(0, 2));
    EXPECT_EQ(decorated.writableTypesForPasteboard(QClipboard::Clipboard), std::vector<std::string>{"text/plain"});
    // Text is offered for the clipboard only; the selection gets an empty list of types.
    EXPECT_TRUE(decorated.writableTypesForPasteboard(QClipboard::Selection).empty());
    EXPECT_FALSE(decorated.pasteboardPropertyListForType("text/html"));
    EXPECT_EQ(decorated.writingOptionsForType("text/plain", QClipboard::Clipboard), 0);
}

// Observers hear the key of each property that changed, in the order in which the setters announce
// them.
TEST(KitEvents, StageChangesAnnounceWithoutSavingWhenSavingIsOff) {
    QzAlertEvent decorated(event(0, 2));
    std::vector<std::string> heard;
    decorated.addChangeObserver([&](std::string_view key) { heard.emplace_back(key); });
    // The event is in no store, so saving is switched off before the first stage change.
    decorated.setSaveChangesToEventStore(false);
    decorated.setCurrentStage(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"currentStage", "solutionStatus"}));
    decorated.setCurrentStage(1);  // the same status is not announced again
    // The repeated call adds "currentStage" once more but not "solutionStatus", so the count goes
    // from 2 to 3.
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(decorated.solutionStatus(), QzSolutionStatusInProgress);
    // A refresh sets the stages silently, the status by its setter.
    heard.clear();
    // The new event moves the stage from 1 to 2 and the status from in progress to solved, yet
    // only the status is heard.
    decorated.setRepresentedEvent(event(2, 2));
    EXPECT_EQ(heard, (std::vector<std::string>{"solutionStatus"}));
    EXPECT_EQ(decorated.currentStage(), 2);
}

// The kit bundle is set for the whole process, so each test sets it before its body and clears it
// afterwards. If the bundle cannot be opened, the fatal check in SetUp keeps the test body from
// running.
class Tokens : public testing::Test {
protected:
    void SetUp() override {
        auto bundle = platform::Bundle::open(std::string(KIT_TEST_PLUGINS) + "/QzKitTestA.EventHandler");
        ASSERT_TRUE(bundle);
        QzKitUnit_SetKitBundleForTesting(bundle);
    }
    void TearDown() override { QzKitUnit_SetKitBundleForTesting(nullptr); }
};

// Wraps the names in an array value, the form in which the colour list is expected; a bare string
// in its place counts as absent.
platform::Value colours(std::initializer_list<const char*> names) {
    platform::Array a;
    for (const char* n : names) a.push_back(platform::Value(n));
    return platform::Value(a);
}

TEST_F(Tokens, SupplyListsAndNames) {
    const auto cmyk = colours({"cyan", "magenta", "yellow", "black"});
    // The rewards flag puts four colours two to a line, "Cyan, Magenta" and "Yellow, Black".
    // Without the flag, or with only three colours, each colour has its own line.
    platform::Dictionary rewards{{std::string(kCartridgeListKey), cmyk}, {std::string(kRewardsMessageKey), true}};
    platform::Dictionary plain{{std::string(kCartridgeListKey), cmyk}};
    platform::Dictionary three{{std::string(kCartridgeListKey), colours({"cyan", "magenta", "yellow"})},
                               {std::string(kRewardsMessageKey), true}};
    // The numbers are looked up by colour. Black has 564, so the part number follows in brackets;
    // cyan has no entry and shows the part number alone.
    platform::Dictionary selectability{{std::string(kCartridgeListKey), colours({"cyan", "black"})},
                                       {std::string(QzDeviceMonitoringSupplySelectabilityNumberKey),
                                        platform::Dictionary{{"black", "564"}}},
                                       {std::string(QzDeviceMonitoringSupplyPartNumberKey), "CB316"}};
    // Without a part number black shows only 564, and cyan, which has no number at all, is just
    // its name.
    platform::Dictionary selectabilityNoPart{{std::string(kCartridgeListKey), colours({"cyan", "black"})},
                                             {std::string(QzDeviceMonitoringSupplySelectabilityNumberKey),
                                              platform::Dictionary{{"black", "564"}}}};
    // The selectability number may also be a plain string, which then needs no lookup by colour.
    platform::Dictionary stringSelectability{{std::string(kCartridgeListKey), colours({"cyan"})},
                                             {std::string(QzDeviceMonitoringSupplySelectabilityNumberKey), "920"},
                                             {std::string(QzDeviceMonitoringSupplyPartNumberKey), "CD971"}};
    // A list that is no array leaves its token in the text, while a status flag that is no boolean
    // makes its token vanish. With no dictionary at all both tokens stay.
    platform::Dictionary wrongTypes{{std::string(kCartridgeListKey), "cyan"},
                                    {std::string(kViewSuppliesStatusKey), "YES"}};
    struct Row {
        const char* what;
        const char* message;
        const platform::Dictionary* info;
        const char* expected;
    } rows[] = {
        {"middle, rewards", "In:<CARTRIDGE_LIST> now", &rewards, "In:\rCyan, Magenta\rYellow, Black now"},
        {"middle, no rewards", "In:<CARTRIDGE_LIST> now", &plain, "In:\rCyan\rMagenta\rYellow\rBlack now"},
        {"three colours, rewards", "In:<CARTRIDGE_LIST>", &three, "In:\rCyan\rMagenta\rYellow"},
        {"token at the start", "<CARTRIDGE_LIST> are low", &plain, "Cyan\rMagenta\rYellow\rBlack are low"},
        {"name wins over list", "<CARTRIDGE_NAME> of <CARTRIDGE_LIST>", &plain, "Cyan of <CARTRIDGE_LIST>"},
        {"selectability per colour", "In:<CARTRIDGE_LIST>", &selectability, "In:\rCyan: CB316\rBlack: 564 (CB316)"},
        {"selectability, no part", "In:<CARTRIDGE_LIST>", &selectabilityNoPart, "In:\rCyan\rBlack: 564"},
        {"selectability string", "<CARTRIDGE_NAME>", &stringSelectability, "Cyan: 920 (CD971)"},
        {"wrong types are absent", "In:<CARTRIDGE_LIST><VIEW_SUPPLIES_STATUS>", &wrongTypes, "In:<CARTRIDGE_LIST>"},
        {"no dictionary", "In:<CARTRIDGE_LIST><VIEW_SUPPLIES_STATUS>", nullptr, "In:<CARTRIDGE_LIST><VIEW_SUPPLIES_STATUS>"},
    };
    // The list starts on a new line only when text stands before it. The name token takes the
    // first colour of the list, and once it is present the list token is left as it is.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(QzLocalizable::localizeMessage(r.message, r.info), r.expected);
    }
}

TEST_F(Tokens, FixedTokensKeysAndSpecialForms) {
    platform::Dictionary view{{std::string(kViewSuppliesStatusKey), true},
                              {std::string(kFrontPanelAcceptButtonKey), 1},
                              {std::string(kFriendlyNameKey), "Office"},
                              {std::string(kRemoveOnlyWhenReplacingWarningKey), "QX90"}};
    // These tokens and the WZT word need no values from the event, so they are replaced even
    // without a dictionary.
    EXPECT_EQ(QzLocalizable::localizeMessage("<SHOP_FOR_SUPPLIES> WZTOpenOutputTray <MORE_INFO_LINK>", nullptr),
              "To order a replacement cartridge online, click Buy Now. Open the output tray. More information");
    // No "QzUtilities" in this process: the warning is a line break.
    EXPECT_EQ(QzLocalizable::localizeMessage("Press <FRONT_PANEL_ACCEPT_BUTTON> on <FRIENDLY_NAME>.<REMOVE_ONLY_WHEN_REPLACING_WARNING><VIEW_SUPPLIES_STATUS>", &view),
              "Press OK button on Office.\rView Supplies Status\r\r");
    // The message is a key here: its text comes from the bundle and then has its own tokens
    // replaced. The list token stays because this dictionary has no colours.
    EXPECT_EQ(QzLocalizable::localizeMessage("TestLowMessage", &view), "Ink is low in:<CARTRIDGE_LIST>View Supplies Status\r\rBuy Now");

    platform::Dictionary fax{{std::string(kFaxArchiveEvent), true},
                             {std::string(kFaxCallerIDNumber), "555-0100"},
                             {std::string(kNoOfFaxArchived), 3},
                             {std::string(kFaxArchiveLocation), "Faxes"}};
    // The quotes and the full stop around the location come with the token's replacement; the
    // message has neither.
    EXPECT_EQ(QzLocalizable::localizeMessage("<NO_OF_FAX_ARCHIVED> faxes <CALLER_ID_STRING> <CALLER_ID_NUMBER> in <FAX_ARCHIVE_LOCATION>", &fax),
              "3 faxes sent from 555-0100 in \"Faxes\".");
    // A count given as 1.0 prints as 1. With no caller number both caller tokens become empty,
    // which leaves the blank after "fax".
    platform::Dictionary faxNoCaller{{std::string(kFaxArchiveEvent), true}, {std::string(kNoOfFaxArchived), 1.0}};
    EXPECT_EQ(QzLocalizable::localizeMessage("<NO_OF_FAX_ARCHIVED> fax <CALLER_ID_STRING><CALLER_ID_NUMBER>", &faxNoCaller), "1 fax ");

    // Both name tokens are replaced, each with the first colour and the part number. A status flag
    // of false removes its token, where true gave the link text above.
    platform::Dictionary memory{{std::string(kMemoryErrorEvent), true},
                                {std::string(kCartridgeListKey), colours({"black", "cyan"})},
                                {std::string(QzDeviceMonitoringSupplyPartNumberKey), "CB316"},
                                {std::string(kTagNumberkey), "T7"},
                                {std::string(kViewSuppliesStatusKey), false}};
    EXPECT_EQ(QzLocalizable::localizeMessage("<CARTRIDGE_NAME> tag <TAG_NUMBER>, <CARTRIDGE_NAME>.<VIEW_SUPPLIES_STATUS>", &memory),
              "Black: CB316 tag T7, Black: CB316.");
}

}  // namespace
