// labels: concurrency
// Synchronous discovery: it runs the caller's loop in its own mode until no new service has
// come for the time-out, then answers each equal record once.
#include "DiscoveryTestSupport.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/NotificationCenter.h"

using namespace discoverytest;

namespace {
const std::string kPrinter = "socket://192.0.2.20/?bidi";
const std::string kOther = "socket://192.0.2.21/?bidi";

double secondsSince(platform::TimePoint began) {
    return std::chrono::duration<double>(platform::Clock::now() - began).count();
}

// Records, and what the engine's parameters were while the events came in.
class SyncRecorder : public Recorder {
public:
    std::shared_ptr<ADMBaseDiscovery> engine;
    std::vector<std::string> modes;

protected:
    void add(Event e) override {
        modes.push_back(platform::RunLoop::current()->currentMode());
        Recorder::add(std::move(e));
    }
};
}  // namespace

class SyncDiscoveryTest : public DiscoveryTest {};

TEST_F(SyncDiscoveryTest, EndsOneTimeOutAfterTheLastNewServiceAndAnswersEqualRecordsOnce) {
    Dictionary parameters;
    // Both sessions (one per channel name) announce the same printer; one loses another.
    addScript(parameters, "IP",
              eventsScript({step(0.1, kDMTestDiscoveryAnnounceKey, kPrinter),
                            step(0.1, kDMTestDiscoveryAnnounceKey, kOther),
                            step(0.15, kDMTestDiscoveryRemoveKey, kOther)}));
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{"Print", "Embedded Web Server"});
    engine->setParameters(parameters);
    auto recorder = std::make_shared<SyncRecorder>();
    engine->setDelegate(recorder);
    engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    engine->scheduleInRunLoop(loop_, "Other");

    std::mutex lock;  // guards syncFlags
    std::vector<bool> syncFlags;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMTestDiscoveryStartedNotification, nullptr, [&](const platform::Notification& n) {
            const Dictionary* parameters = n.userInfo.find(kDMTestDiscoveryParametersKey)->dictionary();
            const Value* flag = parameters ? parameters->find(kDMSyncDiscoveryKey) : nullptr;
            std::lock_guard guard(lock);
            syncFlags.push_back(flag && flag->toBool(false));
        });
    const auto began = platform::Clock::now();
    auto found = engine->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 0.2);
    const double took = secondsSince(began);

    EXPECT_GE(took, 0.3);  // the announcement at 0.1 s renewed the full 0.2 s
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uri().value_or(""), kPrinter);
    EXPECT_EQ(recorder->count("find"), 4);  // every announcement reaches the delegate
    auto names = recorder->names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "willStart");
    EXPECT_EQ(names.back(), "didStop");  // delivered inside the call
    for (const auto& mode : recorder->modes) EXPECT_EQ(mode, kDMDiscoveryMode);
    for (const auto& e : recorder->events()) EXPECT_EQ(e.thread, std::this_thread::get_id());

    // The schedule and parameters are as before the call.
    EXPECT_EQ(engine->runLoop(), loop_);
    EXPECT_EQ(engine->runLoopModes(), (std::set<std::string>{std::string(platform::kDefaultRunLoopMode), "Other"}));
    EXPECT_EQ(engine->parameters(), parameters);
    EXPECT_FALSE(engine->isStarted());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(syncFlags, (std::vector<bool>{true, true}));  // both sessions knew they ran synchronously
    }
    // And the engine still delivers on the old schedule.
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    ASSERT_TRUE(runUntil([&] { return recorder->count("willStart") == 2; }));
    EXPECT_EQ(recorder->modes.back(), platform::kDefaultRunLoopMode);
    engine->stop();
    release(engine);
}

TEST_F(SyncDiscoveryTest, ZeroTimeOutStartsAndStopsAtOnce) {
    Dictionary parameters;
    addScript(parameters, "USB", eventsScript({step(5.0, kDMTestDiscoveryAnnounceKey, kPrinter)}));
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{"Print"});
    engine->setParameters(parameters);
    auto recorder = std::make_shared<Recorder>();
    engine->setDelegate(recorder);
    const auto began = platform::Clock::now();
    auto found = engine->performDiscoveryForConnectionTypes(std::vector<std::string>{"USB"}, 0);
    EXPECT_LT(secondsSince(began), 5.0);
    EXPECT_TRUE(found.empty());
    // The stop drops what was still queued (the will-start notice among it) and reports the stop.
    EXPECT_EQ(recorder->names().back(), "didStop");
    EXPECT_EQ(recorder->count("didStop"), 1);
    EXPECT_FALSE(engine->isStarted());
    EXPECT_FALSE(engine->runLoop());  // it was not scheduled before
    release(engine);
}

TEST_F(SyncDiscoveryTest, RefusedWhileADiscoveryRuns) {
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{"Print"});
    auto recorder = std::make_shared<Recorder>();
    engine->setDelegate(recorder);
    engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    EXPECT_TRUE(engine->performDiscoveryWithTimeout(0.05).empty());
    ASSERT_TRUE(runUntil([&] { return recorder->count("notDiscover") == 1; }));
    EXPECT_EQ(recorder->events().back().error, kDMDiscoveryRunningAlreadyDescription);
    EXPECT_TRUE(engine->isStarted());
    engine->stop();
    release(engine);
}
