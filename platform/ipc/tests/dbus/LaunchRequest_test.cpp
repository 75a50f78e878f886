// labels: dbus
#include "platform/ipc/LaunchRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "BusTesting.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Tests launch requests over D-Bus: opening URLs, reopening, Open with options, and typed members
// served beside them. Some tests write a service file so that the bus starts the peer program on
// demand, then read the peer's log to see what it handled and in which order. The others run a
// LaunchRequestServer in this process and call it from a child process or a second thread. Such a
// server answers on the main loop, so the main thread has to keep pumping while a caller waits for
// its reply.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An activatable test program: the bus starts the peer's launch server for name,
// which quits after quitAfter URLs. Returns its log file.
std::string installService(const std::string& name, int quitAfter) {
    // Service file and log share the directory and are named after the bus name, so tests with
    // different names do not disturb each other.
    const std::string dir = ipc_testing::serviceDir();
    const std::string log = dir + "/" + name + ".log";
    std::ofstream f(dir + "/" + name + ".service");
    f << "[D-BUS Service]\nName=" << name << "\nExec=" << quoted(ipc_testing::peerProgram()) << " launch " << name << " "
      << quoted(log) << " " << quitAfter << "\n";
    // The file must be closed before the reload, or the bus could read it while part of the text
    // is still in the stream's buffer.
    f.close();
    ipc_testing::reloadBusConfig();
    return log;
}

// Reads the whole log again at each check, since another process is writing it. Only a complete,
// equal line counts, so "stopped" is not found inside a longer line.
bool waitForLine(const std::string& path, const std::string& line, double seconds = 20) {
    return runMainLoopUntil(
        [&] {
            for (const auto& l : readLines(path))
                if (l == line) return true;
            return false;
        },
        seconds);
}

}  // namespace

// Nobody owns the name yet, so the call itself makes the bus start the program. The limit of one
// URL makes that instance quit straight after.
TEST(LaunchRequest, ActivationHandlesTheStartingURLBeforeStartReturns) {
    const std::string log = installService("com.orvane.test.LaunchFirst", 1);
    Error e;
    ASSERT_TRUE(LaunchRequestClient::openURL("com.orvane.test.LaunchFirst", "vyevent://x/popup?event-id=1", &e))
        << e.localizedDescription();
    ASSERT_TRUE(waitForLine(log, "stopped"));
    // The order is the point: the URL that caused the start is logged before "started".
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"url vyevent://x/popup?event-id=1", "started", "stopped"}));
}

