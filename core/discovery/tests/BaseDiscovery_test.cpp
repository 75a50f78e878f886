// labels: concurrency
// The discovery engine against the scripted discovery test bundle: scheduling, start and
// stop, the filter, delivery on the run loop and the engine's tables.
#include <condition_variable>

#include "DiscoveryTestSupport.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/NotificationCenter.h"

using namespace discoverytest;

namespace {

const std::string kPrinterA = "socket://192.0.2.10/?bidi";
const std::string kPrinterB = "socket://192.0.2.11/?bidi";

// The names must be present, as create() returns null for a missing list and the result is used
// unchecked.
std::shared_ptr<ADMBaseDiscovery> makeEngine(const Dictionary& parameters, std::vector<std::string> names = {"Print"}) {
    auto engine = ADMBaseDiscovery::create(names);
    engine->setParameters(parameters);
    return engine;
}

// Rejects records whose URI is in the list; remembers what it was asked and where.
class RejectingFilter : public ADMDiscoveryFilter {
public:
    explicit RejectingFilter(std::vector<std::string> rejected) : rejected_(std::move(rejected)) {}
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& record) override {
        // The engine asks from its own threads while the test reads the lists, so both lists
        // change only under this lock.
        std::lock_guard guard(lock_);
        asked.push_back(record);
        threads.push_back(std::this_thread::get_id());
        const auto uri = record->uri().value_or("");
        // Reaching the end of the list means the URI is not listed and the record is accepted. A
        // record without a URI is compared as an empty string.
        return std::find(rejected_.begin(), rejected_.end(), uri) == rejected_.end();
    }
    std::mutex lock_;  // guards asked, threads
    std::vector<std::shared_ptr<ADMServiceInfo>> asked;
    std::vector<std::thread::id> threads;

private:
    const std::vector<std::string> rejected_;
};

// Counts a test-bundle notification; waits for it without polling.
class BundleSignal {
public:
    // Counting starts at construction, so create the signal before the step that may post the
    // notification. The null object means posts from any sender are counted.
    explicit BundleSignal(std::string_view name)
        : observer_(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr,
                                                                             [this](const platform::Notification&) {
                                                                                 {
                                                                                     // The inner scope frees the lock before the notify,
                                                                                     // so a woken waiter can take it straight away.
                                                                                     std::lock_guard g(lock_);
                                                                                     ++count_;
                                                                                 }
                                                                                 changed_.notify_all();
                                                                             })) {}
    bool waitFor(int n, double seconds = 20.0) {
        std::unique_lock g(lock_);
        // Testing for at least n means posts made before the wait count too, and surplus ones do
        // no harm. The result is false if the time runs out first.
        return changed_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard g(lock_);
        return count_;
    }

private:
    std::mutex lock_;  // guards count_
    std::condition_variable changed_;
    int count_ = 0;
    // Declared last so that it is initialised after the lock, the condition and the counter its
    // callback uses, and destroyed before them.
    platform::NotificationCenter::Observer observer_;
};

}  // namespace

class BaseDiscoveryTest : public DiscoveryTest {
protected:
    // An engine reporting to recorder on this thread's loop in the default mode.
    std::shared_ptr<ADMBaseDiscovery> scheduledEngine(const Dictionary& parameters,
                                                      const std::shared_ptr<Recorder>& recorder,
                                                      std::vector<std::string> names = {"Print"}) {
        auto engine = makeEngine(parameters, std::move(names));
        // The delegate is set before the loop, so the recorder is in place for anything reported
        // once the engine is scheduled.
        engine->setDelegate(recorder);
        engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
        return engine;
    }
};

// Without a run loop there is nothing to deliver on later, so the refusal has to reach the
// delegate before scheduleDiscovery returns. That is why the events are read without turning the
// loop.
TEST_F(BaseDiscoveryTest, StartBeforeSchedulingIsRefusedAtOnceOnTheCallersThread) {
    auto engine = makeEngine({});
    auto recorder = std::make_shared<Recorder>();
    engine->setDelegate(recorder);
    engine->scheduleDiscovery();
    // No run loop: the report is made inside the call.
    auto events = recorder->events();
    // Fatal, because the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "notDiscover");
    EXPECT_EQ(events[0].error, kDMDiscoveryNotScheduledDescription);
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(events[0].discovery, static_cast<ADMDiscovery*>(engine.get()));
    EXPECT_FALSE(engine->isStarted());

    // A run loop without modes counts as not scheduled too, and the report still arrives.
    engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    // Takes away the only mode, leaving the engine with nothing to be scheduled in.
    engine->removeFromRunLoop(loop_, platform::kDefaultRunLoopMode);
    engine->scheduleDiscovery();
    EXPECT_FALSE(engine->isStarted());
    // One report from the first attempt and one from this one.
    EXPECT_EQ(recorder->count("notDiscover"), 2);
}

