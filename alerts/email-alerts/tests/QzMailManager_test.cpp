// The recipient and repetition rule, the supply identifier, and the mailed alert records.
#include "email-alerts/QzMailManager.h"

#include <gtest/gtest.h>

#include "EmailTestSupport.h"
#include "email-alerts/QzEmailAlertConstants.h"
#include "email-alerts/QzInkLevelAlert.h"
#include "email-alerts/QzMailScript.h"

using email_test::EventSpec;
using email_test::makeEvent;

namespace {

// Checks which supply events QzMailManager turns into mails and what it remembers of them for each
// device. The fixture's options() fixes the settings, the alert and a mail program that does not
// exist, and process() replays the manager's steps in order: a replacement clears the supply's
// records, mailForQzEvent decides, and updateSupplyDetailsForEvent records what was mailed. The
// decision rests on the records left by earlier events, so the order of events within a test
// matters. The last test calls these steps by hand to put an undo between them.
platform::Array recipients(std::initializer_list<const char*> addresses) {
    platform::Array a;
    for (const char* address : addresses) {
        platform::Dictionary r;
        r.set(std::string(kQzMailRecipientNameKey), "Ann");
        r.set(std::string(kQzMailRecipientAddressKey), address);
        a.emplace_back(std::move(r));
    }
    return a;
}

class MailManager : public ::testing::Test {
protected:
    QzMailManager::Options options(bool sends = true, platform::Array to = recipients({"ann@example.com"})) {
        QzMailManager::Options o;
        // Managers built from these options name the same defaults domain, so tests that use
        // several of them must keep their devices apart by serial number.
        o.defaultsDomain = "com.orvane.events.emailalerts.test";
        // The serial number is ignored: each device gets the same switch and recipients.
        o.settingsForDevice = [sends, to](const std::string&) {
            return std::optional<QzMailManager::Settings>(QzMailManager::Settings{sends, to});
        };
        o.alertForEvent = [](const std::shared_ptr<QzEvent>& e) {
            return std::make_unique<QzInkLevelAlert>(e, email_test::offlineAlertOptions());
        };
        // Nothing here calls send, so the path only has to fill the option.
        o.script = std::make_shared<QzMailScript>("/nonexistent/sendmail", "alerts@example.com");
        return o;
    }
    // What processEventWithID does with the records, without sending.
    bool process(QzMailManager& m, const EventSpec& spec) {
        auto event = makeEvent(spec);
        const std::string& id = event->classID();
        if (id == kQzSupplyGenuineClass || id == kQzSupplyNonQzClass || id == kQzSupplyUsedClass)
            m.removeSupplyDetailsForEvent(*event);
        auto mail = m.mailForQzEvent(event);
        // Only an event that gave a mail is recorded. Recording a held back one as well would
        // change what the next event is compared with.
        if (mail) m.updateSupplyDetailsForEvent(*event);
        return mail.has_value();
    }
    email_test::PrivateHome home;
};

}  // namespace

