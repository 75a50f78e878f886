// Product-status alerts: each newly raised alert once, to the observers that want it.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/lifecycle/WZTProductStatusAlertMonitor.h"
#include "platform/foundation/DispatchQueue.h"

using agent::WZTProductStatusAlertMonitor;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A device's alert list: identifier -> (string identifier, sequence number, record).
class FakeAlerts final : public agent::WZTAlertSource {
public:
    struct Alert {
        std::string stringID;
        std::uint64_t sequence;
        Dictionary record;
    };
    // Guards the alert map, so that edits by the test and reads by the monitor do not overlap,
    // whichever thread the monitor reads on.
    std::mutex lock;
    std::map<std::string, Alert> alerts;
    std::function<void(const Value&)> onChange;
    int observeCalls = 0, stopCalls = 0;

    // An identifier already listed is overwritten, which lets a test give alert "1" a new sequence
    // number.
    void set(const std::string& id, std::string stringID, std::uint64_t n, Dictionary record = {}) {
        std::lock_guard hold(lock);
        alerts[id] = {std::move(stringID), n, std::move(record)};
    }
    // Builds the list that a change callback carries. It follows the map's text order, not the
    // sequence numbers: "a10" comes before "a9".
    Value identifiers() {
        std::lock_guard hold(lock);
        Array list;
        for (auto& [id, a] : alerts) list.push_back(Value(id));
        return Value(list);
    }
    std::vector<std::string> alertsIdentifiers() override {
        std::lock_guard hold(lock);
        std::vector<std::string> out;
        for (auto& [id, a] : alerts) out.push_back(id);
        return out;
    }
    // An alert with an empty string identifier counts as having none, the same answer as for an
    // unknown one.
    std::optional<std::string> localizationID(const std::string& id) override {
        std::lock_guard hold(lock);
        auto it = alerts.find(id);
        if (it == alerts.end() || it->second.stringID.empty()) return std::nullopt;
        return it->second.stringID;
    }
    std::optional<std::uint64_t> sequenceNumber(const std::string& id) override {
        std::lock_guard hold(lock);
        auto it = alerts.find(id);
        if (it == alerts.end()) return std::nullopt;
        return it->second.sequence;
    }
    Dictionary record(const std::string& id) override {
        std::lock_guard hold(lock);
        return alerts[id].record;
    }
    // Keeps the callback without calling it; a test decides when a change is reported by calling
    // onChange through Fixture::change().
    void observe(std::function<void(const Value&)> f) override {
        ++observeCalls;
        onChange = std::move(f);
    }
    // Dropping the callback makes a later Fixture::change() fail its assertion instead of
    // reporting to a monitor that has stopped watching.
    void stopObserving() override {
        ++stopCalls;
        onChange = nullptr;
    }
};

class Observer final : public agent::WZTProductStatusAlertsObserver {
public:
    std::mutex lock;
    std::vector<std::pair<std::string, Dictionary>> calls;
    void device(const std::string& serial, const Dictionary& alerts) override {
        std::lock_guard hold(lock);
        calls.emplace_back(serial, alerts);
    }
    // Copies and clears under one lock, so no call is lost in between and each check sees just the
    // calls since the previous one.
    std::vector<std::pair<std::string, Dictionary>> taken() {
        std::lock_guard hold(lock);
        auto out = calls;
        calls.clear();
        return out;
    }
};

struct Fixture {
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<WZTProductStatusAlertMonitor> monitor;
    Fixture() {
        // The maker captures this copy of the pointer and hands out the same fake each time, so a
        // restarted monitor still reads the list the test edits.
        auto a = alerts;
        monitor = WZTProductStatusAlertMonitor::initWithServiceInfo(nullptr, "SN42",
                                                                    [a](const auto&) { return a; });
    }
    // Reports the current list as one change and drains the monitor, so observers without a queue
    // of their own have been called when it returns.
    void change() {
        ASSERT_TRUE(alerts->onChange);
        alerts->onChange(alerts->identifiers());
        monitor->drain();
    }
};

