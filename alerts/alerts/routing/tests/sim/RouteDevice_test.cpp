// A whole route request against the simulated QX90 (tools/simprinter on loopback ports of its
// own) and an HTTPS route service in this process: the printer's identity in the document, the
// page's tree from the printer, cancelling, and the user UUID across requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "event-store/QzEvent.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "routing/WZTRoutingWebServiceRequest.h"
#include "testing/HttpsTestServer.h"

// POSIX leaves this declaration to the program. SimPrinter copies the list to build the
// environment of its child.
extern char** environ;

namespace {

using Request = WZTRoutingWebServiceRequest;

// A new directory for each test; it holds the HOME and XDG folders as well as the simulator's
// state.
std::string makeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "route device XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// Owns one simulator process. The constructor starts it, waits for its first line of output and
// then reads its endpoints from the state folder. If a step fails the object still exists, but
// with an empty uri(), which the fixture takes as the sign to skip.
class SimPrinter {
public:
    explicit SimPrinter(const std::string& root) : root_(root) {
        int fds[2];
        // Close-on-exec keeps both ends out of other programs this process starts; the simulator
        // gets the write end through stdoutFd.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        // Copies the environment without any bus address already set, so the one added below is
        // the only entry of that name. 24 is the length of the compared text with its equals sign.
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");  // never the machine's avahi
        options.environment = env;
        // The ports are left to the simulator, so the address is not known here and has to be read
        // from its state folder afterwards. A failed start gives -1.
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist",
                                         "--state", root_ + "/state", "--address", "127.0.0.1", "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(fds[1]);
        // The parent's write end is closed by now, so a child that exits early shows up as end of
        // file instead of leaving the loop to wait.
        std::string out;
        while (out.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            // The limit of 30 s holds for each wait and not for the whole loop. A timeout or an
            // error ends the loop, and the endpoints are then tried anyway.
            if (::poll(&p, 1, 30000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // Read after the first line of output, which serves as the sign that the simulator is up.
        // A missing file or key leaves the matching string empty.
        auto endpoints = platform::PropertyList::readFile(root_ + "/state/endpoints.plist");
        if (endpoints && endpoints->dictionary()) {
            if (const platform::Value* u = endpoints->dictionary()->find("DeviceURI")) uri_ = u->stringOr();
            if (const platform::Value* l = endpoints->dictionary()->find("ActionLog")) log_ = l->stringOr();
            if (const platform::Value* l = endpoints->dictionary()->find("HTTPLog")) httpLog_ = l->stringOr();
        }
    }
    ~SimPrinter() {
        // The check matters: kill() with -1, the value after a failed start, would signal every
        // process this user may signal. Waiting for the child means that it no longer writes to
        // the state folder when the fixture deletes it.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            platform::process::wait(pid_);
        }
    }
    const std::string& uri() const { return uri_; }
    // The whole log as it is now; a test compares two such texts to show that nothing was done in
    // between.
    std::string actions() const { return slurp(log_); }
    // The HTTP requests that reached the device, one "METHOD PATH" a line.
    std::vector<std::string> requests() const {
        // The file is read anew on each call. Since lines are added at the end, an earlier size()
        // serves as the index of the first later request.
        std::vector<std::string> lines;
        std::istringstream in(slurp(httpLog_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // How many of the requests from the index `from` on are `line`.
    std::size_t count(const std::string& line, std::size_t from = 0) const {
        // With 7 requests known and 9 in the log now, from = 7 looks at entries 7 and 8. A start
        // at or past the end gives 0.
        const auto all = requests();
        std::size_t n = 0;
        for (std::size_t i = from; i < all.size(); ++i) n += all[i] == line;
        return n;
    }
    // For the failure messages, which show the whole traffic when a count is wrong.
    std::string requestText() const {
        std::string text;
        for (const auto& line : requests()) text += line + "\n";
        return text;
    }
    // Runs the control program against the same state folder and waits for it, so the command has
    // finished when this returns. True needs an exit status of 0; a failed start or wait gives
    // false.
    bool control(const std::vector<std::string>& words) const {
        std::vector<std::string> argv{SIMPRINTERCTL_PROGRAM, "--state", root_ + "/state"};
        argv.insert(argv.end(), words.begin(), words.end());
        auto pid = platform::process::spawn(SIMPRINTERCTL_PROGRAM, argv);
        return pid && platform::process::wait(*pid).value_or(-1) == 0;
    }

private:
    // A file that is missing or has no path yet reads as empty text, so a log not yet written
    // looks like one without entries.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root_;
    // Stays -1 when the pipe or the start fails, and the destructor then leaves it alone.
    pid_t pid_ = -1;
    std::string uri_, log_, httpLog_;
};

// Both the request and its handler depend on the main run loop, so waiting has to run that loop
// and not sleep.
bool spinUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.02);
    return done();
}

// The PayloadData names a tree, so the request has to go back to the printer for it after the
// answer and before the handler can be called.
const std::string kBrowse =
    "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>BrowseToReplenishmentWebsite</ACTION_TYPE><ACTION_PARAMETERS>"
    "<ACTION_PARAMETER name=\"targetURL\"><ACTION_PARAMETER_VALUES><ACTION_PARAMETER_VALUE>https://shop.example/r"
    "</ACTION_PARAMETER_VALUE></ACTION_PARAMETER_VALUES></ACTION_PARAMETER><ACTION_PARAMETER name=\"verb\"><ACTION_PARAMETER_VALUES>"
    "<ACTION_PARAMETER_VALUE>POST</ACTION_PARAMETER_VALUE></ACTION_PARAMETER_VALUES></ACTION_PARAMETER>"
    "<ACTION_PARAMETER name=\"PayloadData\"><ACTION_PARAMETER_VALUES><ACTION_PARAMETER_VALUE>xdm:qzXdmShopForSupplies"
    "</ACTION_PARAMETER_VALUE></ACTION_PARAMETER_VALUES></ACTION_PARAMETER></ACTION_PARAMETERS></ACTION></ROUTE_RESPONSE>";

// The printer's request for the tree the Browse answer names (its status monitor reads the
// trees of its own, so only this one tells the route request's GETs apart).
const std::string kPageTree = "GET /xdm/trees/ShopForSupplies";

class RouteDevice : public ::testing::Test {
protected:
    // Made before the other members, because SetUp puts the environment and the simulator's state
    // below it.
    std::string root = makeRoot();
    std::unique_ptr<SimPrinter> printer;
    testing_https::TestPKI pki;
    std::unique_ptr<testing_https::HttpsServer> server;
    void SetUp() override {
        // Set before the simulator starts, since the child gets a copy of the environment as it is
        // at that moment.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::setenv(name, (root + "/" + name).c_str(), 1);
        std::filesystem::create_directories(root + "/XDG_CONFIG_HOME/orvane");
        printer = std::make_unique<SimPrinter>(root);
        // The skip leaves SetUp at once and the test body does not run, but TearDown still does,
        // so the folder is removed in this case too.
        if (printer->uri().empty()) GTEST_SKIP() << "simprinter did not start";
        server = std::make_unique<testing_https::HttpsServer>(pki);
        ASSERT_TRUE(server->isRunning());
        auto& s = Request::settings();
        s.routeHost = server->hostAndPort();
        s.allowedTargetHosts = {"shop.example"};
        s.caFile = pki.caFile();
        // The lookup is stored in the shared settings and outlives this function, so it keeps a
        // copy of the text.
        std::string uri = printer->uri();
        s.uriLookup = [uri](const std::string&) { return std::vector<std::string>{uri}; };
    }
    void TearDown() override {
        Request::settings() = WZTRouteSettings{};
        // The simulator has to be stopped before its state folder is removed, or it could still be
        // writing there.
        printer.reset();
        std::filesystem::remove_all(root);
    }
    // Its serial number is the one looked for in the document that the server receives.
    static std::shared_ptr<QzEvent> event() {
        auto e = std::make_shared<QzEvent>("E-9");
        e->setClassID("com.orvane.printer.state.supply.status.lowonink");
        e->setValue(platform::Value("65557"), QzDeviceMonitoringAlertProductStatusAlertID);
        auto source = std::make_shared<QzEventSource>();
        source->setIdentifier("SIMQX90000001");
        source->setName("QX90");
        e->setSource(source);
        return e;
    }
};

TEST_F(RouteDevice, BrowseHandsOverThePrintersShopTree) {
    server->answer(200, kBrowse);
    int calls = 0;
    unsigned action = 99;
    std::optional<Request::VirtualRequest> page;
    // While the answer is held, the request cannot go on to the tree, so the size taken below
    // separates the printer's earlier traffic from what the answer causes.
    server->holdAnswers();
    // No document is passed in and none is scheduled: this way of making the request builds it
    // from the event and the printer, and then posts it.
    auto request = Request::routingWebServiceRequestWithDeviceEvent(event(), [&](unsigned a, const auto& r) {
        ++calls;
        action = a;
        page = r;
    });
    ASSERT_TRUE(request);
    // The long limit covers the exchange with the printer that comes before the POST.
    ASSERT_TRUE(spinUntil([&] { return !server->received().empty(); }, 60));
    const std::size_t afterPost = printer->requests().size();
    server->release();
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }, 60));
    EXPECT_EQ(action, 2u);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->url, "https://shop.example/r");
    EXPECT_NE(page->body.find("ShopForSupplies"), std::string::npos) << page->body.substr(0, 400);
    // Exactly one POST, and a stop here if not, since the next line indexes the list.
    ASSERT_EQ(server->received().size(), 1u);
    const std::string document = server->received()[0].body;
    EXPECT_NE(document.find("<PRINTER_SERIAL_NUMBER>SIMQX90000001</PRINTER_SERIAL_NUMBER>"), std::string::npos) << document;
    EXPECT_NE(document.find("<EVENT_TYPE>65557</EVENT_TYPE>"), std::string::npos);
    // The same user in the next request.
    const std::string user = Request::userUUID();
    EXPECT_NE(document.find("<USER_ID>" + user + "</USER_ID>"), std::string::npos);
    // The page's tree came from the printer over HTTP.
    EXPECT_EQ(printer->count(kPageTree, afterPost), 1u) << printer->requestText();
}

