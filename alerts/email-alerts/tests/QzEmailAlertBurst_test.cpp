// labels: concurrency
// Ten requests in a burst: mails sending on their threads while the main thread edits the
// records and the pending list (run under ThreadSanitizer by the lead's sanitizer stage).
#include <gtest/gtest.h>

#include "EmailAppSupport.h"

using email_test::AppFixture;

TEST(EmailBurst, TenRequestsAtOnce) {
    AppFixture f;
    QzEmailAlertAppDelegate app(f.options());
    ASSERT_TRUE(app.applicationWillFinishLaunching());
    const char* colors[] = {"Cyan", "Magenta", "Yellow", "Black", "Gray"};
    for (int i = 0; i < 10; ++i)
        app.handleGetURLEvent(AppFixture::url(f.add({"status.lowonink", {colors[i % 5]}, "P" + std::to_string(i), "SN" + std::to_string(i % 2)})));
    EXPECT_GE(app.pendingMailCount(), 1u);
    ASSERT_TRUE(email_test::runUntil([&] { return f.terminations == 1; }, 60));
    EXPECT_EQ(app.pendingMailCount(), 0u);
    EXPECT_EQ(email_test::filesEndingIn(f.out, ".args"), 10u);
    EXPECT_EQ(app.mailManager()->recordsForDevice("SN0").size() + app.mailManager()->recordsForDevice("SN1").size(), 10u);
}