// Looks up the record stored under the alert's string identifier. A missing alert, a value that is
// no dictionary and a missing number all give -1, which no test uses as a sequence number.
std::int64_t sequenceOf(const Dictionary& alerts, const std::string& stringID) {
    const Value* r = alerts.find(stringID);
    if (!r || !r->dictionary()) return -1;
    const Value* n = r->dictionary()->find("sequenceNumber");
    return n ? n->toInt(-1) : -1;
}

}  // namespace

TEST(ProductStatusAlertMonitor, PresentAlertsAreSkippedNewOnesReportedOnce) {
    Fixture f;
    // Seven alerts numbered 1 to 7 exist before anyone watches, so the starting point becomes 7.
    // "old3" is among the wanted ones to show that being wanted does not get an old alert
    // reported.
    for (int i = 1; i <= 7; ++i) f.alerts->set("a" + std::to_string(i), "old" + std::to_string(i), i);
    auto o = std::make_shared<Observer>();
    f.monitor->addObserver(o, nullptr, {"inkLow", "old3"});
    f.monitor->drain();
    EXPECT_EQ(f.monitor->lastAlertSequenceNumber(), 7u);
    f.change();
    EXPECT_TRUE(o->taken().empty()) << "alerts present at the start are never reported";

    // Number 8 is above the 7 noted at the start and "inkLow" is wanted, so it is reported and
    // becomes the newest. The unchanged list then holds nothing above 8.
    f.alerts->set("a8", "inkLow", 8, Dictionary{{"ID", Value("supply")}});
    f.change();
    auto calls = o->taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "SN42");
    EXPECT_EQ(sequenceOf(calls[0].second, "inkLow"), 8);
    EXPECT_EQ(calls[0].second.find("inkLow")->dictionary()->find("localizationID")->stringOr(), "inkLow");
    f.change();
    EXPECT_TRUE(o->taken().empty()) << "the same list again reports nothing";
}

TEST(ProductStatusAlertMonitor, UnwantedAlertDoesNotRaiseTheNewest) {
    Fixture f;
    auto o = std::make_shared<Observer>();
    f.monitor->addObserver(o, nullptr, {"wanted"});
    f.monitor->drain();  // watching has started on an empty list
    f.alerts->set("a9", "wanted", 9);
    f.alerts->set("a10", "later", 10);
    // Alert 9 is wanted and reported; 10 is not wanted, so the newest stays at 9. Had it moved to
    // 10, the later observer could never be told about that alert.
    f.change();
    auto calls = o->taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second.size(), 1u);
    EXPECT_EQ(f.monitor->lastAlertSequenceNumber(), 9u);
    // Once someone wants it, alert 10 is reported while it is still listed.
    f.monitor->addObserver(o, nullptr, {"later"});
    // The same list again: 9 is not above the newest and stays silent, 10 is above it and is now
    // wanted, so it comes alone.
    f.change();
    calls = o->taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(sequenceOf(calls[0].second, "later"), 10);
}

TEST(ProductStatusAlertMonitor, ObserversAndIdentifiers) {
    Fixture f;
    auto one = std::make_shared<Observer>(), two = std::make_shared<Observer>();
    auto queue = platform::DispatchQueue::create("alerts test observer queue");
    f.monitor->addObserver(one, nullptr, {"x", "y"});
    // This observer is called on its own queue, the first one on none, which covers both ways of
    // delivery.
    f.monitor->addObserver(two, queue, {"x"});
    f.monitor->drain();
    f.alerts->set("1", "x", 1);
    f.alerts->set("2", "y", 2);
    f.change();
    // drain() does not cover the observer's queue. An empty synchronous block waits behind the
    // calls already queued there, so the second observer's result is complete before it is read.
    queue->sync([] {});
    auto a = one->taken(), b = two->taken();
    ASSERT_EQ(a.size(), 1u) << "one call with both alerts";
    EXPECT_EQ(a[0].second.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].second.size(), 1u);
    EXPECT_NE(b[0].second.find("x"), nullptr);
}

