// The program's requests: URLs read strictly, one thread per mail, quitting when idle, and a
// failed mail that does not count as mailed.
#include "email-alerts/QzEmailAlertAppDelegate.h"

#include <gtest/gtest.h>

#include "EmailAppSupport.h"

using email_test::AppFixture;
using email_test::runUntil;

namespace {
// GoogleTest makes a new object for each test, so each starts with its own home, an empty event
// table and a count of 0.
class EmailApp : public ::testing::Test, public AppFixture {};
}  // namespace

// Each request differs from a valid one in a single respect or is empty, and the valid event is in
// the table, so a refusal is due to the URL or the unknown ID and not to a lack of events.
TEST_F(EmailApp, URLsThatAreNoEmailRequestOnlyQuit) {
    const std::string id = add({"status.lowonink", {"Cyan"}, "C1"});
    const std::string requests[] = {
        "",
        "vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=" + id,  // another action
        "VYEVENT://localhost/com.orvane.devicemonitor.action.alert.email?event-id=" + id,  // the scheme exactly
        "vyevent:///com.orvane.devicemonitor.action.alert.email?event-id=" + id,           // no host
        "vyevent://localhost/com.orvane.devicemonitor.action.alert.email",                 // no event-id
        "vyevent://localhost/com.orvane.devicemonitor.action.alert.email?event-id=unknown",
    };
    for (const auto& url : requests) {
        QzEmailAlertAppDelegate app(options());
        ASSERT_TRUE(app.applicationWillFinishLaunching());
        // The count belongs to the fixture, not to the delegate, so it is reset for each new app;
        // the expected 1 is then this request's own quit. It comes inside the call, without the
        // run loop running.
        terminations = 0;
        app.handleGetURLEvent(url);
        EXPECT_EQ(terminations, 1) << url;
        EXPECT_EQ(app.pendingMailCount(), 0u);
    }
    // The tests take one .args file as one run of the fake mail program, so 0 means it was not
    // started for any of the six.
    EXPECT_EQ(email_test::filesEndingIn(out, ".args"), 0u);
    // Started without a request: it quits at the end of launching.
    QzEmailAlertAppDelegate app(options());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    terminations = 0;
    app.applicationDidFinishLaunching();
    EXPECT_EQ(terminations, 1);
}

TEST_F(EmailApp, AMailIsSentOnItsThreadAndTheProgramQuitsAfterIt) {
    QzEmailAlertAppDelegate app(options());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    // The mail is already pending when the call returns, and the quit has not happened yet: it
    // comes only once runUntil() lets the main run loop work.
    EXPECT_EQ(app.pendingMailCount(), 1u);
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_EQ(app.pendingMailCount(), 0u);
    EXPECT_EQ(email_test::filesEndingIn(out, ".args"), 1u);
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN1").size(), 1u);
    // The same condition again: no mail, and it quits at once.
    QzEmailAlertAppDelegate again(options());
    ASSERT_TRUE(again.applicationWillFinishLaunching());
    // This is a new event with a new ID, but the device, colour and part match the record from the
    // first app. That record alone stops the mail, and the quit comes within the call, which takes
    // the shared count from 1 to 2.
    again.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    EXPECT_EQ(again.pendingMailCount(), 0u);
    EXPECT_EQ(terminations, 2);
}

// The first app's mail fails because the fake program is told to exit with 1. Its record must not
// remain, or the second app would take the condition as already mailed.
TEST_F(EmailApp, AFailedMailIsMailedAgainNextTime) {
    ::setenv("FAKE_SENDMAIL_STATUS", "1", 1);
    {
        QzEmailAlertAppDelegate app(options());
        ASSERT_TRUE(app.applicationWillFinishLaunching());
        app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
        ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
        EXPECT_TRUE(app.mailManager()->recordsForDevice("SN1").empty());
    }
    ::unsetenv("FAKE_SENDMAIL_STATUS");
    QzEmailAlertAppDelegate app(options());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    EXPECT_EQ(app.pendingMailCount(), 1u);
    // The count was not reset, so 2 stands for the first app's quit plus this one.
    ASSERT_TRUE(runUntil([&] { return terminations == 2; }));
    // The failed run left its file as well: one from the failure and one from the retry.
    EXPECT_EQ(email_test::filesEndingIn(out, ".args"), 2u);
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN1").size(), 1u);
}

// Two low-ink events for Cyan with parts C1 and C2 count as different conditions and leave two
// records. One installed event for Cyan with a third part, C3, must remove both.
TEST_F(EmailApp, AReplacementClearsTheRecordsOfItsColour) {
    QzEmailAlertAppDelegate app(options());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C1"})));
    app.handleGetURLEvent(url(add({"status.lowonink", {"Cyan"}, "C2"})));
    // Waits for the pending list to empty, because a record can be relied on only after its mail
    // has ended.
    ASSERT_TRUE(runUntil([&] { return app.pendingMailCount() == 0; }));
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN1").size(), 2u);
    // The records are checked right after the call, with no run loop in between, so the clearing
    // must happen within the call itself.
    app.handleGetURLEvent(url(add({"installed.genuineqz", {"Cyan"}, "C3"})));
    EXPECT_TRUE(app.mailManager()->recordsForDevice("SN1").empty());
}
