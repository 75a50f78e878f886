// labels: gui
// The routing debug window offscreen: off by default, the tester's choices reaching a real
// route request (HTTPS in this process), closing and stopping, the emulation sheet and the
// test document.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <filesystem>

#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "routing/WZTRouteRequestDebugWindowController.h"
#include "testing/HttpsTestServer.h"

using platform::gui::testing::waitUntil;
using Debug = WZTRouteRequestDebugWindowController;
using Request = WZTRoutingWebServiceRequest;

namespace {

// Moves HOME and the XDG folders to a new temporary directory, so that the defaults a test writes
// land there and go away with it. The fixture builds one for each test, which gives every test an
// empty set of defaults to start from.
struct PrivateHome {
    std::string root;
    PrivateHome() {
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
        // std::string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "route debug XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::setenv(name, (root + "/" + name).c_str(), 1);
        // The loop above only names the folders; this creates the one below the config home.
        std::filesystem::create_directories(root + "/XDG_CONFIG_HOME/orvane");
    }
    ~PrivateHome() { std::filesystem::remove_all(root); }
    // Stores the switch in the domain that the request settings name. Call it before rig():
    // without a stored true no window is made. A failed ASSERT here leaves this helper, not the
    // test that called it.
    void enable(bool on) {
        platform::UserDefaults d(Request::settings().defaultsDomain);
        ASSERT_TRUE(d.setObject(kWZTShowCloudAlertDebugWindow, platform::Value(on)));
        d.synchronize();
    }
};

// A low ink event whose alert ID, source name and serial number are what the window title shows:
// 65557, QX90 and SIMQX90000001. Each call builds a new object, so the request and the window of a
// rig hold separate events with equal values.
std::shared_ptr<QzEvent> routedEvent() {
    auto event = std::make_shared<QzEvent>("E-7");
    event->setClassID("com.orvane.printer.state.supply.status.lowonink");
    event->setValue(platform::Value("65557"), QzDeviceMonitoringAlertProductStatusAlertID);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    event->setSource(source);
    return event;
}

// Compared byte for byte with the body the server receives, so the tabs and line breaks count as
// much as the elements.
const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROUTE_REQUEST>\n\t<EVENT>\n\t\t<BASIC_EVENT>\n"
    "\t\t\t<EVENT_TYPE>65557</EVENT_TYPE>\n\t\t</BASIC_EVENT>\n\t</EVENT>\n</ROUTE_REQUEST>";
// kDocument with one EVENT_PROPERTIES list added after EVENT_TYPE, inside BASIC_EVENT and indented
// to its depth. Nothing else differs.
const char* const kTestDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROUTE_REQUEST>\n\t<EVENT>\n\t\t<BASIC_EVENT>\n"
    "\t\t\t<EVENT_TYPE>65557</EVENT_TYPE>\n"
    "\t\t\t<EVENT_PROPERTIES>\n"
    "\t\t\t\t<EVENT_PROPERTY name=\"Test\">\n"
    "\t\t\t\t\t<EVENT_PROPERTY_VALUE>Tarnwick</EVENT_PROPERTY_VALUE>\n"
    "\t\t\t\t</EVENT_PROPERTY>\n"
    "\t\t\t</EVENT_PROPERTIES>\n"
    "\t\t</BASIC_EVENT>\n\t</EVENT>\n</ROUTE_REQUEST>";

class RouteDebug : public ::testing::Test {
protected:
    // Declared first, so the environment is moved before the certificates and the server exist,
    // and the folder is removed after both are gone.
    PrivateHome home;
    testing_https::TestPKI pki;
    std::unique_ptr<testing_https::HttpsServer> server;
    void SetUp() override {
        server = std::make_unique<testing_https::HttpsServer>(pki);
        ASSERT_TRUE(server->isRunning());
        // settings() hands out one shared object by reference: what is set here holds for each
        // request made until TearDown replaces it.
        auto& s = Request::settings();
        s.routeHost = server->hostAndPort();
        s.caFile = pki.caFile();
        // Stands in for the printer lookup. A request is not made at all when the lookup finds no
        // URI, so one loopback address is given for any event.
        s.uriLookup = [](const std::string&) { return std::vector<std::string>{"socket://127.0.0.1:9"}; };
    }
    void TearDown() override { Request::settings() = WZTRouteSettings{}; }

