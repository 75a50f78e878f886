// Configuration and HTTP access against an in-process simulated QX90.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FreePort.h"
#include "SimulatedDevice.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMHTTPAccess.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"
#include "device-model/XDMDocument.h"

using devicetest::SimulatedDevice;

namespace {

// Drives device configuration, adapter listing and HTTP requests against a simulated device that
// each test creates for itself. Results are checked from both ends: by what the calls return, and
// by the device's action log, which shows what reached it. Fatal assertions guard pointers and
// sizes that later lines depend on, and the other checks let a test go on and report more.
TEST(ConfigureTest, FeatureSettingsDateAndAdapters) {
    SimulatedDevice device;
    auto factory = ADMCoreFactory::newConfigureFactory();
    auto configuration = factory->deviceConfigurationWithServiceInfo(device.record());
    ASSERT_TRUE(configuration);
    configuration->setParameters({{std::string(kDMParameterOperationTimeoutKey), 10.0}});
    platform::Error error;
    auto ink = configuration->featureSettingsForFeatureWithName(kDMInkSubscriptionFeature, &error);
    ASSERT_TRUE(ink) << error.localizedDescription();
    EXPECT_TRUE(ink->isSupported());
    EXPECT_FALSE(ink->isEnabled());
    EXPECT_FALSE(configuration->featureSettingsForFeatureWithName("NoSuchFeature", &error));
    EXPECT_EQ(error.code(), kDMErrorBadArgument);

    // 1797670800 is 20806 days and 32400 seconds after the epoch, which is 09:00:00 UTC on
    // 2026-12-19, the text looked for in the log.
    ASSERT_TRUE(configuration->changeDeviceDate(platform::Date::fromUnix(1797670800), &error)) << error.localizedDescription();
    EXPECT_NE(device.state().actionLog().find("SetDate date=\"2026-12-19T09:00:00Z\""), std::string::npos) << device.state().actionLog();

    auto io = factory->IOManagementWithServiceInfo(device.record());
    ASSERT_TRUE(io);
    const auto adapters = io->adapters(&error);
    // Fatal, because the lines below index up to element 2.
    ASSERT_EQ(adapters.size(), 3u) << error.localizedDescription();
    EXPECT_EQ(adapters[0].name, "eth0");
    EXPECT_EQ(adapters[0].type, kDMEthernetAdapterType);
    EXPECT_EQ(adapters[0].connected, std::optional<bool>(true));
    EXPECT_EQ(xdm::at(adapters[0].info, "macAddress").stringOr(), "02:00:5e:10:00:01");
    // Not the same as false: the wifi adapter below is known to be disconnected, while this state
    // is unknown.
    EXPECT_EQ(adapters[2].connected, std::nullopt);  // the device does not know
    auto wifi = io->wifiAdapterInformation();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->name, "wlan0");
    EXPECT_EQ(wifi->connected, std::optional<bool>(false));
}

