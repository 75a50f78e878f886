// labels: gui
// Delayed performs: cancelling drops exactly the matching requests; gone targets are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/foundation/TestClock.h"
#include "platform/gui/DelayedPerform.h"
#include "platform/gui/testing/EventWait.h"

using namespace platform;
using namespace platform::gui;

namespace {

// Checks that delayed requests fire when due and that cancelling removes only those matching in
// target, action and argument. Each table case queues the same five requests on two targets,
// applies one act and waits until nothing is pending. It then compares the log, a set of names
// shared by both targets, with the requests that should have survived. Further tests cover the
// scaled delay, cancelling from within an action, and a request made on another thread. Clock
// scales shrink the delays to milliseconds.
struct Target {
    std::string name;
    std::shared_ptr<std::set<std::string>> log;
};

struct Case {
    const char* name;
    // What is done to the two targets after the five requests are queued.
    void (*act)(std::shared_ptr<Target>& a, std::shared_ptr<Target>& b);
    std::set<std::string> fired;
};

// The requests: a.check("x"), a.check("y"), a.check(1), a.other("x"), b.check("x").
const std::set<std::string> kAll = {"a.check x", "a.check y", "a.check 1", "a.other x", "b.check x"};

// The set is taken by value, so kAll itself stays whole for the other cases.
std::set<std::string> without(std::set<std::string> s, std::initializer_list<const char*> gone) {
    for (auto* g : gone) s.erase(g);
    return s;
}

// Arguments match by value: Value(1.0) cancels the queued Value(1), while a null Value is no
// wildcard and cancels none of them. The acts take the pointers by reference so that "target gone"
// can drop the last strong reference to a. kAll has to stay above this table, since both are built
// at start-up in order of definition.
const Case kCases[] = {
    {"nothing cancelled", [](auto&, auto&) {}, kAll},
    {"same argument", [](auto& a, auto&) { DelayedPerform::cancel(a, "check", Value("x")); },
     without(kAll, {"a.check x"})},
    {"equal argument of another object", [](auto& a, auto&) {
         // A separate string object and a raw target pointer, so the match cannot rest on the
         // identity of either.
         std::string x = "x";
         DelayedPerform::cancel(a.get(), "check", Value(x));
     }, without(kAll, {"a.check x"})},
    {"equal number of another type", [](auto& a, auto&) { DelayedPerform::cancel(a, "check", Value(1.0)); },
     without(kAll, {"a.check 1"})},
    {"another argument", [](auto& a, auto&) { DelayedPerform::cancel(a, "check", Value("z")); }, kAll},
    {"a null argument", [](auto& a, auto&) { DelayedPerform::cancel(a, "check", Value()); }, kAll},
    {"another action", [](auto& a, auto&) { DelayedPerform::cancel(a, "missing", Value("x")); }, kAll},
    {"cancel all", [](auto& a, auto&) { DelayedPerform::cancelAll(a); }, {"b.check x"}},
    {"target gone", [](auto& a, auto&) { a.reset(); }, {"b.check x"}},
};

TEST(DelayedPerform, CancelDropsOnlyTheMatchingRequests) {
    TestClock::ScopedScale fast(0.01);  // 2 s become 20 ms
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The test holds the log as well, so it can still be read after a target has been
        // destroyed.
        auto log = std::make_shared<std::set<std::string>>();
        auto a = std::make_shared<Target>(Target{"a", log});
        auto b = std::make_shared<Target>(Target{"b", log});
        auto record = [](std::string action) {
            return [action](Target& t, const Value& arg) {
                // Numbers are logged as integers, so Value(1) on a gives "a.check 1".
                std::string text = arg.isString() ? *arg.string() : std::to_string(arg.toInt());
                t.log->insert(t.name + "." + action + " " + text);
            };
        };
        DelayedPerform::perform<Target>(a, "check", record("check"), Value("x"), 2.0);
        DelayedPerform::perform<Target>(a, "check", record("check"), Value("y"), 2.0);
        DelayedPerform::perform<Target>(a, "check", record("check"), Value(1), 2.0);
        DelayedPerform::perform<Target>(a, "other", record("other"), Value("x"), 2.0);
        DelayedPerform::perform<Target>(b, "check", record("check"), Value("x"), 2.0);
        // Read before the act, because "target gone" empties a and a.get() would then be null.
        const void* aKey = a.get();
        c.act(a, b);
        EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return DelayedPerform::pendingCount() == 0; }, 5.0));
        // These 30 ms reach past the scaled delay of 20 ms, so a request that left the count but
        // fired anyway would show in the log.
        platform::gui::testing::spinFor(0.03);
        EXPECT_EQ(*log, c.fired);
        EXPECT_EQ(DelayedPerform::pendingCount(aKey), 0u);
    }
}

TEST(DelayedPerform, ADelayWaitsItsScaledTime) {
    TestClock::ScopedScale scale(0.1);  // 1 s becomes 100 ms
    auto t = std::make_shared<Target>(Target{"t", std::make_shared<std::set<std::string>>()});
    DelayedPerform::perform<Target>(t, "tick", [](Target& x, const Value&) { x.log->insert("tick"); }, Value(), 1.0);
    // Half of the 100 ms delay, when the action must not have run yet.
    platform::gui::testing::spinFor(0.05);
    EXPECT_TRUE(t->log->empty());
    EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return !t->log->empty(); }, 2.0));
}

TEST(DelayedPerform, ATargetMayCancelFromItsOwnAction) {
    TestClock::ScopedScale fast(0.01);
    auto t = std::make_shared<Target>(Target{"t", std::make_shared<std::set<std::string>>()});
    DelayedPerform::perform<Target>(t, "first", [](Target& x, const Value&) {
        x.log->insert("first");
        // Runs at about 5 ms, while "second" is not due until 30 ms and is therefore still there
        // to be cancelled.
        DelayedPerform::cancelAll(&x);
    }, Value(), 0.5);
    DelayedPerform::perform<Target>(t, "second", [](Target& x, const Value&) { x.log->insert("second"); }, Value(), 3.0);
    EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return DelayedPerform::pendingCount(t.get()) == 0; }));
    // Goes past the 30 ms at which "second" would have fired.
    platform::gui::testing::spinFor(0.05);
    EXPECT_EQ(*t->log, std::set<std::string>{"first"});
}

TEST(DelayedPerform, ARequestMadeOnAnotherThreadFiresOnTheMainThread) {
    TestClock::ScopedScale fast(0.01);
    auto t = std::make_shared<Target>(Target{"t", std::make_shared<std::set<std::string>>()});
    // A default id stands for no thread, so it doubles as the sign that the action has not run
    // yet.
    std::thread::id ranOn;
    std::thread worker([&] {
        DelayedPerform::perform<Target>(t, "tick", [&](Target&, const Value&) { ranOn = std::this_thread::get_id(); },
                                        Value(), 1.0);
    });
    // The worker has ended before this thread processes events again, so the request has to
    // outlive the thread that made it.
    worker.join();
    EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