TEST_F(MailManager, SupplyIdentifierForms) {
    struct Case {
        std::vector<std::string> colors;
        std::string part;
        std::optional<std::string> identifier;
    };
    // The identifier is colour, colon, part number, or the colour alone when the part number is
    // empty. Without a usable first colour there is none, even if the part number is known.
    const Case cases[] = {
        {{"Cyan"}, "QX-C1", "Cyan:QX-C1"},
        {{"Cyan", "Magenta"}, "QX-C1", "Cyan:QX-C1"},  // the first colour
        {{"Cyan"}, "", "Cyan"},
        {{}, "QX-C1", std::nullopt},
        {{""}, "QX-C1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto event = makeEvent({"status.lowonink", c.colors, c.part});
        EXPECT_EQ(QzMailManager::supplyColorWithPartNumberForEvent(*event), c.identifier) << c.part;
    }
}

// Each row is one device's events in order, with whether each one is mailed.
TEST_F(MailManager, RepetitionRule) {
    struct Step {
        EventSpec event;
        bool mailed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The replacement carries part C2, while the records it has to clear are for C1 and C9:
    // clearing goes by colour, not by the whole identifier.
    const EventSpec low{"status.lowonink", {"Cyan"}, "C1"}, veryLow{"status.verylowonink", {"Cyan"}, "C1"},
        out{"status.outofink", {"Cyan"}, "C1"}, replaced{"installed.genuineqz", {"Cyan"}, "C2"},
        otherPart{"status.lowonink", {"Cyan"}, "C9"}, noColor{"status.lowonink", {}, "C1"};
    // A repeated class is held back, and so is a very low after an out or an out after a very low;
    // a very low after a low is mailed, and a low after an out counts as new. Each identifier has
    // its own history: a mail for Cyan:C9 does not reopen Cyan:C1. An event without a colour has
    // no identifier to compare by, so it is mailed each time.
    const Case cases[] = {
        {"low, low", {{low, true}, {low, false}}},
        {"out then very low", {{out, true}, {veryLow, false}}},
        {"out then low", {{out, true}, {low, true}}},
        {"low, very low, out", {{low, true}, {veryLow, true}, {out, false}}},
        {"replaced then low", {{low, true}, {low, false}, {replaced, false}, {low, true}}},
        {"two part numbers of one colour", {{low, true}, {otherPart, true}, {otherPart, false}, {low, false}}},
        {"a replacement clears both part numbers", {{low, true}, {otherPart, true}, {replaced, false}, {low, true}, {otherPart, true}}},
        {"part number without colour", {{noColor, true}, {noColor, true}}},
    };
    int device = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QzMailManager manager(options());
        // The counter is raised before use, so the cases get SN-1, SN-2 and so on, and no case
        // sees the records of the one before it.
        const std::string serial = "SN-" + std::to_string(++device);  // a device of its own per case
        std::size_t i = 0;
        // Taken by value because the serial is written into the step, and the table is const.
        for (auto s : c.steps) {
            s.event.serial = serial;
            EXPECT_EQ(process(manager, s.event), s.mailed) << "step " << i;
            ++i;
        }
    }
}

TEST_F(MailManager, NoMailAndNoRecordWithoutRecipientsOrWithAlertsOff) {
    for (bool sends : {true, false}) {
        // Each round has just one reason to refuse: sending on with no recipients, then a
        // recipient with sending off.
        QzMailManager manager(options(sends, sends ? platform::Array{} : recipients({"ann@example.com"})));
        EXPECT_FALSE(process(manager, {"status.lowonink", {"Cyan"}, "C1"}));
        EXPECT_TRUE(manager.recordsForDevice("SN1").empty());
    }
    QzMailManager manager(options());
    EXPECT_FALSE(process(manager, {"status.lowonink", {"Cyan"}, "C1", ""}));  // no serial number
    EXPECT_FALSE(process(manager, {"installed.genuineqz", {"Cyan"}, "C1"}));   // not mailable
}

TEST_F(MailManager, RecordsAreKeptInOrderAndAFailedMailUndoesOnlyItsOwnEntry) {
    QzMailManager manager(options());
    auto low = makeEvent({"status.lowonink", {"Cyan"}, "C1"});
    auto magenta = makeEvent({"status.lowonink", {"Magenta"}, "M1"});
    // The mail is made before anything is recorded. It carries the serial number, supply
    // identifier and event class by which the undo later finds its entry.
    auto mail = manager.mailForQzEvent(low);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->serialNumber, "SN1");
    EXPECT_EQ(mail->supplyIdentifier, "Cyan:C1");
    EXPECT_EQ(mail->recipients.size(), 1u);
    manager.updateSupplyDetailsForEvent(*low);
    manager.updateSupplyDetailsForEvent(*magenta);
    // A very low of the cyan supply is recorded while the low is still sending.
    auto veryLow = makeEvent({"status.verylowonink", {"Cyan"}, "C1"});
    manager.updateSupplyDetailsForEvent(*veryLow);
    auto records = manager.recordsForDevice("SN1");
    // Still two records after three updates: the very low joined the class list of the existing
    // cyan record and did not open a second one.
    ASSERT_EQ(records.size(), 2u);
    // The update moved cyan to the end.
    const auto& cyan = *records[1].dictionary();
    EXPECT_EQ(cyan.find(kQzEmailAlertSupplyIdentifier)->stringOr(), "Cyan:C1");
    EXPECT_EQ(cyan.find(kQzEmailAlertSupplyColor)->stringOr(), "Cyan");
    ASSERT_EQ(cyan.find(kQzEmailAlertEventClassIDs)->array()->size(), 2u);

    // The low failed: only its class goes; the very low stays.
    manager.undoSupplyDetailsForMail(*mail);
    // This replaces the values that cyan refers to, so cyan must not be used from here on.
    records = manager.recordsForDevice("SN1");
    ASSERT_EQ(records.size(), 2u);
    const auto* classes = records[1].dictionary()->find(kQzEmailAlertEventClassIDs)->array();
    ASSERT_EQ(classes->size(), 1u);
    EXPECT_EQ((*classes)[0].stringOr(), std::string(kQzSupplyVeryLowClass));
    // The next low is mailed again (after a very low only a low is).
    EXPECT_TRUE(manager.mailForQzEvent(makeEvent({"status.lowonink", {"Cyan"}, "C1"})));

    // A record whose list becomes empty goes.
    auto magentaMail = manager.mailForQzEvent(makeEvent({"status.verylowonink", {"Magenta"}, "M1"}));
    ASSERT_TRUE(magentaMail);
    // The magenta record holds only the low, as this very low was never recorded. Turning the copy
    // into a low makes the undo hit that one class, which empties the list.
    QzMail lowOfMagenta = *magentaMail;
    lowOfMagenta.eventClassID = std::string(kQzSupplyLowClass);
    manager.undoSupplyDetailsForMail(lowOfMagenta);
    records = manager.recordsForDevice("SN1");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].dictionary()->find(kQzEmailAlertSupplyIdentifier)->stringOr(), "Cyan:C1");
}