// A start while running is refused with a report, whereas a stop while stopped is silent. After a
// stop the same engine can start again, so the whole run gives two willStart, two didStop and a
// single notDiscover.
TEST_F(BaseDiscoveryTest, SecondStartReportsRunningAlreadyAndStartsAgainAfterStop) {
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine({}, recorder);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    EXPECT_TRUE(engine->isStarted());
    engine->scheduleDiscovery();
    // With a loop scheduled the report is delivered by that loop, so it must be turned before the
    // event can be seen.
    ASSERT_TRUE(runUntil([&] { return recorder->count("notDiscover") == 1; }));
    EXPECT_EQ(recorder->events().back().error, kDMDiscoveryRunningAlreadyDescription);
    EXPECT_EQ(recorder->events().back().thread, std::this_thread::get_id());

    engine->stop();
    EXPECT_FALSE(engine->isStarted());
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    engine->stop();  // not started: nothing more
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    EXPECT_TRUE(engine->isStarted());
    ASSERT_TRUE(runUntil([&] { return recorder->count("willStart") == 2; }));
    engine->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 2; }));
    // Gives a surplus didStop from the extra stop() time to arrive before the counts are checked.
    runFor(0.05);
    EXPECT_EQ(recorder->count("didStop"), 2);
    EXPECT_EQ(recorder->count("notDiscover"), 1);
    release(engine);
}

// Eight threads start the same engine at once. Exactly one may win, so the other 8 - 1 = 7 calls
// must each end in a running-already report.
TEST_F(BaseDiscoveryTest, RacingStartsStartOneSetOfSessions) {
    BundleSignal started(kDMTestDiscoveryStartedNotification);
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine({}, recorder);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] { engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}); });
    // Joined before the loop is turned, which also shows that no start call needs this thread's
    // loop to return.
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(runUntil([&] { return recorder->count("notDiscover") == 7; }));
    ASSERT_TRUE(started.waitFor(1));
    engine->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    release(engine);  // its start thread is done
    // Checked only after the release, when no start work is left that could still open a second
    // session.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(recorder->count("willStart"), 1);
}

// The script announces a printer and later removes it. Both events must come in that order, on the
// thread whose loop was scheduled, and carry the same record object.
TEST_F(BaseDiscoveryTest, ServicesAreReportedFoundThenGoneOnTheScheduledLoop) {
    Dictionary parameters;
    addScript(parameters, "IP",
              eventsScript({step(0.02, kDMTestDiscoveryAnnounceKey, kPrinterA),
                            step(0.08, kDMTestDiscoveryRemoveKey, kPrinterA)}));
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine(parameters, recorder);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    // The removal is the last scripted event, so the earlier ones have been delivered by the time
    // it is seen.
    ASSERT_TRUE(runUntil([&] { return recorder->count("remove") == 1; }));
    auto events = recorder->events();
    ASSERT_EQ(recorder->names(), (std::vector<std::string>{"willStart", "find", "remove"}));
    for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
    ASSERT_TRUE(events[1].record);
    // Compares pointers, not contents: the engine must hand out the record it kept from the find,
    // not build a new one for the removal.
    EXPECT_EQ(events[1].record, events[2].record);
    EXPECT_EQ(events[1].record->uri().value_or(""), kPrinterA);
    // Since both events share one record, the state read here is the one left after the removal.
    EXPECT_EQ(events[2].record->serviceState(), 2);
    engine->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    release(engine);
}

// The plug-in holds its start call until the test releases it. This covers two rules: scheduling
// does not wait for sessions to start, and a stop that arrives during such a start still ends the
// session once it exists.
TEST_F(BaseDiscoveryTest, ScheduleReturnsWhileAStartBlocksAndStopInterruptsThatSession) {
    Dictionary script;
    script.set(std::string(kDMTestDiscoveryBlockStartKey), true);
    Dictionary parameters;
    addScript(parameters, "USB", script);
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine(parameters, recorder);
    // Both signals are set up before the caller thread begins, otherwise the blocked notification
    // could be posted with nobody counting.
    BundleSignal blocked(kDMTestDiscoveryStartBlockedNotification);
    BundleSignal stopped(kDMTestDiscoveryStoppedNotification);

    std::atomic<bool> returned{false};
    std::thread caller([&] {
        engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"USB"});
        returned = true;
    });
    // From here the start is known to be held up, so the join that follows really tests the
    // blocked case.
    ASSERT_TRUE(blocked.waitFor(1));
    caller.join();  // would hang here if the caller waited for the sessions
    EXPECT_TRUE(returned);
    EXPECT_TRUE(engine->isStarted());

    engine->stop();
    EXPECT_EQ(stopped.count(), 0);  // still blocked: not yet a running session
    // Lets the held start return. The engine was stopped in the meantime, so the new session must
    // be ended instead of being left running.
    platform::NotificationCenter::defaultCenter().post(kDMTestDiscoveryReleaseStartNotification);
    ASSERT_TRUE(stopped.waitFor(1));  // the start work interrupted the session it made
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    // Keeps the loop turning a little longer, so a second didStop, one for stop() and one for the
    // late session, would show up.
    runFor(0.05);
    EXPECT_EQ(recorder->count("didStop"), 1);
    EXPECT_FALSE(engine->isStarted());
    release(engine);
}

