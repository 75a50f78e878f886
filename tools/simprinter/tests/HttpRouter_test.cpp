/*
 * Hands finished requests straight to route() and checks the status and body that come back, so no
 * socket or HTTP parsing takes part. The fixture gives each test its own DeviceState and a router
 * working on it. Tests change the device by applying commands to the state directly and see the
 * effect in the router's answers; in the other direction, what requests do is checked in the
 * state's action log. Documents in answers are read back with treereader and not compared as text.
 */
#include "HttpRouter.h"

#include <gtest/gtest.h>

#include "TreeReader.h"

using simprinter::HttpRequest;
using simprinter::HttpRouter;

namespace {

simprinter::Scenario scenario() {
    simprinter::Scenario s;
    s.identity = {{"ModelName", "QX90"}, {"MakeAndModel", "Orvane QX90"}, {"SerialNumber", "S1"}, {"UUID", "u"}};
    s.trees.set("Supplies", platform::Dictionary{{"K", platform::Dictionary{{"level", 90}}}});
    s.trees.set("ShopForSupplies", platform::Dictionary{{"country", "DE"}});
    s.trees.set("Alerts", platform::Dictionary{});
    s.panelCatalog.set("Help", platform::Dictionary{});
    return s;
}

// The query is a list of pairs and not a map, so a test can send the same key twice and check that
// this is refused.
HttpRequest request(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> query = {},
                    std::string contentType = {}, std::string body = {}) {
    return HttpRequest{std::move(method), std::move(path), std::move(query), std::move(contentType), std::move(body)};
}

class HttpRouterTest : public ::testing::Test {
protected:
    simprinter::DeviceState state{scenario(), ""};
    // Declared after state because members are constructed in that order and the router is given
    // the state. With both limits at zero, long polls and stalls answer at once instead of holding
    // up the test.
    HttpRouter router{state, HttpRouter::Limits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}};
};

TEST_F(HttpRouterTest, ShopTreeIsFoundThroughDiscovery) {
    const auto discovery = treereader::read(router.route(request("GET", "/xdm/discovery")).body);
    ASSERT_TRUE(discovery);
    // The path is taken from the discovery answer and not written out here, so the test follows
    // the steps of a client that knows only the resource type.
    std::string url;
    for (const auto& r : *discovery->content["resources"].array())
        if (r["resourceType"].stringOr() == "xdm:qzXdmShopForSupplies") url = r["url"].stringOr();
    ASSERT_FALSE(url.empty());
    const auto response = router.route(request("GET", url));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(treereader::read(response.body)->content["country"].stringOr(), "DE");
}

// Sorts refusals by status: 404 for paths that lead to nothing, 405 for a known path with the
// wrong method, 400 for a bad query or body, 409 for acknowledging an event that does not exist,
// and 415 for a body type that is not taken. Cases differ from a valid request in as little as one
// detail, such as the missing namespace or the space in a command name.
TEST_F(HttpRouterTest, RefusesWhatItDoesNotServe) {
    struct Case {
        HttpRequest request;
        int status;
    } const cases[] = {
        {request("GET", "/"), 404},
        {request("GET", "/xdm/trees/Nope"), 404},
        {request("GET", "/xdm/trees/../../etc/passwd"), 404},
        {request("GET", "/xdm/trees/"), 404},
        {request("DELETE", "/xdm/discovery"), 405},
        {request("POST", "/xdm/trees/Supplies"), 405},
        {request("GET", "/xdm/command"), 405},
        {request("GET", "/xdm/trees/Supplies", {{"x", "1"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"after", "-1"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"after", "1x"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"after", "1"}, {"after", "2"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"wait", "nan"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"wait", "-3"}}), 400},
        {request("GET", "/xdm/feed/panel", {{"since", "0"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"include", "everything"}}), 400},
        {request("GET", "/xdm/feed/changes", {{"include", "trees"}, {"include", "trees"}}), 400},
        {request("GET", "/xdm/feed/panel", {{"include", "trees"}}), 400},
        {request("POST", "/xdm/panel/ack"), 400},
        {request("POST", "/xdm/panel/ack", {{"seq", "7"}}), 409},
        {request("POST", "/xdm/command", {}, "application/json", "{}"), 415},
        {request("POST", "/xdm/command", {}, "text/plain", ""), 400},
        {request("POST", "/xdm/command", {}, "application/xml", "<command"), 400},
        {request("POST", "/xdm/command", {}, "application/xml",
                 "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                 "<command xmlns=\"urn:orvane:device-tree:1\" name=\"a\"><target>&x;</target></command>"), 400},
        {request("POST", "/xdm/command", {}, "application/xml", "<command name=\"a\"/>"), 400},
        {request("POST", "/xdm/command", {}, "application/xml",
                 "<command xmlns=\"urn:orvane:device-tree:1\" name=\"a b\"/>"), 400},
        {request("POST", "/xdm/command", {}, "application/xml",
                 "<command xmlns=\"urn:orvane:device-tree:1\" name=\"a\"><target>1</target><target>2</target></command>"), 400},
        {request("POST", "/xdm/command", {}, "application/xml",
                 "<command xmlns=\"urn:orvane:device-tree:1\" name=\"a\"><param name=\"k\"><b/></param></command>"), 400},
    };
    for (const auto& c : cases) {
        const auto response = router.route(c.request);
        // Many cases share a path, so the body is printed too; it tells them apart when one fails.
        EXPECT_EQ(response.status, c.status) << c.request.method << " " << c.request.path << " " << c.request.body;
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (c.status == 405) {
            EXPECT_FALSE(response.allow.empty());
        }
    }
    EXPECT_EQ(state.actionLog(), "");  // nothing refused reached the action log
}

