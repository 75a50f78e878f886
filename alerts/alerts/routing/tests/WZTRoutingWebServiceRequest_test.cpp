// The route exchange over real HTTPS: a server in this process on 127.0.0.1 (a CA of the test
// run) records the POST; the request's answers, time limit, caps, user UUID and flow types.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "routing/WZTRoutePost.h"
#include "routing/WZTRoutingWebServiceRequest.h"
#include "testing/HttpsTestServer.h"

namespace {

using Request = WZTRoutingWebServiceRequest;

// HOME and the XDG folders in a private folder (the user UUID lives in the defaults).
struct PrivateHome {
    // Set from mkdtemp's result and removed with all its contents by the destructor.
    std::string root;
    PrivateHome() {
        // mkdtemp fills in the six X characters inside this string, which therefore cannot be
        // const.
        std::string pattern = (std::filesystem::temp_directory_path() / "route request XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::setenv(name, (root + "/" + name).c_str(), 1);
        std::filesystem::create_directories(root + "/XDG_CONFIG_HOME/orvane");
    }
    ~PrivateHome() { std::filesystem::remove_all(root); }
};

// Runs the main run loop in slices of 0.02 s until the condition holds or the time is up, since
// the request's results are delivered while that loop runs. The condition is asked once more at
// the end, so a change during the last slice still counts. With a condition that is always false
// it is a plain pause that keeps the loop going.
bool spinUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.02);
    return done();
}

// The low ink event that make() hands to the request, with a source that carries the printer's
// name and serial number.
std::shared_ptr<QzEvent> routedEvent(const char* alertID = "65557") {
    auto event = std::make_shared<QzEvent>("E-1");
    event->setClassID("com.orvane.printer.state.supply.status.lowonink");
    event->setValue(platform::Value(alertID), QzDeviceMonitoringAlertProductStatusAlertID);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    event->setSource(source);
    return event;
}

// What the handler reported. calls tells a missing call from a repeated one, and action starts at
// 99 so that an untouched value matches no expected action.
struct Answer {
    int calls = 0;
    unsigned action = 99;
    std::optional<Request::VirtualRequest> request;
};

class RouteExchange : public ::testing::Test {
protected:
    PrivateHome home;
    testing_https::TestPKI pki;
    std::unique_ptr<testing_https::HttpsServer> server;
    void SetUp() override {
        server = std::make_unique<testing_https::HttpsServer>(pki);
        ASSERT_TRUE(server->isRunning());
        auto& s = Request::settings();
        s.routeHost = server->hostAndPort();
        // The host of the targetURL in kBrowseNoPayload, which the browse case expects to be
        // accepted.
        s.allowedTargetHosts = {"shop.example"};
        s.caFile = pki.caFile();
        // Shorter than the 10 s the tests wait, so a request that gets no answer ends on its own
        // timer before the test gives up.
        s.timeout = 5.0;
        s.uriLookup = [](const std::string&) { return std::vector<std::string>{"socket://127.0.0.1:9"}; };
    }
    // The settings are shared by the whole process; a fresh object keeps one test's host, limit or
    // lookup out of the next.
    void TearDown() override {
        Request::settings() = WZTRouteSettings{};
    }
    // The handler writes into the caller's Answer by reference, so declare the Answer before the
    // request and keep it while the run loop can still deliver. The result is null when there is
    // no route host or no printer URI.
    std::shared_ptr<Request> make(Answer& answer) {
        return Request::initWithDeviceEvent(routedEvent(), [&answer](unsigned a, const std::optional<Request::VirtualRequest>& r) {
            ++answer.calls;
            answer.action = a;
            answer.request = r;
        });
    }
};