// The filter is asked about finds and removals alike. A rejected record must neither reach the
// delegate nor have its state changed.
TEST_F(BaseDiscoveryTest, RejectedRecordsReachNoOneAndKeepTheirState) {
    Dictionary parameters;
    addScript(parameters, "IP",
              eventsScript({step(0.01, kDMTestDiscoveryAnnounceKey, kPrinterB),
                            step(0.01, kDMTestDiscoveryAnnounceKey, kPrinterA),
                            step(0.03, kDMTestDiscoveryRemoveKey, kPrinterB),
                            step(0.05, kDMTestDiscoveryRemoveKey, kPrinterA)}));
    // Built by hand instead of with scheduledEngine so that the filter is in place before the
    // engine is scheduled.
    auto engine = makeEngine(parameters);
    auto recorder = std::make_shared<Recorder>();
    auto filter = std::make_shared<RejectingFilter>(std::vector<std::string>{kPrinterB});
    engine->setFilter(filter);
    engine->setDelegate(recorder);
    engine->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    // The removal of the accepted printer is the last step of the script, so by then the filter
    // has been asked about all the others.
    ASSERT_TRUE(runUntil([&] { return recorder->count("remove") == 1; }));
    engine->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));

    for (const auto& e : recorder->events())
        if (e.record) {
            EXPECT_EQ(e.record->uri().value_or(""), kPrinterA);
        }
    // Two printers were announced, but only the accepted one counts as found.
    EXPECT_EQ(recorder->count("find"), 1);
    {
        // The filter runs on other threads, so its lists are read under its own lock.
        std::lock_guard guard(filter->lock_);
        // Two printers with one find and one removal each make 2 x 2 = 4 questions.
        EXPECT_EQ(filter->asked.size(), 4u);  // every find and removal, before anything else
        // The filter is consulted off the delivery thread, so a filter must not assume it runs on
        // the scheduled loop.
        for (const auto& id : filter->threads) EXPECT_NE(id, std::this_thread::get_id());
        for (const auto& r : filter->asked)
            if (r->uri().value_or("") == kPrinterB) {
                // The rejected printer was also removed by the script, yet its record still has
                // the state it started with.
                EXPECT_EQ(r->serviceState(), 0);
            }
    }
    release(engine);
}

// A change is reported only when the filter pointer differs from the current one. The engine has
// no run loop, so each report is made inside setFilter and can be counted at once.
TEST_F(BaseDiscoveryTest, TheSameFilterAgainReportsNothing) {
    auto engine = makeEngine({});
    auto recorder = std::make_shared<Recorder>();
    engine->setDelegate(recorder);
    auto first = std::make_shared<RejectingFilter>(std::vector<std::string>{});
    // Behaves like the first filter but is another object, which is enough to count as a change.
    auto second = std::make_shared<RejectingFilter>(std::vector<std::string>{});
    engine->setFilter(first);
    engine->setFilter(first);
    EXPECT_EQ(recorder->count("filter"), 1);
    engine->setFilter(second);
    EXPECT_EQ(recorder->count("filter"), 2);
    engine->setFilter(nullptr);
    engine->setFilter(nullptr);
    // Clearing the filter is a change the first time only, which takes the count from 2 to 3.
    EXPECT_EQ(recorder->count("filter"), 3);
    EXPECT_EQ(engine->filter(), nullptr);
}