    // action starts at 99, which no expected result uses, so a handler that was not called cannot
    // pass for one that reported 0.
    struct Rig {
        std::shared_ptr<Request> request;
        std::shared_ptr<Debug> debug;
        int calls = 0;
        unsigned action = 99;
    };
    // A request driven by a debug window, as start() links them.
    std::unique_ptr<Rig> rig() {
        auto r = std::make_unique<Rig>();
        // The handler keeps the address of the Rig on the heap, which stays the same when the
        // unique_ptr is returned. A reference to the local r would dangle.
        Rig* raw = r.get();
        r->request = Request::initWithDeviceEvent(routedEvent(), [raw](unsigned a, const auto&) {
            ++raw->calls;
            raw->action = a;
        });
        // The window's callback holds the request weakly: it does not keep the request alive, and
        // does nothing once the request is gone.
        std::weak_ptr<Request> weak = r->request;
        r->debug = Debug::debugControllerWithEvent(*routedEvent(), [weak](bool stop) {
            // NoAction reaches the handler as action 1, the normal alert. A call with stop false
            // leaves the request running.
            if (auto request = weak.lock(); request && stop) request->finishRouteRequestWithActionType(kWZTRouteActionNoAction, std::nullopt);
        });
        // Without the stored switch debug is null and the request runs with no hooks. They are set
        // before any document is scheduled, so the request can wait for the tester's choice.
        if (r->debug) r->request->setDebugHooks(r->debug->hooks());
        return r;
    }
};

TEST_F(RouteDebug, OffByDefault) {
    EXPECT_FALSE(Debug::isEnabled());
    EXPECT_FALSE(Debug::debugControllerWithEvent(*routedEvent(), [](bool) {}));
    // So far nothing was stored; an explicit false has to give the same null result.
    home.enable(false);
    EXPECT_FALSE(Debug::debugControllerWithEvent(*routedEvent(), [](bool) {}));
    EXPECT_EQ(Debug::actionDescription(0), "ShowNothing");
    EXPECT_EQ(Debug::actionDescription(1), "ShowNormalAlert");
    EXPECT_EQ(Debug::actionDescription(2), "ShowVirtualAlert");
    EXPECT_EQ(Debug::actionDescription(3), "");
}

// The choice comes before scheduleRouteRequest() delivers the document, so it must be remembered
// and applied to the document when that arrives.
TEST_F(RouteDebug, ATestRequestChosenEarlyIsSentOnceTheDocumentExists) {
    home.enable(true);
    server->answer(200, "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>ShowNoAlert</ACTION_TYPE></ACTION></ROUTE_RESPONSE>");
    auto r = rig();
    ASSERT_TRUE(r->debug);
    EXPECT_TRUE(r->debug->window()->isVisible());
    EXPECT_EQ(r->debug->window()->windowTitle().toStdString(), "Cloud Alert Request: 65557 (65557). Device: QX90 (SIMQX90000001)");
    r->debug->postTestRequest();
    // One choice locks all three buttons, so a second one cannot be made for the same request.
    EXPECT_FALSE(r->debug->postProductionRequestButton->isEnabled());
    EXPECT_FALSE(r->debug->postTestRequestButton->isEnabled());
    EXPECT_FALSE(r->debug->emulateServerResponseButton->isEnabled());
    r->request->scheduleRouteRequest(kDocument);
    ASSERT_TRUE(waitUntil([&] { return r->calls > 0; }, 10));
    EXPECT_EQ(r->action, 0u);
    // ASSERT, because the next line indexes the list; the exact count also shows that the
    // production document was not sent as well.
    ASSERT_EQ(server->received().size(), 1u);
    EXPECT_EQ(server->received()[0].body, kTestDocument);
    EXPECT_FALSE(r->debug->stopRequestButton->isEnabled());
    EXPECT_TRUE(r->debug->logsTextView->toPlainText().contains("Finished with action: ShowNothing."));
    // The path is relative, so the picture lands below the working directory of the test run.
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(r->debug->window(), "docs/images/route-debug-window.png"));
    // Closing after the end changes nothing for the request.
    r->debug->window()->close();
    EXPECT_EQ(r->calls, 1);
}