TEST_F(RouteDevice, CancelledBeforeTheTreesNothingFollows) {
    server->answer(200, kBrowse);
    server->holdAnswers();
    int calls = 0;
    auto request = Request::routingWebServiceRequestWithDeviceEvent(event(), [&](unsigned, const auto&) { ++calls; });
    ASSERT_TRUE(request);
    // Cancelling must come after the POST has arrived; earlier, the test would not show that a
    // pending answer is dropped.
    ASSERT_TRUE(spinUntil([&] { return !server->received().empty(); }, 60));
    const std::string before = printer->actions();
    const std::size_t known = printer->requests().size();
    request->cancel();
    server->release();
    // Time for the released answer to arrive and for any wrong follow-up to show itself.
    spinUntil([] { return false; }, 1.0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(printer->actions(), before);
    // Neither the question where the trees are nor the GET of the tree may follow. Other requests
    // are not counted, as the status monitor makes its own.
    EXPECT_EQ(printer->count("GET /xdm/discovery", known), 0u) << printer->requestText();
    EXPECT_EQ(printer->count(kPageTree, known), 0u) << printer->requestText();
}

// Cancelled while the printer holds the first request of the trees (a stalled device): once
// it answers again, no GET of a tree follows and the handler is never called.
TEST_F(RouteDevice, CancelledDuringTheTreesNoFurtherGet) {
    server->answer(200, kBrowse);
    server->holdAnswers();
    int calls = 0;
    auto request = Request::routingWebServiceRequestWithDeviceEvent(event(), [&](unsigned, const auto&) { ++calls; });
    ASSERT_TRUE(request);
    ASSERT_TRUE(spinUntil([&] { return !server->received().empty(); }, 60));
    // The stall is set while the answer is still held, so that it is in force before the request
    // can turn to the printer for the tree.
    ASSERT_TRUE(printer->control({"stall", "on"}));
    const std::size_t known = printer->requests().size();
    server->release();
    // The answer names a tree: the request asks the printer where its trees are and waits there.
    ASSERT_TRUE(spinUntil([&] { return printer->count("GET /xdm/discovery", known) > 0; }, 30))
        << printer->requestText();
    // At this point the request waits for the printer's reply to the discovery, which the stall
    // holds back.
    request->cancel();
    // Now the held reply can arrive. The pause after it gives a request that ignored the cancel
    // time to ask for the tree or to call the handler.
    ASSERT_TRUE(printer->control({"stall", "off"}));
    spinUntil([] { return false; }, 1.5);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(printer->count(kPageTree, known), 0u) << printer->requestText();
}

}  // namespace