// One type has a plug-in that refuses to start and the other has none. Neither problem reaches the
// delegate, and the engine still counts as started until it is stopped.
TEST_F(BaseDiscoveryTest, TypesWithoutPlugInOrRefusedStartsReportNothing) {
    Dictionary refuse;
    // A start status that the engine must treat as a refusal. The event scripted below must then
    // not lead to a find.
    refuse.set(std::string(kDMTestDiscoveryStartStatusKey), 5);
    refuse.set(std::string(kDMTestDiscoveryEventsKey), Array{step(0.0, kDMTestDiscoveryAnnounceKey, kPrinterA)});
    Dictionary parameters;
    addScript(parameters, "IP", refuse);
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine(parameters, recorder);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP", "NoSuchType"});
    EXPECT_TRUE(engine->isStarted());
    // There is no event to wait for, so the loop is turned for a fixed time to let a wrong report
    // appear.
    runFor(0.1);
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"willStart"}));
    engine->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    release(engine);
}

// Letting go of the last outside reference must end the sessions without a call to stop().
TEST_F(BaseDiscoveryTest, DroppingARunningEngineStopsItsSessions) {
    Dictionary parameters;
    addScript(parameters, "IP", eventsScript({step(0.0, kDMTestDiscoveryAnnounceKey, kPrinterA)}));
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine(parameters, recorder, {"Print", "Embedded Web Server"});
    BundleSignal stopped(kDMTestDiscoveryStoppedNotification);
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    // One connection type on two channels gives two sessions, and each announces the printer once.
    // Waiting for both finds ensures that both sessions are running before the engine is dropped.
    ASSERT_TRUE(runUntil([&] { return recorder->count("find") == 2; }));
    std::weak_ptr<ADMBaseDiscovery> weak = engine;
    engine.reset();  // the start thread may hold it a moment longer, the sessions do not
    // One stop is expected from each of the two sessions.
    EXPECT_TRUE(stopped.waitFor(2));
    // If a session held a strong reference to the engine, the engine could not go away and this
    // would fail.
    EXPECT_TRUE(weak.expired());
}

// Three connection types on two channels must give 3 x 2 = 6 sessions. Each one is handed the
// caller's parameters, the scheduling entry and the keys to resolve for its type.
TEST_F(BaseDiscoveryTest, EachTypeAndChannelGetsASessionWithItsKeysAndTheSessionParameters) {
    // The lock and the list are declared before the observer, so they outlive the callback that
    // refers to them.
    std::mutex lock;  // guards started
    std::vector<Dictionary> started;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMTestDiscoveryStartedNotification, nullptr, [&](const platform::Notification& n) {
            std::lock_guard guard(lock);
            started.push_back(n.userInfo);
        });
    auto recorder = std::make_shared<Recorder>();
    auto engine = scheduledEngine(Dictionary{{"mine", 7}}, recorder, {"Print", "Embedded Web Server"});
    // The three types cover the three cases: USB gets keys set here, Bluetooth has its default
    // entry removed, and IP keeps its default.
    engine->setParametersToResolve(std::vector<std::string>{"SerialNumber"}, "USB");
    engine->setParametersToResolve(std::nullopt, "Bluetooth");
    engine->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"USB", "IP", "Bluetooth"});
    ASSERT_TRUE(runUntil([&] {
        // Sessions start on other threads and add to the list while this predicate reads it.
        std::lock_guard guard(lock);
        return started.size() == 6;
    }));
    engine->stop();

    std::lock_guard guard(lock);
    std::set<std::string> sessions;
    for (const auto& info : started) {
        const std::string type = info.find(kDMTestDiscoveryConnectionTypeKey)->stringOr();
        sessions.insert(type + "/" + info.find(kDMTestDiscoveryServiceNameKey)->stringOr());
        // Null if the value is not a dictionary, which the fatal check below catches before it is
        // used.
        const Dictionary* parameters = info.find(kDMTestDiscoveryParametersKey)->dictionary();
        ASSERT_TRUE(parameters);
        EXPECT_EQ(parameters->find("mine")->toInt(), 7);
        // The test body runs on the main thread, whose loop the engine delivers on.
        EXPECT_EQ(parameters->find(kDMDiscoveryScheduledOnMainThreadKey)->toBool(false), loop_->isMain());
        EXPECT_FALSE(parameters->find(kDMSyncDiscoveryKey));
        const Value* keys = info.find(kDMTestDiscoveryResolveParametersKey);
        if (type == "USB") {
            // A missing entry is compared as an empty Value, so it gives a normal test failure and
            // not a null dereference.
            EXPECT_EQ(keys ? *keys : Value(), Value(Array{"SerialNumber"}));
        } else if (type == "IP") {
            EXPECT_EQ(keys ? *keys : Value(), Value(Array{"deviceName", "SerialNumber"}));
        } else {
            EXPECT_FALSE(keys) << type;  // its entry was removed: no keys
        }
    }
    // The set drops repeats, so a size of 6 shows that each pair of type and channel occurred
    // once, not merely that six sessions started.
    EXPECT_EQ(sessions.size(), 6u);
    EXPECT_TRUE(sessions.count("Bluetooth/Embedded Web Server"));
    release(engine);
}

