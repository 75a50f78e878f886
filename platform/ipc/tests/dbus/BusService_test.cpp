// labels: dbus
#include "platform/ipc/BusService.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <set>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BusTesting.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ipc/BusProxy.h"

using namespace platform;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

// Checks two pure name conversions, without a bus. A selector becomes a member name by
// capitalising the first letter of each part and dropping the colons. In a bus name element, a
// byte that does not fit is written as an underscore and two hex digits.
TEST(BusService, MemberNamesAndEscapedNameElements) {
    EXPECT_EQ(BusService::memberNameForSelector("a:forB:"), "AForB");
    EXPECT_EQ(BusService::memberNameForSelector("settingsForFeature:forDeviceWithSerialNumber:"),
              "SettingsForFeatureForDeviceWithSerialNumber");
    EXPECT_EQ(BusService::memberNameForSelector("noteSetupAssistantIsRunning:"), "NoteSetupAssistantIsRunning");
    struct Case {
        const char* text;
        const char* escaped;
    };
    // The pairs that could collide are the point. "j.doe" gives "j_2Edoe", so a literal "j_2Edoe"
    // must have its own underscore escaped to "j_5F2Edoe". Likewise the empty text takes "_",
    // which pushes a real "_" to "_5F". A digit is escaped only in first place ("1user" against
    // "u1"), and a two-byte UTF-8 letter gives two escapes.
    const Case cases[] = {
        {"jdoe", "jdoe"},         {"j.doe", "j_2Edoe"},       {"j_2Edoe", "j_5F2Edoe"}, {"1user", "_31user"},
        {"u1", "u1"},             {"", "_"},                  {"_", "_5F"},             {"a-b c", "a_2Db_20c"},
        {"\xC3\xA9", "_C3_A9"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        EXPECT_EQ(BusService::escapeBusNameElement(c.text), c.escaped) << c.text;
        // insert() reports false for a value already present, so two rows sharing one escaped form
        // fail here.
        EXPECT_TRUE(seen.insert(c.escaped).second) << "two texts gave " << c.escaped;
    }
}

// The second start must fail with the specific code for a taken name, and must not disturb the
// service that already owns it.
TEST(BusService, ATakenNameFails) {
    BusService first("com.orvane.test.Taken");
    ASSERT_TRUE(first.start());
    BusService second("com.orvane.test.Taken");
    Error e;
    EXPECT_FALSE(second.start(&e));
    EXPECT_EQ(e.code(), kIPCNameTakenError);
    EXPECT_TRUE(first.isRunning());
}

// An echo handler sends the arguments straight back, so each value crosses the bus twice, once in
// each direction. The rest checks which error code a caller gets for a failing handler and for a
// name without an owner.
TEST(BusService, NullsAndBooleansTravelBothWaysAndErrorsAreNamed) {
    BusService service("com.orvane.test.Echo");
    service.addMethod("/test", "Echo", [](const BusCall& c, Error*) { return std::optional<Array>(c.arguments); });
    service.addMethod("/test", "Fail", [](const BusCall&, Error* e) -> std::optional<Array> {
        setError(e, Error::withDescription("test", 1, "no such device"));
        return std::nullopt;
    });
    ASSERT_TRUE(service.start());
    BusProxy proxy("com.orvane.test.Echo", "/test");
    // Null appears both as a direct argument and inside a dictionary, since either place could
    // lose it or turn it into something else.
    const Array args = {Value(), Value(true), Value(Dictionary{{"removed", Value()}, {"n", Value(3)}}), Value("x")};
    auto reply = proxy.call("Echo", args);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 4u);
    EXPECT_TRUE((*reply)[0].isNull());
    EXPECT_TRUE((*reply)[1].isBool());
    EXPECT_EQ(Value(*reply), Value(args));

    Error e;
    EXPECT_FALSE(proxy.call("Fail", {}, 5, &e));
    // The caller sees the general failure code, not the handler's own code 1; the handler's text
    // survives inside the description.
    EXPECT_EQ(e.code(), kIPCFailedError);
    EXPECT_NE(e.localizedDescription().find("no such device"), std::string::npos);

    BusProxy nobody("com.orvane.test.Nobody", "/test");
    EXPECT_FALSE(nobody.call("Echo", {}, 5, &e));
    EXPECT_EQ(e.code(), kIPCServiceUnknownError);
    // The same call to the same unowned name, but with false as last argument, reports a different
    // code. Callers that tell the two apart depend on this.
    EXPECT_FALSE(nobody.call("Echo", {}, 5, &e, false));
    EXPECT_EQ(e.code(), kIPCNameHasNoOwnerError);
    EXPECT_FALSE(nobody.hasOwner());
    EXPECT_TRUE(proxy.hasOwner());
}

