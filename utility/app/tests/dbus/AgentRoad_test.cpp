// The agent's road into the utility on a real session bus: the build installed into a prefix
// with a blank in its path, the agent's Toolbox handler running the installed launcher it
// finds by default, and the utility's listener handing the device URI to its launch call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../UtilityTestSupport.h"
#include "BusTesting.h"
#include "agent/actions/DMActionEventHandler.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "utility/app/WZTApplicationController.h"

using platform::Dictionary;
using platform::ipc_testing::runMainLoopUntil;
using utility_test::StandInWindow;
using utility_test::TemporaryHome;
namespace fs = std::filesystem;

namespace {

class RoadDevice : public QzDevice {
public:
    explicit RoadDevice(std::string uri) : uri_(std::move(uri)) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return nullptr; }
    void refreshADMServiceInfoIfNotReachable() override {}
    std::optional<std::string> deviceURI() override { return uri_; }
    std::optional<std::string> deviceName() override { return "QX90 front desk"; }
    std::optional<std::string> modelName() override { return "QX90"; }
    std::optional<std::string> vendorName() override { return "Orvane"; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return kQzConnectivityIP; }
    std::optional<std::string> serialNumber() override { return "SN0001"; }
    std::optional<std::string> deviceIPAddress() override { return "10.0.0.21"; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return "10.0.0.21"; }
    std::optional<std::string> userFriendlyName() override { return "QX90"; }
    bool resolveQzDevice() override { return true; }
    std::optional<platform::Dictionary> connectionParameters() override { return std::nullopt; }
    std::optional<std::string> connectionType() override { return "Rendezvous"; }

private:
    std::string uri_;
};

// Gives an empty string for a file that cannot be opened, since the iterator is then at its end
// from the start; a failure message can use it without a check.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AgentRoadTest : public ::testing::Test {
protected:
    // A failed ASSERT in here skips the test body, but TearDown() still runs.
    void SetUp() override {
        utility_test::qtApplication();
        // Both new path components hold a blank, so a step that passes the path on unquoted would
        // split it.
        prefix_ = (home_.path() / "installed tree" / "opt orvane").string();
        const std::string log = (home_.path() / "install.log").string();
        platform::process::SpawnOptions options;
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.stdoutFd = options.stderrFd = fd;
        auto pid = platform::process::spawn(CMAKE_COMMAND,
                                            {CMAKE_COMMAND, "--install", ORVANE_BINARY_DIR, "--prefix", prefix_},
                                            options);
        ::close(fd);
        ASSERT_TRUE(pid);
        // The install has to be finished before a test looks for the launcher. A missing exit
        // status becomes -1 and fails like a non-zero one; the log is read only on failure.
        ASSERT_EQ(platform::process::wait(*pid).value_or(-1), 0) << slurp(log);
        // The agent's code now belongs to the installed tree, as the installed agent's would.
        ::setenv("ORVANE_PREFIX", prefix_.c_str(), 1);
    }
    // The variable belongs to the whole process, so without this a later test would start with
    // this test's prefix. Unsetting it is harmless when SetUp() stopped before setting it.
    void TearDown() override { ::unsetenv("ORVANE_PREFIX"); }

    // The window factory captures this, so the controller must not outlive the fixture; the test
    // keeps it in a local, which goes first.
    std::unique_ptr<WZTApplicationController> start() {
        WZTApplicationController::Environment env;
        env.bundleContents = prefix_ + "/" + ORVANE_LIBEXEC_DIR + "/QX90 Utility/Contents";
        // The ULL suffix matters: 1 << 40 does not fit a 32-bit int, while 1ULL << 40 is
        // 1,099,511,627,776.
        env.freeSpace = [] { return std::optional<std::uint64_t>(1ULL << 40); };
        env.activateAgent = [] {};
        env.wake = [](const std::string&, const std::string&) { return true; };
        env.alert = [](const std::string&, const std::string&, const std::string&) {};
        env.systemVersion = [] { return std::pair<long, long>{12, 4}; };
        env.plugInsFolder = (home_.path() / "PlugIns").string();
        TemporaryHome::write(home_.path() / "PlugIns/QXNetwork.bundle/Contents/Info.plist",
                             "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>t.n</string><key>DMPlugInProtocol2ImplementorMap</key><dict><key>IDMDevice"
                             "</key><string>D</string><key>IDMServiceDiscovery</key><string>S</string></dict>"
                             "</dict></plist>\n");
        env.listener.isURISupported = [](std::string_view uri) { return uri.rfind("socket://", 0) == 0; };
        env.listener.queues.queueIDsForSystemURI = [](std::string_view) { return std::vector<std::string>{}; };
        env.listener.queues.systemURIWithQueueID = [](std::string_view) { return std::string(); };
        env.listener.queues.printerNameWithQueueID = [](std::string_view) { return std::string(); };
        // The raw pointer is taken before the move, because w is null afterwards. The caller owns
        // the window and window_ only borrows it.
        env.windowFactory = [this] {
            auto w = std::make_unique<StandInWindow>();
            window_ = w.get();
            return std::unique_ptr<WZTWindowControllerProtocol>(std::move(w));
        };
        auto c = std::make_unique<WZTApplicationController>(utility_test::qtApplication(), std::move(env));
        c->finishLaunching();
        return c;
    }

    // Runs the Toolbox button's handler for URI on a thread of its own (it waits for the
    // launcher) while the main loop serves the utility's bus name; answers the launcher's status.
    std::optional<int> pressToolbox(const std::string& uri, std::size_t selections) {
        DMRegisterActionEventHandlerClasses();
        auto h = platform::ClassRegistry::shared().make<DMToolBoxEventHandler>("DMToolBoxEventHandler",
                                                                              kDMActionEventHandlerInterface);
        EXPECT_TRUE(h);
        // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
        // returned, so the null case needs its own return.
        if (!h) return std::nullopt;
        EXPECT_TRUE(h->initWithDevice(std::make_shared<RoadDevice>(uri), "com.orvane.event.frontpanel",
                                      Dictionary{{"kDMDeviceEventNameKey", "Toolbox"}}, Dictionary{}));
        // Written by the agent thread and polled by the main one, hence atomic.
        std::atomic<bool> finished{false};
        std::thread agent([&] {
            h->handleEvent();
            finished = true;
        });
        // The handler's return and the recorded selection can come in either order, so both are
        // awaited. The selections number is a total since start(), not a count for this press: a
        // second call with 1 is already satisfied and waits for the handler alone.
        EXPECT_TRUE(runMainLoopUntil([&] { return finished && window_->selections.size() >= selections; }, 30.0));
        // The thread uses locals by reference, so it must end before this function does, even
        // after a timeout. Joining also orders its writes before the status is read.
        agent.join();
        return h->lastLauncherStatus();
    }

    TemporaryHome home_;
    std::string prefix_;
    // Null until the window factory has run; a test that never calls start() must not touch it.
    StandInWindow* window_ = nullptr;
};