TEST_F(RouteDebug, ClosingWhileTheRequestWaitsShowsTheNormalAlert) {
    home.enable(true);
    auto r = rig();
    r->request->scheduleRouteRequest(kDocument);
    EXPECT_TRUE(r->debug->logsTextView->toPlainText().contains("Please specify behaviour..."));
    EXPECT_EQ(r->calls, 0);
    // Closing runs the stop callback, which finishes the request with NoAction. The handler has
    // been called by the time close() returns, hence no wait before the checks.
    r->debug->window()->close();
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->action, 1u);
    EXPECT_TRUE(server->received().empty());
}

TEST_F(RouteDebug, EmulatedAnswersThroughTheSheet) {
    home.enable(true);
    // tag is the row in the action box and not the resulting action: row 0 is NoAction and gives
    // action 1, row 1 is ShowNoAlert and gives 0. With code 500 the ShowNoAlert body does not
    // count, so that case gives 1.
    struct Case {
        const char* name;
        const char* code;
        bool send;
        int tag;
        unsigned action;
    } cases[] = {{"200 without a body", "200", false, 1, 1}, {"200 with ShowNoAlert", "200", true, 1, 0},
                 {"500 with ShowNoAlert", "500", true, 1, 1}, {"200 with NoAction", "200", true, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rig();
        r->request->scheduleRouteRequest(kDocument);
        r->debug->emulateServerResponse();
        auto* panel = r->debug->panel();
        ASSERT_TRUE(panel);
        auto* host = platform::gui::SheetHost::forWindow(r->debug->window());
        ASSERT_TRUE(host->hasAttachedSheet());
        panel->serverResponseCodeTextField->setText(c.code);
        panel->serverResponseActionSelectionButton->setCurrentIndex(c.tag);
        panel->sendServerResponseData->setChecked(c.send);
        // The action box follows the check box: with no body to send there is no action to pick.
        EXPECT_EQ(panel->serverResponseActionSelectionButton->isEnabled(), c.send);
        panel->done(1);
        ASSERT_TRUE(waitUntil([&] { return r->calls > 0; }, 5));
        EXPECT_EQ(r->action, c.action);
        r->debug->window()->close();
    }
    EXPECT_TRUE(server->received().empty());
}

TEST_F(RouteDebug, StopEndsTheRequestWithTheNormalAlert) {
    home.enable(true);
    // Answers are held so that the request is still under way when it is stopped; an answer could
    // otherwise finish it first.
    server->holdAnswers();
    auto r = rig();
    r->debug->postProductionRequest();
    r->request->scheduleRouteRequest(kDocument);
    ASSERT_TRUE(waitUntil([&] { return !server->received().empty(); }, 5));
    EXPECT_EQ(server->received()[0].body, kDocument);
    r->debug->stopRequestAndShowNormalAlert();
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->action, 1u);
    server->release();
}

TEST(RouteDebugDocuments, TheTestDocumentAndTheCannedAnswers) {
    EXPECT_EQ(Debug::testRequestWithProductionRequest(kDocument), std::optional<std::string>(kTestDocument));
    // A second property goes into the list the first made.
    auto twice = Debug::testRequestWithProductionRequest(kTestDocument);
    ASSERT_TRUE(twice);
    // The second property follows the first one's closing tag directly, so no second
    // EVENT_PROPERTIES list was opened.
    EXPECT_NE(twice->find("</EVENT_PROPERTY>\n\t\t\t\t<EVENT_PROPERTY name=\"Test\">"), std::string::npos) << *twice;
    // With no BASIC_EVENT to put the property into, the result is empty and not an unchanged
    // document.
    EXPECT_FALSE(Debug::testRequestWithProductionRequest("<ROUTE_REQUEST/>"));
    // The canned answers parse to their tags' actions.
    const std::string host = WZTRouteHTTPSHost(WZTEmulateRouteResponsePanel::replenishmentURL());
    // The parser gets the host of the panel's own replenishment URL as the one permitted target.
    // Tags 0, 1 and 2 must parse to actions 1, 0 and 2.
    for (int tag : {0, 1, 2}) {
        auto r = WZTParseRouteResponse(WZTEmulateRouteResponsePanel::cannedResponse(tag), {host});
        ASSERT_TRUE(r.action) << tag << " " << r.error;
        EXPECT_EQ(*r.action, tag == 0 ? 1u : tag == 1 ? 0u : 2u);
    }
    EXPECT_EQ(WZTEmulateRouteResponsePanel::cannedResponse(3), "");
}

}  // namespace
