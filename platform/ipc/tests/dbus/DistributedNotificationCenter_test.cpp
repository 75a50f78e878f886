// labels: dbus
#include "platform/ipc/DistributedNotificationCenter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "BusTesting.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using platform::ipc_testing::PeerProcess;
using platform::ipc_testing::runMainLoopUntil;

namespace {

// Tests the distributed notification centre over a running D-Bus session bus, and over the system
// bus in the tests that need root. A test registers observers on the shared default centre, posts
// from this process or from a child process, then pumps the main run loop until the handlers have
// run. Recorder collects what a handler received, and the token from addObserver keeps the
// registration alive until it is reset or destroyed. To show that something does not arrive, a
// test waits for a later notice or pumps the loop for a fixed time. Since the centre outlives each
// test, rule counts are compared with a baseline or a lower bound.
DistributedNotificationCenter& center() { return DistributedNotificationCenter::defaultCenter(); }

// Every notice one observer received.
struct Recorder {
    // Copies in order of arrival. The observers here deliver on the main loop, the thread that
    // also reads this, so no lock is needed.
    std::vector<DistributedNotification> got;
    // The handler captures this, so the Recorder must stay at its address for as long as the
    // observer can be called. Where a test declares its Recorder before the token, reverse
    // destruction ends the registration first.
    DistributedNotificationCenter::Handler handler() {
        return [this](const DistributedNotification& n) { got.push_back(n); };
    }
};

// The value under key, or null.
const Value& at(const Dictionary& d, std::string_view key) {
    // The result refers into d and is valid only while d lives unchanged. With a missing key, the
    // type checks and comparisons in the tests fail as ordinary expectations instead of
    // dereferencing a null pointer.
    const Value* v = d.find(key);
    return v ? *v : Value::null();
}

}  // namespace

// Names and objects go into the rule as quoted text. An unescaped apostrophe would close the
// quotes early, and the rest of the name would be read as further match keys.
TEST(DistributedNotificationCenter, QuotesInNamesCannotWidenTheMatchRule) {
    // The apostrophe ends the quoted run, is written as \' outside it, and a new run begins: a'b
    // becomes 'a'\''b'. With no object given, the rule has no arg1 key.
    EXPECT_EQ(DistributedNotificationCenter::matchRule(std::string("a'b"), std::nullopt),
              "type='signal',interface='com.orvane.DistributedNotification',member='Post',arg0='a'\\''b'");
    EXPECT_EQ(DistributedNotificationCenter::matchRule(std::nullopt, std::string("x\\")),
              "type='signal',interface='com.orvane.DistributedNotification',member='Post',arg1='x\\'");
}