// Two peer processes send 60 calls each at the same time. The handler must never run twice at
// once, and each client's calls must keep their order, while the interleaving of the two clients
// is left open.
TEST(BusService, TwoClientsCallsRunOneAtATimeInArrivalOrder) {
    std::mutex lock;
    std::vector<std::string> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    BusService service("com.orvane.test.Order");
    service.addMethod("/test", "Record", [&](const BusCall& c, Error*) {
        // fetch_add returns the earlier count, so anything but 0 means another call is still
        // inside the handler.
        if (running.fetch_add(1) != 0) overlapped = true;
        // Holding each call for a moment gives a second one the chance to overlap if calls were
        // not serialised.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        long long index;
        {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(c.arguments.empty() ? "" : c.arguments[0].stringOr());
            // The answer is the position in the shared order, from 1 to 120 over both clients.
            index = static_cast<long long>(order.size());
        }
        running.fetch_sub(1);
        return std::optional<Array>(Array{Value(index)});
    });
    ASSERT_TRUE(service.start());
    auto a = PeerProcess::start({ipc_testing::peerProgram(), "calls", "com.orvane.test.Order", "a", "60"});
    auto b = PeerProcess::start({ipc_testing::peerProgram(), "calls", "com.orvane.test.Order", "b", "60"});
    for (PeerProcess* p : {&a, &b}) {
        long long last = 0;
        for (int i = 0; i < 60; ++i) {
            auto line = p->readLine();
            ASSERT_TRUE(line);
            const long long n = std::stoll(*line);
            // A client sees gaps where the other's calls came between, such as 1, 3, 4, so its
            // numbers need only rise.
            EXPECT_GT(n, last);
            last = n;
        }
        EXPECT_EQ(p->readLine(), "done");
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_FALSE(overlapped);
    std::lock_guard<std::mutex> g(lock);
    // 2 clients times 60 calls. The loop then follows each client's own counter: "a-0", "b-0",
    // "a-1" passes, "a-1" before "a-0" does not.
    ASSERT_EQ(order.size(), 120u);
    int nextA = 0, nextB = 0;
    for (const auto& s : order) {
        if (s[0] == 'a') EXPECT_EQ(s, "a-" + std::to_string(nextA++));
        else EXPECT_EQ(s, "b-" + std::to_string(nextB++));
    }
}

// Block cannot finish until the test sets release, which happens only after callOneWay() has
// returned. A one-way call that waited for its handler would therefore never get that far.
TEST(BusService, OneWayCallsDoNotWaitAndStayInOrder) {
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> seen;
    BusService service("com.orvane.test.OneWay");
    service.addMethod("/test", "Block", [&](const BusCall& c, Error*) {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return release; });
        // The text records whether the handler was told that no reply is wanted, so the final
        // comparison checks the flag as well as the order.
        seen.push_back(c.oneWay ? "block one-way" : "block");
        return std::optional<Array>(Array{});
    });
    service.addMethod("/test", "Ping", [&](const BusCall&, Error*) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back("ping");
        return std::optional<Array>(Array{});
    });
    ASSERT_TRUE(service.start());
    BusProxy proxy("com.orvane.test.OneWay", "/test");
    EXPECT_TRUE(proxy.callOneWay("Block"));  // returns while the handler is held
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
    }
    cv.notify_all();
    // Ping is an ordinary call, so its reply shows that its handler has run. As calls run in
    // order, Block has been recorded by then too.
    EXPECT_TRUE(proxy.call("Ping"));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"block one-way", "ping"}));
}