// An engine has one run loop at a time and a set of modes for it. Adding a mode on the same loop
// extends the set, while naming another loop starts a new set.
TEST_F(BaseDiscoveryTest, SchedulingRules) {
    auto engine = makeEngine({});
    engine->scheduleInRunLoop(loop_, "");  // no mode: ignored
    EXPECT_FALSE(engine->runLoop());
    engine->scheduleInRunLoop(loop_, "A");
    engine->scheduleInRunLoop(loop_, "B");
    EXPECT_EQ(engine->runLoop(), loop_);
    EXPECT_EQ(engine->runLoopModes(), (std::set<std::string>{"A", "B"}));
    std::shared_ptr<platform::RunLoop> otherLoop;
    // Asking on another thread yields a different loop. The join makes the assignment visible here
    // before it is used.
    std::thread([&] { otherLoop = platform::RunLoop::current(); }).join();
    engine->removeFromRunLoop(otherLoop, "A");  // not the engine's loop: nothing
    EXPECT_EQ(engine->runLoopModes().size(), 2u);
    engine->removeFromRunLoop(loop_, "A");
    EXPECT_EQ(engine->runLoopModes(), (std::set<std::string>{"B"}));
    engine->scheduleInRunLoop(otherLoop, "C");  // another loop replaces loop and modes
    EXPECT_EQ(engine->runLoop(), otherLoop);
    // The remaining mode B belonged to the former loop and must not carry over.
    EXPECT_EQ(engine->runLoopModes(), (std::set<std::string>{"C"}));
    engine->scheduleInRunLoop(nullptr, "C");  // no loop: leaves
    EXPECT_FALSE(engine->runLoop());
    EXPECT_TRUE(engine->runLoopModes().empty());
}

// Each engine begins with its own copy of the table. Setting keys adds or replaces the entry for a
// type, and passing no list removes it.
TEST_F(BaseDiscoveryTest, ParametersToResolveStartFromTheDefaultTable) {
    auto engine = makeEngine({});
    const DMConnectionParametersMap expected = {
        {"Rendezvous", {"deviceName", "SerialNumber", "BonjourServiceType"}},
        {"IP", {"deviceName", "SerialNumber"}},
        {"Bluetooth", {"deviceName", "MACAddress"}},
    };
    EXPECT_EQ(ADMBaseDiscovery::connectionTypeToParametersMap(), expected);
    EXPECT_EQ(engine->connectionsParametersToResolve(), expected);
    engine->setParametersToResolve(std::vector<std::string>{"SerialNumber"}, "USB");
    engine->setParametersToResolve(std::nullopt, "IP");
    engine->setParametersToResolve(std::vector<std::string>{"x"}, "");  // no type: ignored
    auto now = engine->connectionsParametersToResolve();
    EXPECT_EQ(now["USB"], (std::vector<std::string>{"SerialNumber"}));
    EXPECT_FALSE(now.count("IP"));
    // Starting from 3 entries, USB is added, IP is removed and the call with the empty type does
    // nothing: 3 + 1 - 1 = 3.
    EXPECT_EQ(now.size(), 3u);
}

// Checks the static tables, which need neither a run loop nor a running engine.
TEST(DiscoveryTablesTest, ProtocolsChannelsAndTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"EWS", "Embedded Web Server"}, {"HDT", "Print"}, {"MGL", "Print"}, {"PRINT", "Print"},
        {"VSTATUS", "Print"},           {"Scan", "Scan"}, {"", ""},
    };
    // Names in the table are translated, for example MGL to Print. Scan and the empty string come
    // back as they were given.
    for (const auto& [protocol, channel] : cases) EXPECT_EQ(ADMBaseDiscovery::channelNameForProtocol(protocol), channel);
    EXPECT_EQ(ADMBaseDiscovery::availableConnectionTypesToDiscover(),
              (std::vector<std::string>{"USB", "Rendezvous", "IP", "Bluetooth"}));
    // A missing list of names gives no engine at all.
    EXPECT_FALSE(ADMBaseDiscovery::create(std::nullopt));
    // A repeated name is dropped and the first occurrence keeps its place. The names are taken as
    // given, so EWS is not turned into its channel name here.
    EXPECT_EQ(ADMBaseDiscovery::create(std::vector<std::string>{"Print", "EWS", "Print"})->channelNames(),
              (std::vector<std::string>{"Print", "EWS"}));
}