// Names of the suite's notices, with serial numbers holding blanks, colons, quotes and
// backslashes; a second process posts each from each object once.
TEST(DistributedNotificationCenter, ExactlyTheMatchingObserversGetEachNoticeFromAnotherProcess) {
    const std::vector<std::string> names = {
        "File Updated",
        "Store Updated",
        "Orvane Device Monitor : Add Event Observer",
        "Orvane Device Monitor : Remove Event Observer",
        "Orvane Device Monitor: Probe Device",
        "Orvane Device Monitor: Device ID List : SN 1'x",
        "Orvane Device Monitor : Device Status Updated : A\\B:C 2",
        "OrvaneIO Trap: Computer Name Modified",
        "GetQzNetworkedDevicesNotificationResult",
        "WZTSetupAssistantDidLaunchNotification",
        "WZTDeviceEventDidResolveNotification",
        "SSMScanEventChanged",
        "SSMScanSubscriptionResponse : SN' OR ''='",
    };
    const std::vector<std::string> objects = {"com.orvane.devicemonitor", "it's", "back\\slash", ""};

    // One recorder for each name and object pair; byName below holds the recorders that accept a
    // name from any object.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Recorder>> exact;
    std::map<std::string, std::unique_ptr<Recorder>> byName;
    // Dropping a token ends its registration, so all of them are kept here until the test is over.
    std::vector<DistributedNotificationCenter::Observer> tokens;
    for (const auto& name : names) {
        byName[name] = std::make_unique<Recorder>();
        tokens.push_back(center().addObserver(name, std::nullopt, byName[name]->handler()));
        for (const auto& object : objects) {
            // r refers to the slot in the map, so exact owns the Recorder while the handler points
            // at it.
            auto& r = exact[{name, object}] = std::make_unique<Recorder>();
            tokens.push_back(center().addObserver(name, object, r->handler()));
        }
    }
    Recorder agentAnyName, ends;
    tokens.push_back(center().addObserver(std::nullopt, std::string("com.orvane.devicemonitor"), agentAnyName.handler()));
    // With 13 names and 4 objects the observers need 13 * (4 + 1) + 2 = 67 rules, the last two
    // being this one and the one with any name. The count is checked as a minimum because the
    // centre is shared with whatever else is registered.
    tokens.push_back(center().addObserver(std::string("end"), std::nullopt, ends.handler()));
    // One rule per distinct pair, shared by nobody else here.
    EXPECT_GE(center().matchRuleCount(), names.size() * (objects.size() + 1) + 2);

    // Post only the first two objects of every name: the others' observers must stay empty.
    auto peer = PeerProcess::start({ipc_testing::peerProgram(), "post-lines"});
    ASSERT_TRUE(peer.valid());
    // One line per post, with a tab between name and object. No name or object here contains a tab
    // or a line break, so the fields stay unambiguous.
    for (const auto& name : names)
        for (std::size_t i = 0; i < 2; ++i) peer.writeLine(name + "\t" + objects[i]);
    // End of input tells the peer that the list is complete; its "posted" answer is read only
    // after that.
    peer.closeInput();
    ASSERT_EQ(peer.readLine(), "posted");
    // The "end" notice is a barrier. The bus keeps the messages of one sender in order, so once it
    // is here the notices posted before it have come in too, and the zero counts below mean
    // something.
    ASSERT_TRUE(runMainLoopUntil([&] { return !ends.got.empty(); }));

    for (const auto& name : names) {
        // Both posted objects reach the observer that named no object, hence two.
        EXPECT_EQ(byName[name]->got.size(), 2u) << name;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto& got = exact[{name, objects[i]}]->got;
            // An assertion rather than an expectation, because got[0] is read below and must exist
            // for the first two objects.
            ASSERT_EQ(got.size(), i < 2 ? 1u : 0u) << name << " / " << objects[i];
            if (got.empty()) continue;
            EXPECT_EQ(got[0].name, name);
            EXPECT_EQ(got[0].object, objects[i]);
            // Type and value are checked separately, so a boolean that came back as the integer 1
            // or 0 would be noticed.
            EXPECT_TRUE(at(got[0].userInfo, "Flag").isBool());
            EXPECT_TRUE(at(got[0].userInfo, "Off").isBool());
            EXPECT_EQ(at(got[0].userInfo, "Flag"), Value(true));
            EXPECT_EQ(at(got[0].userInfo, "Off"), Value(false));
            EXPECT_TRUE(at(got[0].userInfo, "Index").isInteger());
            // The peer was started without a uid of its own, so it runs as the same user as this
            // test.
            EXPECT_EQ(got[0].senderUID, ::getuid());
            EXPECT_EQ(got[0].scope, DistributedNotificationScope::Session);
        }
    }
    // The first object is posted once under each name, so the observer of that object with any
    // name gets 13 notices.
    EXPECT_EQ(agentAnyName.got.size(), names.size());
    // The peer keeps running after "posted" and has to be stopped. wait() reports death by a
    // signal in the shell's manner, 128 plus the signal number.
    peer.kill(SIGTERM);
    EXPECT_EQ(peer.wait(), 128 + SIGTERM);
}

TEST(DistributedNotificationCenter, OwnPostsArriveAfterPostReturnsAsSeparateDeliveries) {
    Recorder r;
    auto token = center().addObserver(std::string("own post"), std::nullopt, r.handler());
    // The main loop does not run inside this loop, so nothing may reach the recorder yet, even
    // though the earlier posts are already on their way.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(center().post("own post", "me", {{"Index", Value(i)}}));
        EXPECT_TRUE(r.got.empty()) << "delivered inside post";
    }
    // Three posts under one name and object must stay three deliveries; merging them would leave
    // this waiting until it times out.
    ASSERT_TRUE(runMainLoopUntil([&] { return r.got.size() == 3; }));
    // The Index values 0, 1 and 2 also show that the order of posting is kept.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.got[i].userInfo["Index"], Value(i));
    EXPECT_EQ(r.got[0].senderUID, ::getuid());
}

