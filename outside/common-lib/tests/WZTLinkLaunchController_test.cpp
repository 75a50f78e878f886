// The pages the link launcher opens through the desktop's handler, here a stub browser of
// the test's own.
#include "common-lib/WZTLinkLaunchController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "common-lib/WZTConstants.h"
#include "support/TestSupport.h"

namespace {

// The desktop's handler: xdg-open finds no handler in the private XDG folders and runs
// $BROWSER, a stub that notes the address.
class LinkLauncher : public ::testing::Test {
protected:
    // The members declared below are constructed before this body runs, so the folder exists and
    // the environment is already set. The stub appends one address to a line, which keeps the
    // openings in order.
    LinkLauncher() {
        testsupport::writeFile(dir / "bin/orvane-test-browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$ORVANE_TEST_OPENED\"\n");
        // The stub is run as a program, so it needs the execute bits.
        std::filesystem::permissions(dir / "bin/orvane-test-browser", std::filesystem::perms(0755));
        std::filesystem::create_directories(dir / "empty");
    }
    // The address may arrive after the launch call has returned, as the stub is a process of its
    // own. The file is therefore read every 50 ms for up to 10 seconds. The result is returned
    // once n lines are there, or with fewer at the deadline, so callers have to check it.
    std::vector<std::string> opened(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round reads the file from its start, so lines of the round before must go or
            // they would count twice.
            lines.clear();
            std::istringstream in(testsupport::readFile(dir / "opened"));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    // The serial number holds an ampersand and a blank so that the expected addresses show the
    // escaping: "A&B C" becomes A%26B%20C.
    struct Connection final : WZTPrinterConnectionProtocol {
        std::string modelName() const override { return "QX90"; }
        std::string printerName() const override { return "Desk"; }
        std::string serialNumber() const override { return "A&B C"; }
        int connectionType() const override { return kWZTConnectionTypeNetwork; }
    };
    testsupport::TempDir dir;
    // The stub's folder comes first, and the system folders stay in the path because xdg-open and
    // the shell are found there.
    testsupport::EnvGuard path{"PATH", dir / "bin" + ":/usr/bin:/bin"};
    testsupport::EnvGuard browser{"BROWSER", "orvane-test-browser"};
    testsupport::EnvGuard opened_{"ORVANE_TEST_OPENED", dir / "opened"};
    testsupport::EnvGuard configHome{"XDG_CONFIG_HOME", dir / "empty"};
    testsupport::EnvGuard dataHome{"XDG_DATA_HOME", dir / "empty"};
    testsupport::EnvGuard dataDirs{"XDG_DATA_DIRS", dir / "empty"};
    testsupport::EnvGuard configDirs{"XDG_CONFIG_DIRS", dir / "empty"};
    // Without a desktop name, session or display, xdg-open has no desktop's own opener to turn to
    // and falls back on $BROWSER.
    testsupport::EnvGuard desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    testsupport::EnvGuard session{"DESKTOP_SESSION", std::nullopt};
    testsupport::EnvGuard display{"DISPLAY", std::nullopt};
    testsupport::EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
    testsupport::EnvGuard bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(LinkLauncher, OpensThePagesOfTheDeviceAndOfTheLibrary) {
    WZTLinkLaunchController links;
    Connection connection;
    ASSERT_TRUE(links.launchQzSupportWithPrinterConnection(&connection));
    // Each launch is waited for before the next. Otherwise two stub processes could write in
    // either order and the final list would vary.
    ASSERT_EQ(opened(1).size(), 1u);
    ASSERT_TRUE(links.launchBrevoSuppliesWithPrinterConnection(&connection));
    ASSERT_TRUE(opened(2).size() == 2);
    // Without a connection there is no model or serial number to send, so the supplies call opens
    // the subscription page, and the support call below the general page of the model.
    ASSERT_TRUE(links.launchBrevoSuppliesWithPrinterConnection(nullptr));
    ASSERT_TRUE(opened(3).size() == 3);
    ASSERT_TRUE(links.showQX90Guide());
    ASSERT_TRUE(opened(4).size() == 4);
    ASSERT_TRUE(links.launchQzSupportWithPrinterConnection(nullptr));
    EXPECT_EQ(opened(5), (std::vector<std::string>{
                             "https://support.orvane.com/QX90?serial=A%26B%20C",
                             "https://www.orvane.com/supplies/order?model=QX90&serial=A%26B%20C",
                             "https://www.orvane.com/supplies/subscription",
                             "https://support.orvane.com/qx90/guide",
                             "https://support.orvane.com/qx90",
                         }));
}

TEST_F(LinkLauncher, OnlyWebAddressesAreOpened) {
    // Besides other schemes, the list has empty text, https without a host and http with a single
    // slash, so a web scheme alone is not enough.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "qx90utility://launch?uri=x", "ftp://a.example/",
                                "", "https://", "http:/a.example"})
        EXPECT_FALSE(WZTLinkLaunchController::openWebPage(address)) << address;
    EXPECT_TRUE(WZTLinkLaunchController::openWebPage("HTTP://a.example/x"));
    // The scheme is accepted in capitals and the address is passed on as written. It is the only
    // line in the file, so no refused address got there before it.
    EXPECT_EQ(opened(1), std::vector<std::string>{"HTTP://a.example/x"});
}

}  // namespace
