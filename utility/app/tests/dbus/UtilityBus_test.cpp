// The utility's launch requests on a real session bus: gdbus calls, a second process that
// forwards, and a request that arrives while the program is being activated.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../UtilityTestSupport.h"
#include "BusTesting.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Paths.h"
#include "utility/app/WZTApplicationController.h"

using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;
using utility_test::StandInWindow;
using utility_test::TemporaryHome;

namespace {

constexpr const char* kName = "com.orvane.print.QX90.utility";

// Each argument stays an element of its own, so blanks and quotes in it need no shell escaping.
// With no arguments, as for Reopen, the command ends at the method name.
std::vector<std::string> gdbusCall(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", kName, "--object-path",
                                     "/com/orvane/Application", "--method", "com.orvane.Application." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

class UtilityBusTest : public ::testing::Test {
protected:
    void SetUp() override { utility_test::qtApplication(); }

    // The activated flag goes into the environment before the controller is made from it.
    // finishLaunching() has returned by the time the caller gets the controller, and the
    // activation test relies on that.
    std::unique_ptr<WZTApplicationController> start(bool activated = false) {
        WZTApplicationController::Environment env;
        env.activatedByBus = activated;
        env.bundleContents = (home_.path() / "QX90 Utility/Contents").string();
        env.freeSpace = [] { return std::optional<std::uint64_t>(1ULL << 40); };
        env.activateAgent = [] {};
        env.wake = [](const std::string&, const std::string&) { return true; };
        env.alert = [](const std::string&, const std::string&, const std::string&) {};
        env.systemVersion = [] { return std::pair<long, long>{12, 4}; };
        env.plugInsFolder = (home_.path() / "PlugIns").string();
        // Written before the controller is constructed, so the bundle is in place whenever the
        // folder is looked at.
        TemporaryHome::write(home_.path() / "PlugIns/QXNetwork.bundle/Contents/Info.plist",
                             "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>t.n</string><key>DMPlugInProtocol2ImplementorMap</key><dict><key>IDMDevice"
                             "</key><string>D</string><key>IDMServiceDiscovery</key><string>S</string></dict>"
                             "</dict></plist>\n");
        env.listener.isURISupported = [](std::string_view uri) { return uri.rfind("socket://", 0) == 0; };
        env.listener.queues.queueIDsForSystemURI = [](std::string_view) { return std::vector<std::string>{}; };
        env.listener.queues.systemURIWithQueueID = [](std::string_view) { return std::string(); };
        env.listener.queues.printerNameWithQueueID = [](std::string_view) { return std::string(); };
        // Keeps a borrowed pointer for the test's checks, taken before ownership moves to the
        // caller.
        env.windowFactory = [this] {
            auto w = std::make_unique<StandInWindow>();
            window_ = w.get();
            return std::unique_ptr<WZTWindowControllerProtocol>(std::move(w));
        };
        auto c = std::make_unique<WZTApplicationController>(utility_test::qtApplication(), std::move(env));
        c->finishLaunching();
        return c;
    }

    // Runs argv while the main loop serves the requests (until done, or for a second when
    // nothing is to happen); answers its exit status.
    int run(const std::vector<std::string>& argv, const std::function<bool()>& done) {
        // The child is started without waiting for it: gdbus stays until its call is answered, and
        // the answer has to come from the loop run below.
        PeerProcess p = PeerProcess::start(argv);
        // An empty function, which is what nullptr becomes, tests false and selects the fixed
        // one-second run.
        if (done) {
            EXPECT_TRUE(runMainLoopUntil(done, 20.0));
        } else {
            runMainLoopUntil([] { return false; }, 1.0);
        }
        // The effect can show before the reply has left, so the loop runs a little longer before
        // the wait.
        runMainLoopUntil([] { return false; }, 0.2);
        int status = p.wait(20.0).value_or(-1);
        // After a failure the child's output is added line by line to the report, ending at the
        // first read that yields no line. ADD_FAILURE does not stop the test.
        if (status != 0)
            while (auto line = p.readLine(1.0)) ADD_FAILURE() << *line;
        return status;
    }

    TemporaryHome home_;
    StandInWindow* window_ = nullptr;
};

TEST_F(UtilityBusTest, BusRequestsReachTheLaunchCall) {
    auto c = start();
    ASSERT_TRUE(c->listener()->isListening());
    ASSERT_NE(window_, nullptr);
    // Makes conditions for run(). n is copied into the inner lambda, which outlives the call that
    // made it. The number is a running total, so the second request waits for count(2).
    auto count = [this](std::size_t n) { return [this, n] { return window_->selections.size() >= n; }; };

    EXPECT_EQ(run(gdbusCall("OpenURL", {"qx90utility://launch?uri=socket%3A%2F%2F10.0.0.7&action=Message%20Center"}),
                  count(1)),
              0);
    ASSERT_EQ(window_->selections.size(), 1u);
    EXPECT_EQ(window_->selections[0].uri, "socket://10.0.0.7");
    EXPECT_EQ(window_->selections[0].options.find("Action")->stringOr(), "Message Center");

    // The argument is GVariant text: a dictionary from strings to variants, with angle brackets
    // around each variant. The 'odoc' value ends up under the same "Action" option as the URL's
    // action parameter.
    EXPECT_EQ(run(gdbusCall("Open", {"{'pURI': <'socket://10.0.0.8'>, 'odoc': <'PrintQuality'>, "
                                     "'AKWP': <['a', 'b']>}"}),
                  count(2)),
              0);
    ASSERT_EQ(window_->selections.size(), 2u);
    EXPECT_EQ(window_->selections[1].uri, "socket://10.0.0.8");
    EXPECT_EQ(window_->selections[1].options.find("Action")->stringOr(), "PrintQuality");

    // A refused URI launches nothing; a reopen brings the window forward.
    int before = window_->activations;
    // With no condition to wait for, run() serves the bus for its full second, so a late launch
    // would show in the count.
    EXPECT_EQ(run(gdbusCall("Open", {"{'pURI': <'file:///etc/passwd'>}"}), nullptr), 0);
    EXPECT_EQ(window_->selections.size(), 2u);
    // Compared with the count taken beforehand, because the earlier requests may have activated
    // the window too.
    EXPECT_EQ(run(gdbusCall("Reopen", {}), [this, before] { return window_->activations > before; }), 0);
}

TEST_F(UtilityBusTest, ASecondProcessForwardsAndExits) {
    auto c = start();
    auto count = [this](std::size_t n) { return [this, n] { return window_->selections.size() >= n; }; };
    // The nested URI is left unencoded here, and its colon and slashes must still come through
    // unchanged.
    EXPECT_EQ(run({UTILITY_PROGRAM, "--url", "qx90utility://launch?uri=socket://10.0.0.9"}, count(1)), 0);
    ASSERT_EQ(window_->selections.size(), 1u);
    EXPECT_EQ(window_->selections[0].uri, "socket://10.0.0.9");

    // The event store file gives "Message Center"; any other file gives nothing.
    window_->list->recent = WZTDeviceInfo::deviceInfoWithURI("socket://10.0.0.10");
    std::string store = platform::paths::usersShared() + "/Orvane/Orvane Event Store/" + std::string(kQzEventStoreFile);
    // The file is empty, so the action below can come only from its path.
    TemporaryHome::write(store, "");
    EXPECT_EQ(run({UTILITY_PROGRAM, store}, count(2)), 0);
    ASSERT_EQ(window_->selections.size(), 2u);
    EXPECT_EQ(window_->selections[1].options.find("Action")->stringOr(), "Message Center");
    TemporaryHome::write(home_.path() / "label one.pdf", "");
    EXPECT_EQ(run({UTILITY_PROGRAM, (home_.path() / "label one.pdf").string()}, nullptr), 0);
    EXPECT_EQ(window_->selections.size(), 2u);
}

TEST_F(UtilityBusTest, AnActivatedStartHandlesItsRequestBeforeAnyRestoreTimer) {
    // The bus "activates" a program that never takes the name; the request waits at the bus
    // until this process takes it.
    std::string file = platform::ipc_testing::serviceDir() + "/" + kName + ".service";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the bus is told to reload.
    std::ofstream(file) << "[D-BUS Service]\nName=" << kName << "\nExec=/bin/sleep 60\n";
    platform::ipc_testing::reloadBusConfig();
    PeerProcess call = PeerProcess::start(gdbusCall("OpenURL", {"qx90utility://launch?uri=socket://10.0.0.11"}));
    ::usleep(300 * 1000);
    auto c = start(true);
    ASSERT_NE(window_, nullptr);
    // The main loop has not been run by the test since start(), so the waiting request must have
    // been handled within start() itself.
    ASSERT_EQ(window_->selections.size(), 1u);
    EXPECT_EQ(window_->selections[0].uri, "socket://10.0.0.11");
    EXPECT_FALSE(c->hasLaunchTimer());
    // Serves the bus a little longer so that the reply can reach gdbus, whose exit is checked
    // next.
    runMainLoopUntil([] { return false; }, 0.2);
    EXPECT_EQ(call.wait(20.0).value_or(-1), 0);
    // Takes the service entry away and reloads, so that a later call to an unowned name does not
    // start the sleeping program.
    std::remove(file.c_str());
    platform::ipc_testing::reloadBusConfig();
}

}  // namespace
