// The Avahi poll adapter on a run loop: watches follow their requested events, time-outs fire
// once at their wall-clock date, and callbacks may free their own watch or time-out.
#include <gtest/gtest.h>

#include <avahi-common/timeval.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "DMAvahiPoll.h"

namespace {

using Clock = std::chrono::steady_clock;

class AvahiPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
        adapter_ = std::make_unique<DMAvahiPoll>(loop_);
        api_ = adapter_->poll();
    }
    void TearDown() override {
        adapter_.reset();
        close(fds_[0]);
        close(fds_[1]);
    }
    // Runs the loop until done() holds; false after a generous bound.
    bool runUntil(const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > end) return false;
            loop_->runMode(platform::kDefaultRunLoopMode, 0.1, true);
        }
        return true;
    }
    static timeval in(int ms) {
        timeval tv;
        avahi_elapse_time(&tv, static_cast<unsigned>(ms), 0);
        return tv;
    }
    // A time-out that sets flag, so "nothing else happened" waits on an event of its own.
    AvahiTimeout* marker(bool& flag, int ms) {
        const auto tv = in(ms);
        return api_->timeout_new(api_, &tv, [](AvahiTimeout*, void* f) { *static_cast<bool*>(f) = true; }, &flag);
    }

    std::shared_ptr<platform::RunLoop> loop_ = platform::RunLoop::current();
    std::unique_ptr<DMAvahiPoll> adapter_;
    const AvahiPoll* api_ = nullptr;
    int fds_[2] = {-1, -1};
};

struct WatchLog {
    std::vector<AvahiWatchEvent> events;
    bool freeInCallback = false;
    const AvahiPoll* api = nullptr;
};

void logWatch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* userdata) {
    auto* log = static_cast<WatchLog*>(userdata);
    log->events.push_back(event);
    if (log->freeInCallback) {
        log->api->watch_free(w);
    } else {
        char c;
        while (read(fd, &c, 1) == 1) {
        }
    }
}

TEST_F(AvahiPollTest, WatchesFollowTheirEvents) {
    WatchLog log;
    AvahiWatch* w = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, logWatch, &log);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    ASSERT_TRUE(runUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events.at(0), AVAHI_WATCH_IN);
    EXPECT_EQ(api_->watch_get_events(w), AVAHI_WATCH_IN);

    // No events asked: readable data does not call back.
    log.events.clear();
    api_->watch_update(w, static_cast<AvahiWatchEvent>(0));
    ASSERT_EQ(write(fds_[1], "y", 1), 1);
    bool passed = false;
    marker(passed, 50);
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_TRUE(log.events.empty());

    api_->watch_update(w, AVAHI_WATCH_IN);
    ASSERT_TRUE(runUntil([&] { return !log.events.empty(); }));
    api_->watch_free(w);

    // The write end is writable at once; a hang-up is reported on the read end.
    WatchLog out;
    AvahiWatch* wo = api_->watch_new(api_, fds_[1], AVAHI_WATCH_OUT, logWatch, &out);
    ASSERT_TRUE(runUntil([&] { return !out.events.empty(); }));
    EXPECT_TRUE(out.events.at(0) & AVAHI_WATCH_OUT);
    api_->watch_free(wo);
}

TEST_F(AvahiPollTest, AWatchFreedInItsCallbackIsNotCalledAgain) {
    WatchLog log;
    log.freeInCallback = true;
    log.api = api_;
    api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, logWatch, &log);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);  // stays readable: a live watch would fire every pass
    ASSERT_TRUE(runUntil([&] { return !log.events.empty(); }));
    bool passed = false;
    marker(passed, 50);
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_EQ(log.events.size(), 1u);
}

struct TimeoutLog {
    std::vector<int> fired;
    int id = 0;
    int rearmMs = -1;  // re-arm from the callback, as Avahi's own timers do
    bool freeInCallback = false;
    const AvahiPoll* api = nullptr;
};

void logTimeout(AvahiTimeout* t, void* userdata) {
    auto* log = static_cast<TimeoutLog*>(userdata);
    log->fired.push_back(log->id);
    if (log->freeInCallback) {
        log->api->timeout_free(t);
    } else if (log->rearmMs >= 0) {
        timeval tv;
        avahi_elapse_time(&tv, static_cast<unsigned>(log->rearmMs), 0);
        log->rearmMs = -1;
        log->api->timeout_update(t, &tv);
    }
}

TEST_F(AvahiPollTest, TimeoutsFireOnceInDateOrder) {
    TimeoutLog late{{}, 2}, early{{}, 1}, disabled{{}, 3}, past{{}, 4};
    const auto tvLate = in(120), tvEarly = in(30);
    AvahiTimeout* a = api_->timeout_new(api_, &tvLate, logTimeout, &late);
    AvahiTimeout* b = api_->timeout_new(api_, &tvEarly, logTimeout, &early);
    AvahiTimeout* c = api_->timeout_new(api_, nullptr, logTimeout, &disabled);
    timeval longAgo{1, 0};
    AvahiTimeout* d = api_->timeout_new(api_, &longAgo, logTimeout, &past);
    const auto started = Clock::now();
    Clock::time_point earlyAt{}, lateAt{};
    ASSERT_TRUE(runUntil([&] {
        if (!early.fired.empty() && earlyAt == Clock::time_point{}) earlyAt = Clock::now();
        if (!late.fired.empty() && lateAt == Clock::time_point{}) lateAt = Clock::now();
        return !late.fired.empty();
    }));
    EXPECT_EQ(past.fired.size(), 1u);
    EXPECT_EQ(early.fired.size(), 1u);
    EXPECT_GE(lateAt - started, std::chrono::milliseconds(100));
    EXPECT_LE(earlyAt, lateAt);

    // Fired ones stay quiet until updated; the disabled one never fires.
    bool passed = false;
    marker(passed, 50);
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_EQ(late.fired.size() + early.fired.size() + past.fired.size(), 3u);
    EXPECT_TRUE(disabled.fired.empty());

    // Updating to no date disarms a pending time-out.
    const auto soon = in(10);
    api_->timeout_update(c, &soon);
    api_->timeout_update(c, nullptr);
    passed = false;
    marker(passed, 60);
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_TRUE(disabled.fired.empty());
    for (auto* t : {a, b, c, d}) api_->timeout_free(t);
}

TEST_F(AvahiPollTest, CallbacksMayRearmOrFreeTheirTimeout) {
    TimeoutLog rearm{{}, 1};
    rearm.rearmMs = 10;
    rearm.api = api_;
    TimeoutLog freed{{}, 2};
    freed.freeInCallback = true;
    freed.api = api_;
    const auto now = in(0);
    AvahiTimeout* r = api_->timeout_new(api_, &now, logTimeout, &rearm);
    api_->timeout_new(api_, &now, logTimeout, &freed);
    ASSERT_TRUE(runUntil([&] { return rearm.fired.size() == 2 && freed.fired.size() == 1; }));
    api_->timeout_free(r);
}

TEST_F(AvahiPollTest, TheAdapterRemovesWhatIsStillOpenWhenDestroyed) {
    WatchLog log;
    TimeoutLog timeouts;
    api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, logWatch, &log);
    const auto now = in(0);
    api_->timeout_new(api_, &now, logTimeout, &timeouts);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    adapter_.reset();
    // A private adapter's marker shows the loop ran passes without the old watch or time-out.
    adapter_ = std::make_unique<DMAvahiPoll>(loop_);
    api_ = adapter_->poll();
    bool passed = false;
    marker(passed, 30);
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(timeouts.fired.empty());
}

}  // namespace