// The handler sleeps up to 300 times 10 ms, about 3 s, while the caller allows 0.3 s. The 2.5 s
// limit below lies between the two, which leaves room for a slow machine but still fails if the
// call waited for the handler.
TEST(BusService, AStalledHandlerGivesNoReplyOnTime) {
    std::atomic<bool> stop{false};
    BusService service("com.orvane.test.Stall");
    service.addMethod("/test", "Stall", [&](const BusCall&, Error*) {
        for (int i = 0; i < 300 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::optional<Array>(Array{});
    });
    ASSERT_TRUE(service.start());
    BusProxy proxy("com.orvane.test.Stall", "/test");
    Error e;
    const auto start = Clock::now();
    EXPECT_FALSE(proxy.call("Stall", {}, 0.3, &e));
    EXPECT_EQ(e.code(), kIPCNoReplyError);
    // Returned on its own time-out, long before the handler would have answered.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    // Ends the handler's loop at its next step instead of after the full 3 s.
    stop = true;
}

// The service watches each client that registers, through a proxy on the caller's own bus name.
// The peer registers and then idles until it is killed, which it cannot handle or announce, so the
// notice has to come from the loss of its connection.
TEST(BusService, AKilledClientFiresItsWatcher) {
    std::mutex lock;
    std::vector<std::shared_ptr<BusProxy>> clients;
    std::atomic<int> ended{0};
    BusService service("com.orvane.test.Watch");
    service.addMethod("/test", "Register", [&](const BusCall& c, Error*) {
        auto proxy = std::make_shared<BusProxy>(c.sender, "/");
        proxy->watchPeer([&] { ++ended; });
        std::lock_guard<std::mutex> g(lock);
        // Keeps the proxy, and the watch with it, alive after the handler returns.
        clients.push_back(proxy);
        return std::optional<Array>(Array{});
    });
    ASSERT_TRUE(service.start());
    auto peer = PeerProcess::start({ipc_testing::peerProgram(), "hold", "com.orvane.test.Watch"});
    ASSERT_EQ(peer.readLine(), "registered");
    // The predicate never holds, so this just runs the loop for 0.1 s, to show that the watcher
    // stays quiet while the peer lives.
    runMainLoopUntil([] { return false; }, 0.1);
    EXPECT_EQ(ended.load(), 0);
    peer.kill(SIGKILL);
    // 128 + 9 = 137 confirms that the signal ended the peer, not an exit of its own.
    EXPECT_EQ(peer.wait(), 128 + SIGKILL);
    EXPECT_TRUE(runMainLoopUntil([&] { return ended.load() == 1; }));
}

// The old object is still alive when the new owner starts, so it is stop() that must free the
// name, not the destructor.
TEST(BusService, StopReleasesTheNameSoANewOwnerCanTakeIt) {
    auto service = std::make_unique<BusService>("com.orvane.test.Restart");
    ASSERT_TRUE(service->start());
    service->stop();
    BusService next("com.orvane.test.Restart");
    EXPECT_TRUE(next.start());
}

// Peer callbacks run where the proxy is scheduled: the first loop still counted.
TEST(BusService, PeerCallbacksRunOnTheCountedRunLoop) {
    auto thread = Thread::startRunLoopThread("scheduled");
    ASSERT_TRUE(thread);
    BusService service("com.orvane.test.Scheduled");
    ASSERT_TRUE(service.start());
    BusProxy proxy("com.orvane.test.Scheduled", "/test");
    // Added twice and removed once, the loop has a count of 1 and must still receive callbacks.
    proxy.addRunLoop(thread->runLoop(), std::string(kDefaultRunLoopMode));
    proxy.addRunLoop(thread->runLoop(), std::string(kDefaultRunLoopMode));
    proxy.removeRunLoop(thread->runLoop(), std::string(kDefaultRunLoopMode));  // still counted once
    std::atomic<bool> onThread{false}, fired{false};
    proxy.watchPeer([&] {
        // Stored before fired, since the main thread reads onThread as soon as it sees fired set.
        onThread = thread->isCurrent();
        fired = true;
    });
    // Stopping the service takes the name off the bus, which is the event the proxy is watching
    // for.
    service.stop();
    EXPECT_TRUE(runMainLoopUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onThread);
    thread->stopRunLoop();
    thread->join();
}

// What a standard client lists: busctl introspects the name's objects (children included).
TEST(BusService, BusctlListsTheMethodsOfEachObject) {
    // The tool is optional on a test machine, so its absence skips the test instead of failing it.
    if (std::system("command -v busctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no busctl";
    BusService service("com.orvane.test.Described");
    auto echo = [](const BusCall& c, Error*) { return std::optional<Array>(c.arguments); };
    service.addMethod("/com/orvane/test/one", "Echo", echo);
    // An explicit interface on the same path: the object must list it beside com.orvane.Service,
    // under which the methods added without one appear.
    service.addMethod("/com/orvane/test/one", "Other", echo, "com.orvane.Other");
    service.addMethod("/com/orvane/test/two", "Ping", echo);
    ASSERT_TRUE(service.start());
    auto run = [](const std::string& command) {
        std::string out;
        if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    };
    // The hides column catches methods leaking between objects: Ping must not show on "one", nor
    // Echo on "two".
    const struct {
        const char* path;
        std::vector<std::string> shows;
        std::vector<std::string> hides;
    } cases[] = {
        {"/com/orvane/test/one", {"com.orvane.Service", ".Echo", "com.orvane.Other", ".Other", "org.freedesktop.DBus.Introspectable"}, {".Ping"}},
        {"/com/orvane/test/two", {".Ping"}, {".Echo"}},
    };
    for (const auto& c : cases) {
        const std::string out = run(std::string("busctl --user introspect --no-pager com.orvane.test.Described ") + c.path);
        for (const std::string& s : c.shows) EXPECT_NE(out.find(s), std::string::npos) << c.path << " lacks " << s << ":\n" << out;
        for (const std::string& s : c.hides) EXPECT_EQ(out.find(s), std::string::npos) << c.path << " shows " << s << ":\n" << out;
    }
    // Only the two leaf paths were registered, so finding both shows that the service also
    // describes the way down to them from the root.
    const std::string tree = run("busctl --user tree --no-pager com.orvane.test.Described");
    for (const char* path : {"/com/orvane/test/one", "/com/orvane/test/two"})
        EXPECT_NE(tree.find(path), std::string::npos) << tree;
}