TEST_F(AgentRoadTest, TheToolboxButtonReachesTheLaunchCallThroughTheInstalledLauncher) {
    // The agent's default launcher is the installed one.
    const std::string launcher = DMDefaultUtilityLauncher();
    EXPECT_EQ(launcher, prefix_ + "/" + ORVANE_LIBEXEC_DIR + "/qx90-utility-launcher");
    ASSERT_TRUE(fs::exists(launcher)) << launcher;

    auto c = start();
    ASSERT_TRUE(c->listener()->isListening());
    // pressToolbox() dereferences window_ in its wait, so a null must stop the test here.
    ASSERT_NE(window_, nullptr);

    // 'pURI' arrives as the device the launch call brings up, exactly as the agent had it.
    const std::string uri = "socket://10.0.0.21:9100/?name=front%20desk&x=$(id);y";
    EXPECT_EQ(pressToolbox(uri, 1), 0);
    ASSERT_EQ(window_->selections.size(), 1u);
    // The whole string is compared because its parts are easily altered on the way: a shell would
    // cut it at & and ; and run $(id), and one decoding too many would turn %20 into a blank.
    EXPECT_EQ(window_->selections[0].uri, uri);

    // A URI the utility refuses is handed over (status 0) but launches nothing.
    EXPECT_EQ(pressToolbox("file:///etc/passwd", 1), 0);
    // The condition is never true, so the loop serves the bus for the full 0.3 seconds and a late
    // launch would still be counted below.
    runMainLoopUntil([] { return false; }, 0.3);
    EXPECT_EQ(window_->selections.size(), 1u);
}

TEST_F(AgentRoadTest, WithoutTheUtilityOnTheBusTheLauncherReportsFailure) {
    DMRegisterActionEventHandlerClasses();
    auto h = platform::ClassRegistry::shared().make<DMToolBoxEventHandler>("DMToolBoxEventHandler",
                                                                          kDMActionEventHandlerInterface);
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->initWithDevice(std::make_shared<RoadDevice>("socket://10.0.0.22"), "com.orvane.event.frontpanel",
                                  Dictionary{{"kDMDeviceEventNameKey", "Toolbox"}}, Dictionary{}));
    // Called directly on the test's thread: no controller was started, so there is no main loop to
    // keep serving meanwhile.
    h->handleEvent();
    // Status 1 means the request was not delivered, unlike a refused URI, which is delivered and
    // gives 0.
    EXPECT_EQ(h->lastLauncherStatus(), 1);
}

}  // namespace
