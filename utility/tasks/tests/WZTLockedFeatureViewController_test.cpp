// labels: gui
// The locked-feature panel: its layout with and without a link, and the page Go may open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "TasksTestSupport.h"
#include "utility/tasks/WZTLockedFeatureOpener.h"
#include "utility/tasks/WZTLockedFeatureViewController.h"

namespace {

TEST(LockedFeature, NoLinkShowsNoWayToUnlockAndNoGoButton) {
    viewstest::ResourceBundle resources;
    WZTLockedFeatureViewController locked;
    // "NOLINK" is a value of its own, not the same as leaving the link unset: it removes the Go
    // button and switches the description to the text saying there is no way to unlock.
    locked.setFeatureUnlockLink(std::string("NOLINK"));
    ASSERT_TRUE(locked.view());
    EXPECT_EQ(locked.goButton(), nullptr);
    EXPECT_EQ(locked.descriptionLabel()->text().toStdString(), utility::localizedString("NoWayToUnlockDescription"));
    EXPECT_FALSE(locked.preferredLayoutSize().isEmpty());

    // A panel that was never given a link keeps its Go button, because go() then falls back to a
    // default page.
    WZTLockedFeatureViewController withGo;
    withGo.view();
    EXPECT_NE(withGo.goButton(), nullptr);
}

TEST(LockedFeature, UnlockPagesTable) {
    struct Case {
        const char* what;
        const char* format;
        const char* base;
        const char* expected;  // "" refused
    };
    const Case cases[] = {
        {"default page", "%@/set_config_password.html?tab=System&menu=Passwd", "http://192.0.2.7",
         "http://192.0.2.7/set_config_password.html?tab=System&menu=Passwd"},
        {"device's own link", "%@/unlock?feature=scan", "http://printer.local:8080", "http://printer.local:8080/unlock?feature=scan"},
        {"https", "https://192.0.2.7/unlock", "http://192.0.2.7", "https://192.0.2.7/unlock"},
        {"a file: link", "file:///etc/passwd", "http://192.0.2.7", ""},
        {"a foreign host", "http://evil.example/%@", "http://192.0.2.7", ""},
        {"a foreign host before the address", "http://evil.example@%@", "http://192.0.2.7", ""},
        {"format specifiers are text", "%@/%s%n%x", "http://192.0.2.7", ""},
        {"another scheme", "javascript:alert(1)//%@", "http://192.0.2.7", ""},
        {"no %@ and the device's host", "http://192.0.2.7/page", "http://192.0.2.7", "http://192.0.2.7/page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WZTLockedFeatureViewController::unlockURL(c.format, c.base), c.expected);
    }
}

TEST(LockedFeature, GoOpensTheDevicesPageOrNothing) {
    viewstest::ResourceBundle resources;
    taskstest::Device device;
    std::vector<std::string> opened;
    // The opener is shared by the whole process and this one captures a local vector by reference,
    // so it has to be reset before the test returns.
    WZTSetLockedFeatureURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    WZTLockedFeatureViewController locked;
    const std::string base = *device.connection->baseEwsUrl();
    EXPECT_EQ(locked.go(device.connection), base + "/set_config_password.html?tab=System&menu=Passwd");
    locked.setFeatureUnlockLink(std::string("file:///etc/passwd"));
    EXPECT_EQ(locked.go(device.connection), "");
    locked.setFeatureUnlockLink(std::string("%@/features.html"));
    EXPECT_EQ(locked.go(device.connection), base + "/features.html");
    // The link set just before is still valid; without a connection there is no base address to
    // build the page from, so the result is empty.
    EXPECT_EQ(locked.go(nullptr), "");
    // Four calls leave two entries: the refused link and the null connection never reach the
    // opener.
    EXPECT_EQ(opened, (std::vector<std::string>{base + "/set_config_password.html?tab=System&menu=Passwd",
                                                base + "/features.html"}));
    WZTSetLockedFeatureURLOpener(nullptr);
}

}  // namespace