// Has a target and a verb but no PayloadData, so no tree is needed from the printer and the page's
// body stays empty.
const std::string kBrowseNoPayload =
    "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>BrowseToReplenishmentWebsite</ACTION_TYPE><ACTION_PARAMETERS>"
    "<ACTION_PARAMETER name=\"targetURL\"><ACTION_PARAMETER_VALUES><ACTION_PARAMETER_VALUE>https://shop.example/r?SourceSystem=Vesquin"
    "</ACTION_PARAMETER_VALUE></ACTION_PARAMETER_VALUES></ACTION_PARAMETER><ACTION_PARAMETER name=\"verb\"><ACTION_PARAMETER_VALUES>"
    "<ACTION_PARAMETER_VALUE>POST</ACTION_PARAMETER_VALUE></ACTION_PARAMETER_VALUES></ACTION_PARAMETER></ACTION_PARAMETERS>"
    "</ACTION></ROUTE_RESPONSE>";

TEST_F(RouteExchange, AnswersByTheServersResponse) {
    // action is the number the handler must get: 0 shows nothing, 1 the normal alert, 2 a page.
    // The body over the cap is kWZTRouteMaxBody spaces plus 33 characters of tags, so it passes
    // the limit by 33 bytes.
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        unsigned action;
    } cases[] = {
        {"no action", 200, "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>NoAction</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", 1},
        {"show no alert", 200, "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>ShowNoAlert</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", 0},
        // The body after a 412 would say ShowNoAlert: it is never parsed.
        {"412 with a body", 412, "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>ShowNoAlert</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", 1},
        {"500", 500, "oops", 1},
        {"empty 200", 200, "", 1},
        {"over the cap", 200, "<ROUTE_RESPONSE>" + std::string(kWZTRouteMaxBody, ' ') + "</ROUTE_RESPONSE>", 1},
        {"a page without trees", 200, kBrowseNoPayload, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->answer(c.status, c.body);
        Answer answer;
        auto request = make(answer);
        ASSERT_TRUE(request);
        // The entity must arrive as written, neither decoded nor escaped again; the check on the
        // received body below depends on it.
        request->scheduleRouteRequest("<ROUTE_REQUEST>&amp;</ROUTE_REQUEST>");
        EXPECT_TRUE(spinUntil([&] { return answer.calls > 0; }, 10));
        // Keeps the loop running a little longer, so that a second call of the handler would be
        // counted.
        spinUntil([] { return false; }, 0.1);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.action, c.action);
        // The page comes with action 2 and with no other: for 0 and 1 the optional must be empty.
        EXPECT_EQ(answer.request.has_value(), c.action == 2);
        if (answer.request) {
            EXPECT_EQ(answer.request->url, "https://shop.example/r?SourceSystem=Vesquin");
            EXPECT_EQ(answer.request->method, "POST");
            EXPECT_EQ(answer.request->body, "");
            EXPECT_EQ(answer.request->contentType, "application/xml;");
        }
    }
    // The server keeps the requests of all the cases; the first one stands for the rest, as each
    // case posts the same document.
    auto got = server->received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/BSEventManager/EventManager");
    EXPECT_EQ(got[0].headers["Content-Type"], "application/xml;");
    EXPECT_EQ(got[0].body, "<ROUTE_REQUEST>&amp;</ROUTE_REQUEST>");
}

TEST_F(RouteExchange, AStallEndsOnTheTimerAndALateAnswerDoesNothing) {
    // Replaces the fixture's 5 s before the request is made.
    Request::settings().timeout = 0.5;
    server->answer(200, "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>ShowNoAlert</ACTION_TYPE></ACTION></ROUTE_RESPONSE>");
    server->holdAnswers();
    Answer answer;
    auto request = make(answer);
    ASSERT_TRUE(request);
    const auto start = std::chrono::steady_clock::now();
    request->scheduleRouteRequest("<ROUTE_REQUEST/>");
    EXPECT_TRUE(spinUntil([&] { return answer.calls > 0; }, 10));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound allows for a slightly early timer, yet rules out an immediate failure such
    // as a refused connection. The upper bound lies below the fixture's 5 s, so a request that
    // ignored the 0.5 s would fail here.
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 4.0);
    EXPECT_EQ(answer.action, 1u);
    server->release();
    // First waits until the server has sent the late answer, then gives the client time to see it.
    // Without both, the single call would prove nothing.
    spinUntil([&] { return server->answered() > 0; }, 5);
    spinUntil([] { return false; }, 0.3);
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(RouteExchange, AnUntrustedServerIsRefused) {
    Request::settings().caFile.clear();  // the system's trust store does not know the test CA
    Answer answer;
    auto request = make(answer);
    request->scheduleRouteRequest("<ROUTE_REQUEST/>");
    EXPECT_TRUE(spinUntil([&] { return answer.calls > 0; }, 10));
    EXPECT_EQ(answer.action, 1u);
    // The handshake fails before any HTTP is sent, so the document does not reach the server, and
    // the handler still gets the normal alert.
    EXPECT_TRUE(server->received().empty());
}