// Exchanges through kept connections reuse libcurl's handles: nothing of one exchange (method,
// body, headers, an error, a cancel) may reach the next.
TEST(ConfigureTest, KeptConnectionsCarryNothingFromOneExchangeToTheNext) {
    SimulatedDevice device;
    auto connections = ADMHTTPConnections::create();
    ASSERT_TRUE(connections);
    auto exchange = [&](const std::string& url, std::string_view method, std::string body, bool cancelled,
                        platform::Error* error) -> long {
        // Each exchange makes a new request and shares only the connections, so whatever leaks
        // from one to the next must have come through them.
        auto request = ADMHTTPRequest::requestWithURL(url, method);
        request->setConnections(connections);
        request->setTimeout(10);
        if (!body.empty()) request->setBody(std::move(body), "text/plain");
        // Cancelled before perform() starts, so the outcome does not depend on timing.
        if (cancelled) request->cancel();
        // 0 stands for a failed exchange. An HTTP error status is still a completed one, which is
        // why the DELETE step expects 405 and not 0.
        return request->perform(error) ? request->statusCode() : 0;
    };
    const std::string tree = device.baseURL() + "/xdm/trees/Device";
    const std::string refused = "http://127.0.0.1:" + std::to_string(devicetest::freePort()) + "/xdm/trees/Device";
    struct Step {
        const char* what;
        std::string url;
        std::string_view method;
        const char* body;
        bool cancelled;
        long status;  // 0: fails with code
        long code;
    };
    // The order is the test: each step that posts, cancels, fails or uses another method is
    // followed by a plain GET of the same tree, which must give 200. Moving or dropping a GET
    // would leave the step before it unchecked.
    const Step steps[] = {
        {"command", device.baseURL() + "/xdm/command", kDMHTTPPostMethod, "Probe", false, 200, 0},
        {"tree after a POST is a GET", tree, kDMHTTPGetMethod, "", false, 200, 0},
        {"cancelled", tree, kDMHTTPGetMethod, "", true, 0, kDMErrorCancelled},
        {"after a cancel", tree, kDMHTTPGetMethod, "", false, 200, 0},
        {"refused", refused, kDMHTTPGetMethod, "", false, 0, kDMErrorNotReachable},
        {"after a failure", tree, kDMHTTPGetMethod, "", false, 200, 0},
        {"other method", tree, "DELETE", "", false, 405, 0},
        {"GET after another method", tree, kDMHTTPGetMethod, "", false, 200, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        platform::Error error;
        EXPECT_EQ(exchange(step.url, step.method, step.body, step.cancelled, &error), step.status)
            << error.localizedDescription();
        // code has a meaning only for steps that are expected to fail.
        if (step.status == 0) {
            EXPECT_EQ(error.code(), step.code) << error.localizedDescription();
        }
    }
    const std::string log = device.state().actionLog();
    EXPECT_NE(log.find("raw Probe"), std::string::npos) << log;
    // Equal first and last positions mean the text occurs once. A body left on the connection and
    // sent again would make them differ.
    EXPECT_EQ(log.find("raw Probe"), log.rfind("raw Probe")) << log;  // sent once
}

// An exchange the device holds silent is waited for without wake-ups; a cancel from another
// thread ends it at once, through kept connections and without them.
TEST(ConfigureTest, ACancelEndsAnExchangeTheDeviceHoldsAtOnce) {
    SimulatedDevice device;
    device.apply({"stall", "on"});
    // The second pass sets no connections, so waiting and cancelling are tried on both paths.
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept connections" : "own connection");
        auto request = ADMHTTPRequest::requestWithURL(device.baseURL() + "/xdm/trees/Device");
        if (kept) request->setConnections(ADMHTTPConnections::create());
        // Far above the 5 s bound checked below, so an exchange that ended by time-out could not
        // pass as a cancelled one.
        request->setTimeout(35);
        std::thread canceller([request] {
            // Gives perform() time to be waiting on the silent device, so that the cancel meets an
            // exchange in flight.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            request->cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        platform::Error error;
        // Not a fatal assertion: returning here would destroy a thread not yet joined, which ends
        // the whole program.
        EXPECT_FALSE(request->perform(&error));
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        EXPECT_EQ(error.code(), kDMErrorCancelled) << error.localizedDescription();
        EXPECT_LT(took, std::chrono::seconds(5));  // not the 35 s time-out
    }
    device.apply({"stall", "off"});
}

TEST(ConfigureTest, HTTPAccessStaysOnTheDevice) {
    SimulatedDevice device;
    auto access = ADMCoreFactory::newHTTPServiceFactory()->HTTPAccessProviderWithServiceInfo(device.record(), "http");
    ASSERT_TRUE(access);
    auto request = access->requestWithPath("/xdm/trees/Device");
    ASSERT_TRUE(request);
    platform::Error error;
    ASSERT_TRUE(request->perform(&error)) << error.localizedDescription();
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_TRUE(xdm::parseTree(request->responseBody()));
    // Each path must be refused before a request exists: an empty one, one without a leading
    // slash, one whose double slash would name another host, one that climbs with dots and one
    // with a bare space.
    for (const char* path : {"", "xdm", "//evil.example/x", "/../etc/passwd", "/a b"}) EXPECT_FALSE(access->requestWithPath(path)) << path;

    // Run-loop driven: the completion arrives once, on the loop.
    auto scheduled = access->requestWithPath("/xdm/trees/Supplies");
    auto loop = platform::RunLoop::current();
    // Plain locals are enough, since the completion runs on the loop that this same thread turns.
    int calls = 0;
    long status = 0;
    scheduled->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode, [&](ADMHTTPRequest& r, const platform::Error&) {
        ++calls;
        status = r.statusCode();
    });
    // Fatal if the completion never comes, because status would then still hold its initial 0.
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return calls > 0; }));
    EXPECT_EQ(status, 200);
}

}  // namespace