TEST(DistributedNotificationCenter, APrivateModeHoldsDeliveryUntilTheDefaultModeRuns) {
    Recorder r;
    auto token = center().addObserver(std::string("private mode"), std::nullopt, r.handler());
    ASSERT_TRUE(center().post("private mode", ""));
    auto loop = RunLoop::main();
    // The timer is set for the distant future and is there to give the private mode something to
    // wait on while it runs. Its handler has nothing to do.
    auto keeper = Timer::create(kDistantFuture, std::chrono::hours(1), [](Timer&) {});
    loop->addTimer(keeper, "DMDiscoveryMode");
    // The loop turns for 0.3 s in a mode the observer did not ask for, which gives a wrong
    // delivery time to show up.
    loop->runMode("DMDiscoveryMode", 0.3);
    keeper->invalidate();
    EXPECT_TRUE(r.got.empty());
    // The notice was held, not lost: the first run in the default mode hands it over.
    EXPECT_TRUE(runMainLoopUntil([&] { return r.got.size() == 1; }));
}

// Receiving from the bus and calling the handler may happen in different modes. Here the observer
// accepts delivery in MyMode alone, although the loop is the same main loop.
TEST(DistributedNotificationCenter, DeliveryOnAnotherLoopsModesOnly) {
    Recorder r;
    auto token = center().addObserver(std::string("other modes"), std::nullopt, r.handler(),
                                      DistributedNotificationCenter::Delivery::onLoop(RunLoop::main(), {"MyMode"}));
    ASSERT_TRUE(center().post("other modes", ""));
    runMainLoopUntil([] { return false; }, 0.3);  // the default mode receives, but does not deliver
    EXPECT_TRUE(r.got.empty());
    auto keeper = Timer::create(kDistantFuture, std::chrono::hours(1), [](Timer&) {});
    RunLoop::main()->addTimer(keeper, "MyMode");
    // Each turn lasts at most 0.05 s and the loop stops at the first notice, so the wait is
    // limited to about 5 s.
    for (int i = 0; i < 100 && r.got.empty(); ++i) RunLoop::main()->runMode("MyMode", 0.05, true);
    keeper->invalidate();
    EXPECT_EQ(r.got.size(), 1u);
}

TEST(DistributedNotificationCenter, BadInputFailsToPost) {
    Error e;
    // In UTF-8 the byte C3 must be followed by a byte from 80 to BF, and 28 is not one. D-Bus
    // strings have to be valid UTF-8, so the name cannot be sent, and post must report that as an
    // error.
    EXPECT_FALSE(center().post(std::string("bad \xC3\x28 utf8"), "", {}, 0, &e));
    EXPECT_EQ(e.domain(), kIPCErrorDomain);
    // The blob alone is one byte over the limit, so the user info is too large whatever the
    // encoding adds.
    Data big(kDistributedNotificationMaxUserInfo + 1, 7);
    EXPECT_FALSE(center().post("big", "", {{"Blob", Value(big)}}, 0, &e));
    EXPECT_EQ(e.code(), kIPCInvalidArgumentsError);
    // A null value is no bad input: the post still succeeds.
    EXPECT_TRUE(center().post("small", "", {{"Null removes a key", Value()}}));
}

