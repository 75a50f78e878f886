// The display policy's route flows with a settings proxy that answers virtual alerts YES (the
// monitor link never does), a stand-in for the route request and for the virtual window.
#include <gtest/gtest.h>

#include <chrono>

#include "AlertsTestSupport.h"
#include "alerts/QzEventAlertManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using namespace alerts_test;
using Request = WZTRoutingWebServiceRequest;

namespace {

// Drives a QzEventAlertManager through its route flows with its surroundings replaced by fakes
// that record what they get. Rig collects the route answer handlers in requests, the virtual
// windows in windows and the shown alerts in theme->added. A test displays an alert, plays the
// service by calling a stored handler with an action number and an optional page, then plays the
// window through its completion or userCloses(). The alert ID selects the flow: with 65557 the
// request comes before anything is shown, with 65604 the alert comes first and the request follows
// once it is gone.
class VirtualSettings final : public DMMDeviceMonitorSettingsProxy {
public:
    bool virtualAlerts = true;
    bool displaysAlerts() override { return true; }
    std::string alertCategoryToDisplay() override { return "all"; }
    bool autodismissesAlerts() override { return autodismisses; }
    std::string alertCategoryToAutodismiss() override { return "all"; }
    double autodismissalTimeInterval() override { return 1; }
    bool displaysVirtualAlerts() override { return virtualAlerts; }
    bool autodismisses = false;
};

class FakeWindow final : public WZTVirtualAlertWindowController {
public:
    void setTitle(const std::string& t) override { title = t; }
    void loadAlertWithRequest(const Request::VirtualRequest& r, std::function<void(bool)> done) override {
        loaded.push_back(r);
        // The load never answers by itself. A test calls completion when it wants the page to
        // succeed or fail, so it can check the state in between.
        completion = std::move(done);
    }
    void cancelLoading() override { completion = nullptr; }
    void close() override {
        // Counts only closes made through this method. Going on through userCloses() runs the same
        // willClose callback as a close by the user.
        ++closes;
        userCloses();
    }
    void setWillClose(std::function<void()> c) override { willClose = std::move(c); }
    void userCloses() {
        // Runs a copy, because the callback may replace or clear willClose while it is still
        // executing.
        if (auto c = willClose) c();
    }
    std::string title;
    std::vector<Request::VirtualRequest> loaded;
    std::function<void(bool)> completion;
    std::function<void()> willClose;
    int closes = 0;
};

struct Rig {
    std::shared_ptr<RecordingTheme> theme = std::make_shared<RecordingTheme>();
    std::shared_ptr<VirtualSettings> settings = std::make_shared<VirtualSettings>();
    std::vector<Request::ResponseHandler> requests;
    bool requestsStart = true;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    int terminations = 0;
    // Declared last and so destroyed first, while the objects used by its callbacks still exist.
    std::unique_ptr<QzEventAlertManager> manager;
    Rig() {
        QzEventAlertManager::Options o;
        o.themeController = theme;
        // The callbacks capture this, so a Rig has to stay where it was built and outlive the
        // manager's use of them.
        o.settingsProvider = [this](const std::string&) { return settings; };
        o.terminate = [this] { ++terminations; };
        o.observeNotifications = false;
        o.routeRequester = [this](const std::shared_ptr<QzEvent>&, Request::ResponseHandler h) {
            // False reports that no request was started. The handler is dropped and will never be
            // called.
            if (!requestsStart) return false;
            requests.push_back(std::move(h));
            return true;
        };
        o.virtualWindowMaker = [this] {
            // The rig keeps its own reference, so a test can still inspect a window after the
            // manager has let go of it.
            windows.push_back(std::make_shared<FakeWindow>());
            return windows.back();
        };
        manager = std::make_unique<QzEventAlertManager>(o);
    }
    std::shared_ptr<TestAlert> alert(const char* alertID, const char* id = "E1") {
        auto event = makeEvent(id, "com.orvane.printer.state.supply.status.lowonink", 1, "SN1", "QX90", {"K"});
        event->setValue(platform::Value(alertID), "Event: Alert IO Reference");
        event->setValue(platform::Value("cartridgeLow"), "Event: Product Status Alert ID");
        return std::make_shared<TestAlert>(event);
    }
};

Request::VirtualRequest page() {
    Request::VirtualRequest r;
    r.url = "https://shop.example/r";
    r.method = "POST";
    r.body = "<tree/>";
    return r;
}

TEST(RouteFlow, WithoutVirtualAlertsTheDefaultRunsAtOnce) {
    Rig rig;
    rig.settings->virtualAlerts = false;
    rig.manager->displayEvent(rig.alert("65557"));
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_EQ(rig.theme->added.size(), 1u);
}

TEST(RouteFlow, FlowOneFollowsTheServicesAnswer) {
    struct Case {
        const char* name;
        // The number handed to the answer handler: 0 shows nothing, 1 shows the normal alert, and
        // 7 stands for a value the manager does not know.
        unsigned action;
        bool shown;
    } cases[] = {{"show nothing", 0, false}, {"normal alert", 1, true}, {"unknown action", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.manager->displayEvent(rig.alert("65557"));
        ASSERT_EQ(rig.requests.size(), 1u);
        // Nothing may appear before the service has answered; until then the alert exists only as
        // a pending request.
        EXPECT_TRUE(rig.theme->added.empty());
        EXPECT_EQ(rig.manager->pendingRouteRequestsCount(), 1u);
        rig.manager->terminateApplicationIfNeeded();
        EXPECT_EQ(rig.terminations, 0);  // a request is pending
        rig.requests[0](c.action, std::nullopt);
        EXPECT_EQ(rig.theme->added.size(), c.shown ? 1u : 0u);
        // The count is checked for the known actions 0 and 1 only.
        if (c.action <= 1) {
            EXPECT_EQ(rig.manager->pendingRouteRequestsCount(), 0u);
        }
        // After action 0 nothing is shown and nothing is pending, so the answer itself ends the
        // program, with no second call to terminateApplicationIfNeeded(). After action 1 the alert
        // is on screen.
        if (c.action == 0) {
            EXPECT_EQ(rig.terminations, 1);
        }
    }
}

TEST(RouteFlow, ABrowseAnswerOpensTheVirtualWindowAndTheProgramWaitsForIt) {
    Rig rig;
    rig.manager->displayEvent(rig.alert("65557"));
    ASSERT_EQ(rig.requests.size(), 1u);
    rig.requests[0](2, page());
    ASSERT_EQ(rig.windows.size(), 1u);
    auto window = rig.windows[0];
    // Built from the event's product name and serial number, QX90 and SN1 in Rig::alert().
    EXPECT_EQ(window->title, "QX90 (SN1)");
    ASSERT_EQ(window->loaded.size(), 1u);
    EXPECT_EQ(window->loaded[0].body, "<tree/>");
    // The service has answered, but the request stays pending until the page has loaded. Only
    // completion(true) moves it from the pending count to the virtual alerts, so the program
    // cannot end in the gap.
    EXPECT_EQ(rig.manager->pendingRouteRequestsCount(), 1u);
    window->completion(true);
    EXPECT_EQ(rig.manager->pendingRouteRequestsCount(), 0u);
    EXPECT_EQ(rig.manager->virtualAlertsCount(), 1u);
    EXPECT_TRUE(rig.theme->added.empty());
    rig.manager->terminateApplicationIfNeeded();
    EXPECT_EQ(rig.terminations, 0);
    // Runs the willClose callback the manager installed, which drops the window from the count
    // and, as nothing else is left, terminates.
    window->userCloses();
    EXPECT_EQ(rig.manager->virtualAlertsCount(), 0u);
    EXPECT_EQ(rig.terminations, 1);
}

TEST(RouteFlow, APageThatDoesNotLoadGivesTheNormalAlert) {
    Rig rig;
    rig.manager->displayEvent(rig.alert("65557"));
    rig.requests[0](2, page());
    rig.windows[0]->completion(false);
    EXPECT_EQ(rig.theme->added.size(), 1u);
    EXPECT_EQ(rig.manager->virtualAlertsCount(), 0u);
    // Without the web component every load fails on its own.
    auto none = WZTVirtualAlertWindowController::create();
    // loaded starts as true, so the false expected below can only come from the callback.
    bool answered = false, loaded = true;
    none->loadAlertWithRequest(page(), [&](bool ok) {
        answered = true;
        loaded = ok;
    });
    // The answer may come during the call or from the run loop; the wait ends as soon as it is
    // there, after 20 turns at the latest.
    for (int i = 0; i < 20 && !answered; ++i) platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.01);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(loaded);
}

TEST(RouteFlow, NoRequestGivesTheDefaultAlert) {
    Rig rig;
    rig.requestsStart = false;  // no URI, or no route host
    rig.manager->displayEvent(rig.alert("65557"));
    EXPECT_EQ(rig.theme->added.size(), 1u);
    EXPECT_EQ(rig.manager->pendingRouteRequestsCount(), 0u);
}

TEST(RouteFlow, FlowTwoAsksAfterTheAutoDismissalAndAfterAClose) {
    platform::TestClock::ScopedScale scale(0.02);
    Rig rig;
    rig.settings->autodismisses = true;
    rig.manager->displayEvent(rig.alert("65604"));
    ASSERT_EQ(rig.theme->added.size(), 1u);
    EXPECT_TRUE(rig.requests.empty());
    // Turns the run loop until the dismissal has led to a request, at most 200 times, so a missing
    // request fails the test instead of hanging it.
    for (int i = 0; i < 200 && rig.requests.empty(); ++i)
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.01);
    ASSERT_EQ(rig.requests.size(), 1u);
    // The alert is gone by now, and only the pending request keeps the program running.
    EXPECT_EQ(rig.terminations, 0);
    rig.requests[0](1, std::nullopt);
    EXPECT_EQ(rig.terminations, 1);

    Rig closed;
    closed.manager->displayEvent(closed.alert("65604"));
    closed.theme->shown.clear();  // the theme dropped the window the user closed
    closed.manager->closeEvent(closed.theme->added[0]);
    ASSERT_EQ(closed.requests.size(), 1u);
    closed.requests[0](0, std::nullopt);
    EXPECT_EQ(closed.terminations, 1);
}

TEST(RouteFlow, RemovingTheEventClosesItsVirtualWindow) {
    Rig rig;
    auto alert = rig.alert("65557");
    rig.manager->displayEvent(alert);
    rig.requests[0](2, page());
    rig.windows[0]->completion(true);
    rig.manager->removeEvent(alert);
    // closes rises only through close(), so this shows that the manager closed the window itself.
    EXPECT_EQ(rig.windows[0]->closes, 1);
    EXPECT_EQ(rig.manager->virtualAlertsCount(), 0u);
}

}  // namespace