TEST_F(HttpRouterTest, CommandsReachTheActionLog) {
    // The charset parameter after the type must not stop text/plain from being recognized. The
    // body is logged as raw text, with its CR written as a visible escape.
    EXPECT_EQ(router.route(request("POST", "/xdm/command", {}, "text/plain; charset=utf-8", "_PCMDE 0X37\r")).status, 200);
    EXPECT_EQ(router.route(request("POST", "/xdm/command", {}, "application/xml",
                                   "<command xmlns=\"urn:orvane:device-tree:1\" name=\"SupplyAction\">"
                                   "<target>K</target><param name=\"action\">PressOK</param></command>"))
                  .status,
              200);
    const std::string log = state.actionLog();
    EXPECT_NE(log.find("http: raw _PCMDE 0X37\\r\n"), std::string::npos) << log;
    // An XML command is taken apart: the name comes first, then the target and each parameter as
    // key="value". The newline in the search text makes sure that the entry ends there.
    EXPECT_NE(log.find("http: command SupplyAction target=\"K\" action=\"PressOK\"\n"), std::string::npos) << log;
}

TEST_F(HttpRouterTest, OfflineAndStalledDevicesAnswer503) {
    // ASSERT_TRUE returns from the function it stands in, which works here because the lambda
    // returns nothing. It ends only the lambda, not the test.
    auto apply = [&](std::vector<std::string> words) {
        ASSERT_TRUE(state.apply(*simprinter::parseCommand(words), "test", nullptr, nullptr));
    };
    apply({"offline", "on"});
    EXPECT_EQ(router.route(request("GET", "/xdm/discovery")).status, 503);
    // Going back online first leaves the stall as the only possible cause of the next 503.
    apply({"offline", "off"});
    apply({"stall", "on"});
    EXPECT_EQ(router.route(request("GET", "/xdm/discovery")).status, 503);  // the stall outlasts the (zero) wait
    apply({"stall", "off"});
    EXPECT_EQ(router.route(request("GET", "/xdm/discovery")).status, 200);
}

TEST_F(HttpRouterTest, PanelAckThroughHttp) {
    ASSERT_TRUE(state.apply(*simprinter::parseCommand({"raise", "panel", "Help"}), "test", nullptr, nullptr));
    // A wait of 0 is enough, since the event was raised before the request and is already in the
    // feed.
    const auto feed = treereader::read(router.route(request("GET", "/xdm/feed/panel", {{"after", "0"}, {"wait", "0"}})).body);
    ASSERT_EQ(feed->children.size(), 1u);
    EXPECT_EQ(router.route(request("POST", "/xdm/panel/ack", {{"seq", "1"}})).status, 200);
    // The first acknowledgement used the event up, so the repeat is a conflict, the same answer as
    // for a number that was never given out.
    EXPECT_EQ(router.route(request("POST", "/xdm/panel/ack", {{"seq", "1"}})).status, 409);
    // The entry names http as its source although the event was raised under "test": the log
    // records who acknowledged it.
    EXPECT_NE(state.actionLog().find("http: ack panel Help sequence 1"), std::string::npos);
}

}  // namespace
