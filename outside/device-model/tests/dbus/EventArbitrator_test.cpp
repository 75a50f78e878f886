// labels: dbus
// The event arbitrator on a private session bus: a stopped program is activated and gets its
// "vyevent" URL with every parameter percent-encoded; actions outside the table are refused.
#include "device-model/ADMEventArbitrator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "BusTesting.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/DMConstants.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

using platform::ipc_testing::runMainLoopUntil;

namespace {

// A test event (the agent's DeviceEvent plays this part).
struct TestEvent : IDMDeviceEvent {
    std::string name_, action_;
    std::optional<platform::Dictionary> parameters_;
    TestEvent(std::string n, std::string a, std::optional<platform::Dictionary> p)
        : name_(std::move(n)), action_(std::move(a)), parameters_(std::move(p)) {}
    std::string name() const override { return name_; }
    std::string actionID() const override { return action_; }
    std::optional<platform::Dictionary> actionParameters() const override { return parameters_; }
    platform::Dictionary properties() const override { return {{std::string(kDMDeviceEventNameKey), name_}}; }
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so the tests can
// poll for a log the stub has not created yet.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

class EventArbitratorTest : public ::testing::Test {
protected:
    // Order matters: the table and the service file must both be in place before the bus
    // configuration is reloaded, and each test starts without a log from an earlier one.
    void SetUp() override {
        // The installed table, with its alerts program replaced by an activatable test stub.
        auto table = platform::PropertyList::readFile(ORVANE_SOURCE_DIR "/data/device-model/actions.plist");
        ASSERT_TRUE(table && table->dictionary());
        platform::Dictionary t = *table->dictionary();
        ASSERT_TRUE(t.contains(kPopup));
        // Replaces the whole entry, so Program is its only key; the other actions of the installed
        // table stay as they are.
        t.set(kPopup, platform::Dictionary{{"Program", kStub}});
        const std::string dir = platform::ipc_testing::serviceDir();
        tablePath_ = dir + "/actions.plist";
        ASSERT_TRUE(platform::PropertyList::writeFile(tablePath_, platform::Value(t), platform::PropertyList::Format::XML));
        log_ = dir + "/" + kStub + ".log";
        // Lines left by an earlier test would otherwise satisfy the wait for delivery or fail the
        // check that nothing was logged.
        std::filesystem::remove(log_);
        std::ofstream f(dir + "/" + kStub + ".service");
        f << "[D-BUS Service]\nName=" << kStub << "\nExec=\"" << platform::ipc_testing::peerProgram() << "\" launch " << kStub
          << " \"" << log_ << "\" 1\n";
        f.close();
        // The bus has to read the new service file before it can start the stub by name.
        platform::ipc_testing::reloadBusConfig();
        record_ = ADMServiceInfo::serviceInfoWithSpec({{"URI", "socket://127.0.0.1:9100"}, {"connectionType", "IP"}});
        ASSERT_TRUE(record_);
    }
    static constexpr const char* kPopup = "com.orvane.devicemonitor.action.alert.popup";
    static constexpr const char* kStub = "com.orvane.test.ArbitratorAlerts";
    std::string tablePath_, log_;
    std::shared_ptr<ADMServiceInfo> record_;
};

TEST_F(EventArbitratorTest, StoppedProgramIsActivatedWithTheEncodedURL) {
    auto arbitrator = ADMEventArbitrator::arbitratorWithServiceInfo(record_, tablePath_);
    ASSERT_TRUE(arbitrator);
    // The event-id value holds the URL's own delimiters. Unencoded, its "&force=1" would read as a
    // second force parameter and its "#" would start a fragment.
    auto event = std::make_shared<TestEvent>("com.orvane.printer.state.ink", kPopup,
                                             platform::Dictionary{{"event-id", "42&force=1 /x?#%"}, {"force", false}});
    bool done = false, delivered = false;
    platform::Error error;
    // A true result only means the action was accepted; the outcome comes later through the
    // callback, which needs the main loop to run.
    ASSERT_TRUE(arbitrator->executeActionForEvent(
        event, [&](bool ok, const platform::Error&) { done = true, delivered = ok; }, &error))
        << error.localizedDescription();
    ASSERT_TRUE(runMainLoopUntil([&] { return done; }, 30));
    EXPECT_TRUE(delivered);
    // The stub is a separate process writing its own log, so its first line is awaited separately
    // from the callback.
    ASSERT_TRUE(runMainLoopUntil([&] { return !readLines(log_).empty(); }, 30));
    // In event-id, & becomes %26, = %3D, the space %20, / %2F, ? %3F, # %23 and % %25; the boolean
    // false is written as the word false.
    EXPECT_EQ(readLines(log_).front(),
              "url vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=42%26force%3D1%20%2Fx%3F%23%25&force=false");
}

TEST_F(EventArbitratorTest, ActionsOutsideTheTableAreRefusedAtOnce) {
    auto arbitrator = ADMEventArbitrator::arbitratorWithServiceInfo(record_, tablePath_);
    ASSERT_TRUE(arbitrator);
    const struct {
        const char* what;
        std::string action;
        std::optional<platform::Dictionary> parameters;
        long long code;
    } cases[] = {
        {"unknown action", "com.orvane.devicemonitor.action.run.anything", std::nullopt, kDMErrorUnknownAction},
        {"no action", "", std::nullopt, kDMErrorUnknownAction},
        {"a parameter that is not text", kPopup, platform::Dictionary{{"event-id", platform::Array{}}}, kDMErrorBadArgument},
    };
    for (const auto& c : cases) {
        platform::Error error;
        // No callback is passed: the refusal must show in the return value and the error code
        // before the call returns.
        EXPECT_FALSE(arbitrator->executeActionForEvent(std::make_shared<TestEvent>("e", c.action, c.parameters), nullptr, &error))
            << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
    }
    EXPECT_TRUE(readLines(log_).empty());
}

}  // namespace