// Another user's process on the machine's bus claims to be root in its payload.
TEST(DistributedNotificationCenter, SenderUidComesFromTheBusNotThePayload) {
    // Only root can start a process under another uid, so for other users the test is skipped, not
    // failed.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    ASSERT_TRUE(center().hasSystemBus());
    Recorder r;
    auto token = center().addObserver(std::string("Store Updated"), std::nullopt, r.handler());
    const auto peerCopy = ipc_testing::portablePeer();
    ASSERT_FALSE(peerCopy.program.empty());
    // With "linger" the peer stays connected until its input is closed below, so its uid can still
    // be looked up while the notice is handled.
    auto peer = PeerProcess::start({peerCopy.program, "post", "all", "Store Updated", "com.orvane.agent", "1", "linger"},
                                   65534, {peerCopy.libraryPathEntry});
    ASSERT_EQ(peer.readLine(), "posted");
    ASSERT_TRUE(runMainLoopUntil([&] { return r.got.size() == 1; }));
    // The claim in the payload arrives unchanged as ordinary data; only senderUID says who posted.
    EXPECT_EQ(at(r.got[0].userInfo, "Current User Name"), Value("root"));
    EXPECT_EQ(r.got[0].senderUID, std::optional<uid_t>(65534));
    EXPECT_EQ(r.got[0].scope, DistributedNotificationScope::AllSessions);
    peer.closeInput();
    EXPECT_EQ(peer.wait(), 0);

    // A poster that is gone before anyone asks: its uid or unknown, never root.
    auto info = PropertyList::writeIPC(Value(Dictionary{{"Current User Name", Value("root")}}));
    ASSERT_TRUE(info);
    // Spells the encoded property list the way dbus-send takes an array, with a comma before each
    // byte but the first: 1, 2, 3 becomes array:byte:1,2,3.
    std::string bytes = "array:byte:";
    for (std::size_t i = 0; i < info->size(); ++i) bytes += (i ? "," : "") + std::to_string((*info)[i]);
    // dbus-send exits once the signal is sent, so its connection may be gone before the centre can
    // ask the bus who owned it.
    auto quick = PeerProcess::start({"dbus-send", "--system", "--type=signal", "/com/orvane/DistributedNotification",
                                     "com.orvane.DistributedNotification.Post", "string:Store Updated",
                                     "string:com.orvane.agent", bytes},
                                    65534);
    EXPECT_EQ(quick.wait(), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return r.got.size() == 2; }));
    // An empty optional also differs from one holding 0, so an unknown sender passes here and root
    // does not.
    EXPECT_NE(r.got[1].senderUID, std::optional<uid_t>(0));
    if (r.got[1].senderUID) {
        EXPECT_EQ(*r.got[1].senderUID, 65534u);
    }
}

// Another user posts user info whose references to one data object would decode to
// hundreds of megabytes; the listener drops it and keeps its memory.
TEST(DistributedNotificationCenter, SharedReferenceNoticesFromAnotherUserAreDroppedCheaply) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    ASSERT_TRUE(center().hasSystemBus());
    Recorder r;
    auto token = center().addObserver(std::string("Store Updated"), std::nullopt, r.handler());
    const auto peerCopy = ipc_testing::portablePeer();
    ASSERT_FALSE(peerCopy.program.empty());
    // ru_maxrss is a high-water mark that never falls. The difference from a later reading
    // therefore shows even a short peak that has been freed again.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    struct Case {
        const char* what;
        // Both numbers are text because they go straight onto the peer's command line. In the
        // first case 60000 references to 4000 bytes would decode to 240,000,000 bytes.
        const char* refs;
        const char* size;
    } cases[] = {
        {"under the system bus cap, 240 MB decoded", "60000", "4000"},
        {"over the system bus cap", "1000000", "4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Five posts of each kind, so a cost paid for every notice has the chance to add up.
        for (int i = 0; i < 5; ++i) {
            auto peer = PeerProcess::start(
                {peerCopy.program, "post-shared", "all", "Store Updated", "com.orvane.agent", c.refs, c.size}, 65534,
                {peerCopy.libraryPathEntry});
            // The peer reports success for oversized notices too; that they were dropped shows
            // only in what the recorder holds at the end.
            ASSERT_EQ(peer.readLine(), "posted");
            EXPECT_EQ(peer.wait(), 0);
        }
    }
    // A well-formed notice behind them still arrives, and alone.
    auto peer = PeerProcess::start({peerCopy.program, "post", "all", "Store Updated", "com.orvane.agent", "1"}, 65534,
                                   {peerCopy.libraryPathEntry});
    ASSERT_EQ(peer.readLine(), "posted");
    ASSERT_TRUE(runMainLoopUntil([&] { return !r.got.empty(); }));
    // Keeps the loop turning a little longer, so that a large notice delivered late would still be
    // counted.
    runMainLoopUntil([] { return false; }, 0.2);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(at(r.got[0].userInfo, "Index"), Value(0));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux the figure is in KiB, so the limit is 64 MiB. Decoding just one of the 240 MB
    // payloads in full would exceed it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory gained";
}