TEST_F(RouteExchange, CancelCallsNothing) {
    server->holdAnswers();
    Answer answer;
    auto request = make(answer);
    request->scheduleRouteRequest("<ROUTE_REQUEST/>");
    spinUntil([&] { return !server->received().empty(); }, 5);
    // Cancelling is not an outcome: the request counts as finished, but its handler is not called,
    // even after the held answer is let go.
    request->cancel();
    server->release();
    spinUntil([] { return false; }, 0.5);
    EXPECT_EQ(answer.calls, 0);
    EXPECT_TRUE(request->isFinished());
}

TEST_F(RouteExchange, NoRouteHostOrUriMakesNoRequest) {
    Answer answer;
    Request::settings().uriLookup = [](const std::string&) { return std::optional<std::vector<std::string>>{}; };
    EXPECT_FALSE(make(answer));
    // The lookup works again, so the second refusal can come only from the empty route host.
    Request::settings().uriLookup = [](const std::string&) { return std::vector<std::string>{"socket://127.0.0.1:9"}; };
    Request::settings().routeHost.clear();
    EXPECT_FALSE(make(answer));
    EXPECT_EQ(answer.calls, 0);
}

TEST_F(RouteExchange, TheUserUUIDIsMadeOnceAndKept) {
    const std::string first = Request::userUUID();
    ASSERT_EQ(first.size(), 36u);
    // In the text form 8-4-4-4-12 the third group begins at index 14 (8 + 1 + 4 + 1), and its
    // first digit is the UUID's version, here 4 for a random one.
    EXPECT_EQ(first[14], '4');
    EXPECT_EQ(Request::userUUID(), first);
    // A new process reads it from the file.
    platform::UserDefaults fresh(Request::settings().defaultsDomain);
    EXPECT_EQ(fresh.stringForKey(kWZTCloudSupplyAlertsUserUUIDKey), first);
    EXPECT_TRUE(std::filesystem::exists(platform::paths::userPreferencesFile(Request::settings().defaultsDomain)));
}

TEST(RouteFlow, FlowTypesByAlertIDAndType) {
    // Both values are needed: 65604 gives flow 2 with the type and 0 without it. An alert ID
    // outside the known ones, such as 65540, gives 0 as well.
    struct Case {
        std::optional<std::string> alertID;
        bool hasType;
        unsigned flow;
    } cases[] = {
        {"65557", true, 1}, {"65561", true, 1}, {"65604", true, 2}, {"65539", true, 2},
        {"65540", true, 0}, {std::nullopt, true, 0}, {"65604", false, 0}, {"65557", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alertID.value_or("-"));
        QzEvent event("F");
        // A missing value is left out of the event altogether and not stored as an empty string.
        if (c.alertID) event.setValue(platform::Value(*c.alertID), "Event: Alert IO Reference");
        if (c.hasType) event.setValue(platform::Value("cartridgeLow"), QzDeviceMonitoringAlertProductStatusAlertID);
        EXPECT_EQ(Request::alertFlowTypeForEvent(event), c.flow);
    }
}

}  // namespace