TEST(ProductStatusAlertMonitor, LastObserverStopsWatchingAndAReturnSkipsPresentAlerts) {
    Fixture f;
    auto o = std::make_shared<Observer>();
    f.monitor->addObserver(o, nullptr, {"x"});
    EXPECT_TRUE(f.monitor->isObserving());
    f.monitor->removeObserver(o);
    EXPECT_FALSE(f.monitor->isObserving());
    EXPECT_EQ(f.alerts->stopCalls, 1);
    // Raised while nobody watches. Adding the observer again begins a new watch that takes 5 as
    // its starting point, so the alert counts as already present.
    f.alerts->set("5", "x", 5);
    f.monitor->addObserver(o, nullptr, {"x"});
    EXPECT_EQ(f.alerts->observeCalls, 2);
    f.change();
    EXPECT_TRUE(o->taken().empty());
    // Missing observer or alert set changes nothing.
    f.monitor->addObserver(nullptr, nullptr, {"x"});
    f.monitor->addObserver(o, nullptr, {});
    f.monitor->removeAllObservers();
    EXPECT_FALSE(f.monitor->isObserving());
}

TEST(ProductStatusAlertMonitor, RestartResetsTheNewest) {
    Fixture f;
    auto o = std::make_shared<Observer>();
    f.alerts->set("1", "x", 50);
    f.monitor->addObserver(o, nullptr, {"x"});
    f.monitor->drain();
    EXPECT_EQ(f.monitor->lastAlertSequenceNumber(), 50u);
    // Reusing the identifier replaces 50 with 3. If the newest stayed at 50, alerts numbered from
    // 3 upwards would be taken for old ones and never reported.
    f.alerts->set("1", "x", 3);  // the new connection's device numbers from scratch
    f.monitor->restartAlertsMonitoringWithServiceInfo(nullptr);
    f.monitor->drain();
    EXPECT_EQ(f.monitor->lastAlertSequenceNumber(), 3u);
}

// The record: a single user action becomes a one-element list; missing fields stay out.
TEST(ProductStatusAlertMonitor, RecordFields) {
    struct Case {
        const char* name;
        Dictionary details;
        // No value means that the record must lack the key, not hold an empty list.
        std::optional<Array> userActions;
    };
    const Case cases[] = {
        {"single action", Dictionary{{"userAction", Value("replace")}}, Array{Value("replace")}},
        {"list of actions", Dictionary{{"userActions", Value(Array{Value("a"), Value("b")})}},
         Array{Value("a"), Value("b")}},
        {"no action", Dictionary{}, std::nullopt},
        {"action of the wrong kind", Dictionary{{"userAction", Value(7)}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument becomes "ID" and the second "severity"; a missing one leaves its key
        // out.
        const Dictionary r = agent::WZTAlertRecord(std::string("supply"), std::nullopt, c.details);
        EXPECT_EQ(r.find("ID")->stringOr(), "supply");
        EXPECT_EQ(r.find("severity"), nullptr);
        const Value* actions = r.find("userActions");
        if (!c.userActions) {
            EXPECT_EQ(actions, nullptr);
            continue;
        }
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(*actions, Value(*c.userActions));
    }
    // "supplyColorName" is stored as "supplyColor", while "supplyType" keeps its name.
    const Dictionary supply = agent::WZTAlertRecord(std::nullopt, std::string("2"),
                                                    Dictionary{{"supplyColorName", Value("Cyan")}, {"supplyType", Value("ink")}});
    EXPECT_EQ(supply.find("supplyColor")->stringOr(), "Cyan");
    EXPECT_EQ(supply.find("supplyType")->stringOr(), "ink");
    EXPECT_EQ(supply.find("severity")->stringOr(), "2");
    EXPECT_EQ(supply.find("ID"), nullptr);
}