TEST(DistributedNotificationCenter, SystemBusNoticesHaveATighterCap) {
    // 100 << 10 is 102400 bytes: too much for a post to all sessions, yet accepted below for the
    // session alone.
    Dictionary big{{"Bytes", Value(Data(100u << 10, 7))}};
    Error e;
    EXPECT_FALSE(center().post("capped", "", big, DistributedNotificationCenter::kPostToAllSessions, &e));
    EXPECT_EQ(e.code(), kIPCInvalidArgumentsError);
    Recorder r;
    auto token = center().addObserver(std::string("capped"), std::nullopt, r.handler());
    // The same dictionary goes through without the flag, so the refusal above comes from the route
    // and not from the content.
    ASSERT_TRUE(center().post("capped", "session", big));
    ASSERT_TRUE(runMainLoopUntil([&] { return !r.got.empty(); }));
    EXPECT_EQ(r.got[0].object, "session");
}

TEST(DistributedNotificationCenter, MalformedNoticesAreDroppedAndLaterOnesStillArrive) {
    Recorder r;
    auto token = center().addObserver(std::string("garbled"), std::nullopt, r.handler());
    // The signal has the right shape, but its three bytes are not a property list.
    auto bad = PeerProcess::start({"dbus-send", "--session", "--type=signal", "/com/orvane/DistributedNotification",
                                   "com.orvane.DistributedNotification.Post", "string:garbled", "string:",
                                   "array:byte:1,2,3"});
    EXPECT_EQ(bad.wait(), 0);
    // Here the shape itself is wrong: the name is the only argument, with no object or user info
    // after it.
    auto shape = PeerProcess::start({"dbus-send", "--session", "--type=signal", "/com/orvane/DistributedNotification",
                                     "com.orvane.DistributedNotification.Post", "string:garbled"});
    // Both senders have exited before the good notice is posted, so their signals are sent ahead
    // of it.
    EXPECT_EQ(shape.wait(), 0);
    ASSERT_TRUE(center().post("garbled", "good"));
    ASSERT_TRUE(runMainLoopUntil([&] { return !r.got.empty(); }));
    // A short extra run, so that a bad notice handed over late would push the count past one.
    runMainLoopUntil([] { return false; }, 0.1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].object, "good");
}

TEST(DistributedNotificationCenter, AnotherSessionSeesNoSessionNotice) {
    // The peer runs under a session bus of its own.
    auto peer = PeerProcess::start({"dbus-run-session", "--", ipc_testing::peerProgram(), "probe", "cross session"});
    // The post must wait for "ready". Sent earlier, it could be missed simply because the probe
    // was not yet listening.
    ASSERT_EQ(peer.readLine(), "ready");
    ASSERT_TRUE(center().post("cross session", ""));
    // Asks the probe for its count only after the post has been made, so the zero covers that
    // notice.
    peer.writeLine("go");
    EXPECT_EQ(peer.readLine(), "received 0");
    EXPECT_EQ(peer.wait(), 0);
}

