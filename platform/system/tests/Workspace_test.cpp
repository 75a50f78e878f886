// Opening URLs and launching applications: launch requests that start their program through
// the session bus, xdg-open with the URL as one argument, desktop entries and their Exec lines.
// labels: dbus
#include "platform/system/Workspace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "TestBus.h"

using namespace platform;
using namespace platform::system;
namespace fs = std::filesystem;

namespace {

// Workspace is tested from the outside: each test puts desktop entries, service files or a script
// into a temporary folder, makes a request and looks at what the launched program left behind.
// Environment variables lead the bus and the lookups to that folder, so they are set before the
// bus daemon starts and inherits them. Launched programs run on their own, so most results are
// polled for with within20s. slurp returns an empty string for a file not written yet, which makes
// it usable in such a poll.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks pred about every 20 ms. The final call after the loop decides the result, so a success
// right at the deadline still counts. pred runs repeatedly and should only look, not change
// anything.
template <class Pred>
bool within20s(Pred pred) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Gives each test its own data folder and, where the test starts one, its own session bus.
class WorkspaceTest : public testing::Test {
protected:
    void SetUp() override {
        // The blank in the folder name carries over into every path below it, so quoting is
        // exercised in service files and scripts.
        std::string templ = testing::TempDir() + "workspace XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_ + "/dirs").c_str(), 1);
        fs::create_directories(root_ + "/data/applications");
        // Under XDG_DATA_HOME, this is where a session bus daemon looks for activation files.
        fs::create_directories(root_ + "/data/dbus-1/services");
        log_ = root_ + "/launch.log";
    }
    void TearDown() override {
        // The bus goes first, because the daemon still uses files in this folder.
        bus_.reset();
        // With an error code, remove_all reports a failure here instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A session bus that starts the fake program named name on demand.
    void startBusWithService(const std::string& name) {
        // The file is written before the daemon starts, so it is there at the first scan. The
        // template and log paths are quoted because Exec is split at blanks.
        std::ofstream(root_ + "/data/dbus-1/services/" + name + ".service")
            << "[D-BUS Service]\nName=" << name << "\nExec=/usr/bin/env FAKE_LAUNCH_TARGET_NAME=" << name
            << " /usr/bin/python3 -m dbusmock --template \"" << TEST_DATA_DIR << "/fake_launch_target.py\" -l \""
            << log_ << "\"\n";
        bus_ = std::make_unique<testbus::PrivateBus>();
        ASSERT_TRUE(bus_->ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }

    std::string root_;
    // Written by the fake program that the bus starts, not by the test.
    std::string log_;
    // Null until a test starts a bus; destroying it stops the daemon.
    std::unique_ptr<testbus::PrivateBus> bus_;
};

}  // namespace

#ifdef IPC_TEST_PEER
// Each suite scheme reaches its program's launch-request server at "/com/orvane/Application":
// the bus starts the program for the first URL, the running program takes the second.
TEST_F(WorkspaceTest, SuiteURLsReachTheirProgramsLaunchRequestServer) {
    struct Case {
        std::string scheme;
        std::string spelled;  // the scheme as a URL may spell it
        std::string program;
    };
    const std::vector<Case> cases{{"vyevent", "VyEvent", std::string(kAlertsProgram)},
                                  {"qx90utility", "QX90Utility", std::string(kUtilityProgram)}};
    // All service files are in place before the one bus that serves both cases starts.
    for (const auto& c : cases) {
        ASSERT_EQ(Workspace::busNameForScheme(c.scheme), c.program);
        std::ofstream(root_ + "/data/dbus-1/services/" + c.program + ".service")
            << "[D-BUS Service]\nName=" << c.program << "\nExec=\"" << IPC_TEST_PEER << "\" launch " << c.program
            << " \"" << root_ << "/" << c.scheme << ".log\" 2\n";
    }
    bus_ = std::make_unique<testbus::PrivateBus>();
    ASSERT_TRUE(bus_->ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        const std::string log = root_ + "/" + c.scheme + ".log";
        const std::string first = c.scheme + "://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=42";
        // Upper-case schemes are the same scheme.
        const std::string second = c.spelled + "://localhost/x?uri=usb%3A%2F%2FOrvane%2FQX90";
        Error error;
        ASSERT_TRUE(Workspace::openURL(first, &error)) << error.localizedDescription();
        // The second URL is sent only after the first is logged, which fixes their order in the
        // log. The line end in the search makes sure the whole URL has been written.
        ASSERT_TRUE(within20s([&] { return slurp(log).find("url " + first + "\n") != std::string::npos; })) << slurp(log);
        ASSERT_TRUE(Workspace::openURL(second, &error)) << error.localizedDescription();
        // The exact comparison below needs the finished log, so it waits for the program's last
        // entry.
        ASSERT_TRUE(within20s([&] { return slurp(log).find("stopped") != std::string::npos; })) << slurp(log);
        const std::string got = slurp(log);
        // One program instance took both: the URL that started it while starting, then the other.
        EXPECT_EQ(got, "url " + first + "\nstarted\nurl " + second + "\nstopped\n");
    }
}

TEST_F(WorkspaceTest, SuiteURLWithoutItsProgramFailsWithTheReason) {
    // This bus starts with no activation file written for the program, so the request has nobody
    // to go to.
    bus_ = std::make_unique<testbus::PrivateBus>();
    ASSERT_TRUE(bus_->ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    Error error;
    EXPECT_FALSE(Workspace::openURL("qx90utility://localhost/?uri=x", &error));
    // The error has to name the program, so that a user can tell what is missing.
    EXPECT_NE(error.localizedDescription().find(std::string(kUtilityProgram)), std::string::npos)
        << error.localizedDescription();
}
#endif

TEST_F(WorkspaceTest, OtherURLsGoToXdgOpenAsOneArgument) {
    const std::string out = root_ + "/browser got";
    // xdg-open splits $BROWSER at blanks, so the script lives in a folder without any.
    std::string plain = testing::TempDir() + "browser-XXXXXX";
    ASSERT_NE(::mkdtemp(plain.data()), nullptr);
    const std::string browser = plain + "/browser";
    // The script ends each argument with a bar, so two arguments would show up as two bars. The
    // output path contains a blank and is quoted.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << out << "\"\n";
    fs::permissions(browser, fs::perms::owner_all);
    ::setenv("BROWSER", browser.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DISPLAY");
    // A shell would split this URL at the blank and the semicolon, and would run the part in $().
    // It has to arrive unchanged, percent-encoding included.
    const std::string url = "https://example.invalid/a b?q=1;touch $(id)&x='y'";
    ASSERT_TRUE(Workspace::openURL(url));
    ASSERT_TRUE(within20s([&] { return !slurp(out).empty(); }));
    EXPECT_EQ(slurp(out), url + "|");
    fs::remove_all(plain);

    Error error;
    for (const char* bad : {"", "--help", "no scheme", "1http://x", ":x"}) {
        EXPECT_FALSE(Workspace::openURL(bad, &error)) << bad;
    }
}

TEST_F(WorkspaceTest, DesktopEntriesRunTheirExecWithTheDocuments) {
    // One name has a blank, the other a semicolon. If the first were split, touch would create
    // "one.txt" elsewhere and the wait for the full name would fail.
    const std::string a = root_ + "/label one.txt", b = root_ + "/label;two.txt";
    // %F stands for the list of files, each passed as an argument of its own.
    std::ofstream(root_ + "/data/applications/com.orvane.test.Touch.desktop")
        << "[Desktop Entry]\nType=Application\nName=Touch\nExec=/usr/bin/touch %F\n";
    Error error;
    ASSERT_TRUE(Workspace::launchApplication("com.orvane.test.Touch.desktop", {a, b}, &error))
        << error.localizedDescription();
    EXPECT_TRUE(within20s([&] { return fs::exists(a) && fs::exists(b); }));

    // An absolute path runs the program directly, without a desktop entry.
    const std::string c = root_ + "/direct";
    ASSERT_TRUE(Workspace::launchApplication("/usr/bin/touch", {c}));
    EXPECT_TRUE(within20s([&] { return fs::exists(c); }));

    EXPECT_FALSE(Workspace::launchApplication("missing.desktop", {}, &error));
    // A bare command name is refused, even though touch exists: only an entry or a path will do.
    EXPECT_FALSE(Workspace::launchApplication("touch", {}, &error));
    // A name that leads out of the applications folder gives an empty path.
    EXPECT_EQ(Workspace::desktopEntryPath("../x.desktop"), "");
}

TEST_F(WorkspaceTest, DBusActivatableEntriesAreAskedOverTheBus) {
    const std::string name = "com.orvane.test.Utility";
    startBusWithService(name);
    // Exec is /bin/false, which writes no log. Whatever the log holds must therefore have come
    // over the bus.
    std::ofstream(root_ + "/data/applications/" + name + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=Utility\nExec=/bin/false\nDBusActivatable=true\n";
    Error error;
    ASSERT_TRUE(Workspace::launchApplication(name + ".desktop", {"/tmp/a b.label"}, &error))
        << error.localizedDescription();
    // Without documents the call is Activate; with documents it is Open.
    ASSERT_TRUE(Workspace::launchApplication(name + ".desktop", {}, &error)) << error.localizedDescription();
    // The log is read without polling, so the test counts on both calls being logged by the time
    // launchApplication returns.
    const std::string log = slurp(log_);
    // The path arrives as a file URI, with the blank in "a b.label" encoded as %20.
    EXPECT_NE(log.find("Open [\"file:///tmp/a%20b.label\"]"), std::string::npos) << log;
    EXPECT_NE(log.find("Activate"), std::string::npos) << log;
    // Dots become slashes. A hyphen is not allowed in a D-Bus object path, so "my-app" becomes
    // "my_app".
    EXPECT_EQ(Workspace::objectPathForBusName("com.orvane.my-app"), "/com/orvane/my_app");
}