TEST(LaunchRequest, CommandLineURLsGoToTheRunningOwner) {
    std::vector<std::string> urls;
    int reopened = 0;
    LaunchRequestServer::Handlers h;
    h.openURL = [&](const std::string& u) { urls.push_back(u); };
    h.reopen = [&] { ++reopened; };
    LaunchRequestServer server("com.orvane.test.LaunchRunning", h);
    ASSERT_TRUE(server.start());
    auto peer = PeerProcess::start(
        {ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchRunning", "vyevent://a/one", "vyevent://a/two"});
    ASSERT_TRUE(runMainLoopUntil([&] { return urls.size() == 2; }));
    EXPECT_EQ(urls, (std::vector<std::string>{"vyevent://a/one", "vyevent://a/two"}));
    std::optional<int> status;
    // Waits in slices of 0.01 s between turns of the loop. The child may still need an answer from
    // this thread, so one long blocking wait could stall both.
    ASSERT_TRUE(runMainLoopUntil([&] { return (status = peer.wait(0.01)).has_value(); }));
    EXPECT_EQ(status, 0);

    // Without a URL on the command line, the request reaches the owner as a reopen.
    auto bare = PeerProcess::start({ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchRunning"});
    ASSERT_TRUE(runMainLoopUntil([&] { return reopened == 1; }));
    server.stop();
    EXPECT_EQ(bare.wait(), 0);

    // No process owns this name and no service is installed for it, which the peer reports with
    // exit code 3.
    auto none = PeerProcess::start({ipc_testing::peerProgram(), "forward", "com.orvane.test.LaunchNobody", "vyevent://b/x"});
    EXPECT_EQ(none.wait(), 3);
}

TEST(LaunchRequest, HundredURLsAcrossQuitsAndRestartsArriveOnceEach) {
    // Each instance quits after 30 URLs, so 100 of them need at least four: 30 + 30 + 30 + 10.
    // Requests sent while one instance is quitting must reach the next.
    const std::string log = installService("com.orvane.test.LaunchMany", 30);
    for (int i = 0; i < 100; ++i) {
        Error e;
        ASSERT_TRUE(LaunchRequestClient::openURL("com.orvane.test.LaunchMany", "vyevent://m/u?i=" + std::to_string(i), &e))
            << i << ": " << e.localizedDescription();
    }
    // The last instance has URLs to spare: a Reopen ends it.
    ASSERT_TRUE(LaunchRequestClient::reopen("com.orvane.test.LaunchMany", nullptr, false));
    ASSERT_TRUE(waitForLine(log, "reopen"));
    std::map<std::string, int> seen;
    int starts = 0;
    for (const auto& l : readLines(log)) {
        // rfind with position 0 tests only for the prefix, and substr(4) then cuts off "url " to
        // leave the URL itself.
        if (l.rfind("url ", 0) == 0) ++seen[l.substr(4)];
        starts += l == "started";
    }
    // 100 distinct URLs means that none was lost; the counts below show that none was handled
    // twice.
    ASSERT_EQ(seen.size(), 100u);
    for (const auto& [url, n] : seen) EXPECT_EQ(n, 1) << url;
    EXPECT_GE(starts, 4);
}

TEST(LaunchRequest, OpenTakesItsOptions) {
    Dictionary got;
    bool opened = false;
    LaunchRequestServer::Handlers h;
    h.open = [&](const Dictionary& d) {
        got = d;
        opened = true;
    };
    LaunchRequestServer server("com.orvane.test.LaunchOpen", h);
    ASSERT_TRUE(server.start());
    // busctl takes the signature, then the number of dictionary entries, then key, type and value
    // for each. An array states its length first, so "as" "2" is followed by two strings, the
    // second with a blank in it.
    auto call = PeerProcess::start({"busctl", "--user", "call", "com.orvane.test.LaunchOpen", "/com/orvane/Application",
                                    "com.orvane.Application", "Open", "a{sv}", "3", "action", "s", "orvaneassistant",
                                    "quiet", "b", "true", "args", "as", "2", "Skyhitch", "x y"});
    ASSERT_TRUE(runMainLoopUntil([&] { return opened; }));
    // Wrapped in a Value so that entries can be read by key and the array by index.
    const Value v(got);
    EXPECT_EQ(v["action"], Value("orvaneassistant"));
    EXPECT_TRUE(v["quiet"].isBool());
    EXPECT_EQ(v["quiet"], Value(true));
    ASSERT_TRUE(v["args"].isArray());
    EXPECT_EQ(v["args"].at(1), Value("x y"));
    std::optional<int> status;
    EXPECT_TRUE(runMainLoopUntil([&] { return (status = call.wait(0.01)).has_value(); }));
    EXPECT_EQ(status, 0);
}

// Typed members beside the launch requests: answered on the main loop, strings and string
// lists both ways, a wrong signature refused, and the typed client call.
TEST(LaunchRequest, TypedMembersAnswerBesideOpenURL) {
    const std::string name = "com.orvane.test.LaunchTyped";
    const std::string iface = "com.orvane.test.Typed";
    std::vector<std::string> urls;
    std::vector<Array> calls;
    const std::thread::id mainThread = std::this_thread::get_id();
    // Goes false at the first call on another thread and stays false, so one wrong call among many
    // is enough to fail.
    bool onMain = true;
    LaunchRequestServer::Handlers h;
    h.openURL = [&](const std::string& u) { urls.push_back(u); };
    LaunchRequestServer server(name, h);
    // "sas" is a string followed by an array of strings, which reach the handler as a[0] and a[1].
    // It answers with one list: the string first, then the elements.
    ASSERT_TRUE(server.addMember({iface, "Pair", "sas", "as", [&](const Array& a) {
                                      onMain = onMain && std::this_thread::get_id() == mainThread;
                                      calls.push_back(a);
                                      Array out{a[0]};
                                      for (const auto& v : *a[1].array()) out.push_back(v);
                                      return Value(std::move(out));
                                  }}));
    ASSERT_TRUE(server.addMember({iface, "Name", "", "s", [](const Array&) { return Value(std::string("qx90")); }}));
    // A null answer to a member that returns a list reaches the client as an empty list, as
    // checked at the end.
    ASSERT_TRUE(server.addMember({iface, "Nothing", "s", "as", [](const Array&) { return Value(); }}));
    // Answers an integer where a string is declared, which the client must see as an error.
    ASSERT_TRUE(server.addMember({iface, "Wrong", "", "s", [](const Array&) { return Value(7LL); }}));
    // Malformed members and the launch interface itself are refused.
    EXPECT_FALSE(server.addMember({iface, "Bad", "i", "", nullptr}));
    EXPECT_FALSE(server.addMember({iface, "Bad", "", "a{sv}", nullptr}));
    EXPECT_FALSE(server.addMember({std::string(kLaunchRequestInterface), "OpenURL", "s", "", nullptr}));
    ASSERT_TRUE(server.start());
    // The set of members is fixed once the server has started.
    EXPECT_FALSE(server.addMember({iface, "Late", "", "", nullptr}));

    // After sh -c and its script, the next word becomes $0 and the rest $@, so the exec runs gdbus
    // with its arguments intact, blanks included.
    auto gdbus = [&](const std::string& member, const std::vector<std::string>& args) {
        // Through a shell that joins stderr to stdout, where gdbus writes the bus error.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "gdbus", "call", "--session", "--dest", name, "--object-path",
                                      std::string(kLaunchRequestPath), "--method", member};
        argv.insert(argv.end(), args.begin(), args.end());
        return PeerProcess::start(argv);
    };
    // Pumps the loop until the child exits, since this thread has to answer its call, and then
    // collects the output. Lines are joined without breaks, and a child that has not ended in time
    // gives -1.
    auto finish = [](PeerProcess& p, std::string* out) {
        std::optional<int> status;
        EXPECT_TRUE(runMainLoopUntil([&] { return (status = p.wait(0.01)).has_value(); }));
        while (auto line = p.readLine(0.5)) *out += *line;
        return status.value_or(-1);
    };
    std::string out;
    auto pair = gdbus(iface + ".Pair", {"first one", "['a', 'b c']"});
    EXPECT_EQ(finish(pair, &out), 0) << out;
    // gdbus prints the reply as a tuple, hence the parentheses and the comma after the single
    // element.
    EXPECT_EQ(out, "(['first one', 'a', 'b c'],)");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(onMain);

    out.clear();
    auto url = gdbus(std::string(kLaunchRequestInterface) + ".OpenURL", {"vyevent://t/x"});
    EXPECT_EQ(finish(url, &out), 0) << out;
    EXPECT_EQ(urls, std::vector<std::string>{"vyevent://t/x"});

    // A wrong signature: InvalidArgs, the handler is not called.
    out.clear();
    auto wrong = gdbus(iface + ".Pair", {"only one"});
    EXPECT_NE(finish(wrong, &out), 0);
    EXPECT_NE(out.find("InvalidArgs"), std::string::npos) << out;
    // Still the one call from before, so the mismatch was caught ahead of the handler.
    EXPECT_EQ(calls.size(), 1u);

    // The typed client from another thread while the main loop serves.
    std::optional<Value> name1, nothing, bad;
    Error badError;
    std::atomic<bool> done{false};
    // The client call blocks until the reply is there. Made on the main thread, it would stop the
    // loop that has to produce that reply.
    std::thread client([&] {
        name1 = LaunchRequestClient::call(name, iface, "Name", "", {}, "s");
        nothing = LaunchRequestClient::call(name, iface, "Nothing", "s", {Value(std::string("x"))}, "as");
        bad = LaunchRequestClient::call(name, iface, "Wrong", "", {}, "s", &badError);
        done = true;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return done.load(); }));
    // The results are plain variables written by the client thread, so they are read only after
    // the join.
    client.join();
    ASSERT_TRUE(name1);
    EXPECT_EQ(name1->stringOr(), "qx90");
    ASSERT_TRUE(nothing);
    ASSERT_TRUE(nothing->array());
    EXPECT_TRUE(nothing->array()->empty());
    EXPECT_FALSE(bad);  // a handler answering another kind: an error, not a made-up value
    EXPECT_TRUE(badError);
    // A call whose values do not match its own signature is refused before sending.
    EXPECT_FALSE(LaunchRequestClient::call(name, iface, "Name", "s", {}, "s"));
}