// What an observer of each behaviour gets while the centre is suspended and after.
TEST(DistributedNotificationCenter, SuspensionBehaviours) {
    using B = DistributedNotificationCenter::SuspensionBehavior;
    struct Case {
        B behavior;
        std::vector<std::string> whileSuspended;  // objects delivered before resuming
        std::vector<std::string> afterResume;     // everything, in order
    };
    // Posted while suspended: a, b, a, then i (immediate, which first hands over what
    // the observer kept); then resumed, then c.
    const Case cases[] = {
        {B::Drop, {"i"}, {"i", "c"}},
        {B::Coalesce, {"b", "a", "i"}, {"b", "a", "i", "c"}},
        {B::Hold, {"a", "b", "a", "i"}, {"a", "b", "a", "i", "c"}},
        {B::DeliverImmediately, {"a", "b", "a", "i"}, {"a", "b", "a", "i", "c"}},
    };
    // The a, b, a posted first show the differences. Drop loses all three. Coalesce keeps one for
    // each object at the place of its last post, giving b, a. Hold keeps all three until the
    // immediate post releases them. DeliverImmediately never keeps them back and so ends with the
    // same list as Hold.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.behavior));
        // Recorders and tokens are new in each pass and die at its end, so the observer of one
        // behaviour hears nothing of the next.
        Recorder r, marker;
        auto token = center().addObserver(std::string("suspend"), std::nullopt, r.handler(),
                                          DistributedNotificationCenter::Delivery::mainLoop(), c.behavior);
        // Gets its notices even during suspension. Its post comes last, so its arrival shows that
        // the earlier ones have been dealt with.
        auto markerToken = center().addObserver(std::string("suspend marker"), std::nullopt, marker.handler(),
                                                DistributedNotificationCenter::Delivery::mainLoop(),
                                                B::DeliverImmediately);
        auto objects = [&] {
            std::vector<std::string> v;
            for (auto& n : r.got) v.push_back(n.object);
            return v;
        };
        center().setSuspended(true);
        for (const char* o : {"a", "b", "a"}) ASSERT_TRUE(center().post("suspend", o));
        // The flag overrides the suspension for this one post, even for an observer that drops
        // notices.
        ASSERT_TRUE(center().post("suspend", "i", {}, DistributedNotificationCenter::kDeliverImmediately));
        ASSERT_TRUE(center().post("suspend marker", ""));
        ASSERT_TRUE(runMainLoopUntil([&] { return marker.got.size() == 1; }));
        runMainLoopUntil([] { return false; }, 0.05);
        EXPECT_EQ(objects(), c.whileSuspended);
        center().setSuspended(false);
        ASSERT_TRUE(center().post("suspend", "c"));
        // Nothing is posted after c, so once it is at the back the list is complete and can be
        // compared in order.
        ASSERT_TRUE(runMainLoopUntil([&] { return !r.got.empty() && r.got.back().object == "c"; }));
        EXPECT_EQ(objects(), c.afterResume);
    }
}

TEST(DistributedNotificationCenter, CoalescingKeepsTheLastOfEachNameAndObject) {
    Recorder r, marker;
    using B = DistributedNotificationCenter::SuspensionBehavior;
    auto token = center().addObserver(std::string("coalesce"), std::nullopt, r.handler(),
                                      DistributedNotificationCenter::Delivery::mainLoop(), B::Coalesce);
    auto m = center().addObserver(std::string("coalesce marker"), std::nullopt, marker.handler(),
                                  DistributedNotificationCenter::Delivery::mainLoop(), B::DeliverImmediately);
    center().setSuspended(true);
    // Three notices with equal name and object but different user info; only the one with Index 2
    // may survive.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(center().post("coalesce", "a", {{"Index", Value(i)}}));
    ASSERT_TRUE(center().post("coalesce", "b"));
    ASSERT_TRUE(center().post("coalesce marker", ""));
    ASSERT_TRUE(runMainLoopUntil([&] { return marker.got.size() == 1; }));
    // The marker has arrived, so the posts to this observer have been through the centre, and none
    // was handed over early.
    EXPECT_TRUE(r.got.empty());
    center().setSuspended(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return r.got.size() == 2; }));
    EXPECT_EQ(r.got[0].object, "a");
    EXPECT_EQ(at(r.got[0].userInfo, "Index"), Value(2));
    // The object is part of the key, so b is kept beside a and follows it in order of posting.
    EXPECT_EQ(r.got[1].object, "b");
}

TEST(DistributedNotificationCenter, MatchRulesAreCountedPerNameAndObject) {
    // The centre is shared and may already hold rules, so only the change from this number counts.
    const std::size_t before = center().matchRuleCount();
    Recorder r;
    auto a = center().addObserver(std::string("counted"), std::string("x"), r.handler());
    auto b = center().addObserver(std::string("counted"), std::string("x"), r.handler());
    // Two observers of the same name and object share one rule on the bus.
    EXPECT_EQ(center().matchRuleCount(), before + 1);
    a.reset();
    // The second observer still needs the rule; removing it with the first token would silence b.
    EXPECT_EQ(center().matchRuleCount(), before + 1);
    b.reset();
    EXPECT_EQ(center().matchRuleCount(), before);
}
