// labels: concurrency
// Run loop: modes, sources, timers, ports, signals and cross-thread wake-ups.
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;
using Result = RunLoop::RunResult;

namespace {

// Hang guard only: every wait below ends long before this unless something is broken.
constexpr auto kGuard = 10s;
// The port test sends kPosts messages from each producer, 80,000 in total, while the
// outside-servicing test divides kPosts among them, 1,250 each. The port test also packs the post
// number into 24 bits, so kPosts must stay below 16,777,216.
constexpr int kProducers = 8;
constexpr int kPosts = 10000;

// Runs body on a fresh thread, so it gets a fresh run loop.
void onFreshThread(const std::function<void()>& body) {
    // Joining before returning lets the bodies capture the caller's locals by reference.
    std::thread t(body);
    t.join();
}

// Gives a timer that does not come due during a test. Its purpose is to keep a mode occupied: a
// run of an empty mode returns Finished at once, where these tests want it to wait.
std::shared_ptr<Timer> parkedTimer() { return Timer::create(kDistantFuture, {}, [](Timer&) {}); }

}  // namespace

// Crosses the mode an item is added to with the mode that runs. The common name stands for a set
// that includes the default and modal panel modes, but not a private mode until addCommonMode puts
// it there.
TEST(RunLoop, ItemsFireOnlyInTheirModes) {
    struct Case {
        const char* name;
        bool isTimer;
        std::string addMode;
        std::string runMode;
        bool makeCommon;  // addCommonMode(runMode) first
        bool fires;
    };
    const std::string def(kDefaultRunLoopMode), common(kCommonRunLoopModes), modal(kModalPanelRunLoopMode);
    const Case cases[] = {
        {"source default in default", false, def, def, false, true},
        {"source default in private", false, def, "Private", false, false},
        {"source common in default", false, common, def, false, true},
        {"source common in modal panel", false, common, modal, false, true},
        {"source common in private", false, common, "Private", false, false},
        {"source common in mode made common", false, common, "Custom", true, true},
        {"source private in private", false, "Private", "Private", false, true},
        {"source private in default", false, "Private", def, false, false},
        {"timer default in default", true, def, def, false, true},
        {"timer common in modal panel", true, common, modal, false, true},
        {"timer common in private", true, common, "Private", false, false},
        {"timer private in private", true, "Private", "Private", false, true},
        {"timer private in default", true, "Private", def, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onFreshThread([&] {
            auto loop = RunLoop::current();
            // The mode joins the common set before the item is added under the common name, so the
            // item has to be picked up in it.
            if (c.makeCommon) loop->addCommonMode(c.runMode);
            int fired = 0;
            auto keepAlive = parkedTimer();  // the run mode is never empty
            loop->addTimer(keepAlive, c.runMode);
            if (c.isTimer) {
                auto timer = Timer::create(Clock::now(), {}, [&](Timer&) {
                    ++fired;
                    // A timer does not end a run that returns after a source, so without this stop
                    // the firing cases would last until the guard.
                    RunLoop::current()->stop();
                });
                loop->addTimer(timer, c.addMode);
                // Cases that should fire end as soon as they do, so they can afford the long
                // guard. The silent ones wait out their full limit, which is why it is just 50 ms.
                auto r = loop->runMode(c.runMode, c.fires ? Clock::duration(kGuard) : Clock::duration(50ms), true);
                // A timer never counts as a handled source: the run ends by stop or time-out.
                EXPECT_EQ(r, c.fires ? Result::Stopped : Result::TimedOut);
                timer->invalidate();
            } else {
                auto source = CustomSource::create([&] { ++fired; });
                loop->addSource(source, c.addMode);
                // The signal is given before the run starts and has to be kept, even when the
                // running mode does not serve the source.
                source->signal();
                auto r = loop->runMode(c.runMode, c.fires ? Clock::duration(kGuard) : Clock::duration(50ms), true);
                EXPECT_EQ(r, c.fires ? Result::HandledSource : Result::TimedOut);
                source->invalidate();
            }
            EXPECT_EQ(fired, c.fires ? 1 : 0);
            keepAlive->invalidate();
        });
    }
}

// The limit passed is the full guard, so a result of Finished shows that the loop noticed the
// empty mode and did not sleep.
TEST(RunLoop, EmptyOrUnknownModeFinishesAtOnce) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        EXPECT_EQ(loop->runMode("NeverUsed", kGuard), Result::Finished);
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Finished);
        // A mode that only had an invalidated timer is empty again.
        auto timer = parkedTimer();
        loop->addTimer(timer, "Private");
        timer->invalidate();
        EXPECT_EQ(loop->runMode("Private", kGuard), Result::Finished);
        loop->run();  // returns: the default mode is empty
    });
}

TEST(RunLoop, ReturnAfterSourceReturnsAfterASourceNotAfterATimer) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        int timerFired = 0;
        auto timer = Timer::create(Clock::now(), {}, [&](Timer&) { ++timerFired; });
        loop->addTimer(timer, kDefaultRunLoopMode);
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        // The timer is due at once and fires, yet the run goes on to its time-out. The count on
        // the following line separates that from a timer that did not fire.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 100ms, true), Result::TimedOut);
        EXPECT_EQ(timerFired, 1);

        int performed = 0;
        auto source = CustomSource::create([&] { ++performed; });
        loop->addSource(source, kDefaultRunLoopMode);
        source->signal();
        // The same mode and arguments now end early, because this time a source was performed.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(performed, 1);
        source->invalidate();
        keepAlive->invalidate();
    });
}

// A callback starts a run of its own in another mode. The vector records who ran and in what
// order, which shows what the inner run may touch and what stays for the outer mode.
TEST(RunLoop, NestedRunInPrivateModeServesOnlyThatMode) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        std::vector<std::string> order;
        auto outerOther = CustomSource::create([&] { order.push_back("outer-other"); });
        auto inner = CustomSource::create([&] { order.push_back("inner"); });
        auto outer = CustomSource::create([&] {
            order.push_back("outer");
            // Both are signalled before the nested run, so both are pending when it starts, and
            // the mode alone decides that just inner is served.
            outerOther->signal();
            inner->signal();
            // Read before the nested run begins, the current mode is still that of the outer run.
            EXPECT_EQ(RunLoop::current()->currentMode(), std::string(kDefaultRunLoopMode));
            auto r = RunLoop::current()->runMode("Private", kGuard, true);
            EXPECT_EQ(r, Result::HandledSource);
        });
        loop->addSource(outer, kDefaultRunLoopMode);
        loop->addSource(outerOther, kDefaultRunLoopMode);
        loop->addSource(inner, "Private");
        outer->signal();
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        // The outer pass had taken its signalled list before the nested run; the other
        // default-mode source waits for the next default-mode pass.
        EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
        // The signal given inside the callback was not lost: a fresh default-mode run finds it
        // without a new signal.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(order.back(), "outer-other");
        for (auto& s : {outer, outerOther, inner}) s->invalidate();
    });
}

// Two runs are nested and each needs a stop of its own. If one stop ended both, second would not
// run and afterInner would stay 0.
TEST(RunLoop, StopEndsOnlyTheInnermostRunAndIsKeptWhenIdle) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kCommonRunLoopModes);
        // The last check runs the private mode, which is not common. Without a timer there it
        // would be empty and could return Finished instead of Stopped.
        loop->addTimer(keepAlive, "Private");
        Result innerResult = Result::Finished;
        int afterInner = 0;
        auto second = CustomSource::create([&] {
            ++afterInner;
            RunLoop::current()->stop();
        });
        loop->addSource(second, kDefaultRunLoopMode);
        auto first = CustomSource::create([&] {
            // The block is queued, not run on the spot, so its stop arrives while the modal run is
            // the innermost one. Calling stop directly here would address the outer run.
            RunLoop::current()->perform([] { RunLoop::current()->stop(); });
            innerResult = RunLoop::current()->runMode(kModalPanelRunLoopMode, kGuard);
            second->signal();  // the outer run goes on and is stopped from here
        });
        loop->addSource(first, kDefaultRunLoopMode);
        first->signal();
        // This run does not return after a source, so performing first does not end it. It lasts
        // until second calls stop.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Stopped);
        EXPECT_EQ(innerResult, Result::Stopped);
        EXPECT_EQ(afterInner, 1);

        // With no run active the request is remembered and consumed by the next one, which ends
        // before its guard.
        loop->stop();  // not running: the next run stops at once
        EXPECT_EQ(loop->runMode("Private", kGuard), Result::Stopped);
        first->invalidate();
        second->invalidate();
        keepAlive->invalidate();
    });
}

// Three blocks are queued for different modes. The private run takes the second and leaves the
// others in place, and the default run then takes 1 and 3 in the order they were queued, since
// common includes default.
TEST(RunLoop, PerformInModesRunsInOrderOnlyInItsModes) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kCommonRunLoopModes);
        loop->addTimer(keepAlive, "Private");
        std::vector<int> ran;
        loop->performInModes([&] { ran.push_back(1); }, {std::string(kDefaultRunLoopMode)});
        loop->performInModes([&] { ran.push_back(2); }, {"Private"});
        loop->performInModes([&] { ran.push_back(3); }, {std::string(kCommonRunLoopModes)});
        // A performed block counts as a handled source, so it ends a run that returns after one.
        EXPECT_EQ(loop->runMode("Private", kGuard, true), Result::HandledSource);
        EXPECT_EQ(ran, (std::vector<int>{2}));
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(ran, (std::vector<int>{2, 1, 3}));
        keepAlive->invalidate();
    });
}

TEST(RunLoop, SignalledSourcesRunInSignalOrderOncePerPass) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        std::vector<char> order;
        // The pointers are declared before they are filled because a's callback signals a itself.
        // It captures by reference; a captured copy would make the source own itself and keep it
        // from being freed.
        std::shared_ptr<CustomSource> a, b, c;
        int aRuns = 0;
        a = CustomSource::create([&] {
            order.push_back('a');
            // A signal given while the source's own callback runs is kept for the next pass.
            // Serving it in the same pass would let such a source starve the others.
            if (++aRuns == 1) a->signal();  // runs again, in the next pass
        });
        b = CustomSource::create([&] { order.push_back('b'); });
        c = CustomSource::create([&] { order.push_back('c'); });
        for (auto& s : {a, b, c}) loop->addSource(s, kDefaultRunLoopMode);
        // The signal order c, a, b differs from the order of adding, a, b, c, so the result shows
        // which of the two the loop follows.
        c->signal();
        a->signal();
        b->signal();
        a->signal();  // already signalled: still once
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(order, (std::vector<char>{'c', 'a', 'b'}));
        // No new signal is given before this run; what it handles is the one a gave itself.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(order, (std::vector<char>{'c', 'a', 'b', 'a'}));
        for (auto& s : {a, b, c}) s->invalidate();
    });
}

TEST(RunLoop, InvalidatedSourceLeavesEveryLoopAndMode) {
    auto source = CustomSource::create([] {});
    // This loop belongs to a thread that has already ended. The shared pointer keeps it alive, and
    // sources can still be added to it and removed from it.
    std::shared_ptr<RunLoop> other;
    std::thread t([&] { other = RunLoop::current(); });
    t.join();
    onFreshThread([&] {
        auto loop = RunLoop::current();
        loop->addSource(source, kDefaultRunLoopMode);
        loop->addSource(source, "Private");
        other->addSource(source, kCommonRunLoopModes);
        // Added under the common name, the source is found in the modal panel mode too, so
        // invalidation has more than one place to clear.
        EXPECT_TRUE(other->containsSource(source, kModalPanelRunLoopMode));
        // One call has to reach two loops and several modes, without the source being removed from
        // each by hand.
        source->invalidate();
        EXPECT_FALSE(loop->containsSource(source, kDefaultRunLoopMode));
        EXPECT_FALSE(loop->containsSource(source, "Private"));
        EXPECT_FALSE(other->containsSource(source, kCommonRunLoopModes));
        // With its source gone the mode is empty again, so the run finishes instead of waiting.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Finished);
        loop->addSource(source, kDefaultRunLoopMode);  // ignored once invalid
        EXPECT_FALSE(loop->containsSource(source, kDefaultRunLoopMode));
    });
}

TEST(RunLoop, RepeatingTimerSkipsMissedDatesAndOneShotEnds) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        int repeats = 0;
        // Due 10 intervals ago: fires once now, not ten times.
        auto repeating = Timer::create(Clock::now() - 100ms, 10ms, [&](Timer& t) {
            // The callback ends its own timer on the third firing. The later run relies on that to
            // find the mode empty and finish.
            if (++repeats == 3) t.invalidate();
        });
        int once = 0;
        auto oneShot = Timer::create(Clock::now(), {}, [&](Timer& t) {
            ++once;
            // A one-shot timer is already invalid when its callback starts, so the callback cannot
            // count on it for another firing.
            EXPECT_FALSE(t.isValid());
        });
        int pastFired = 0;
        // From a date this far back, the next firing cannot sensibly be reached by adding one hour
        // at a time; it has to be worked out from the current time.
        auto fromThePast = Timer::create(kDistantPast, 1h, [&](Timer&) { ++pastFired; });
        loop->addTimer(repeating, kDefaultRunLoopMode);
        loop->addTimer(oneShot, kDefaultRunLoopMode);
        loop->addTimer(fromThePast, kDefaultRunLoopMode);
        // A limit of zero makes one pass over what is due and does not sleep, so each of the three
        // timers fires once.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 0.0), Result::TimedOut);
        EXPECT_EQ(repeats, 1);
        EXPECT_EQ(once, 1);
        EXPECT_EQ(pastFired, 1);
        // The next firing should be up to an hour ahead; half an hour leaves a wide margin for a
        // slow machine.
        EXPECT_GT(fromThePast->fireDate(), Clock::now() + 30min);
        // Left valid, this timer would keep the mode occupied, and the run below would wait for
        // the guard instead of finishing.
        fromThePast->invalidate();
        // The next date may have just passed while the test ran, so up to one interval of lateness
        // is allowed. A date still in the missed stretch would be about 90 ms old.
        EXPECT_GT(repeating->fireDate(), Clock::now() - 10ms);
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Finished);  // after the third firing
        EXPECT_EQ(repeats, 3);
        EXPECT_EQ(once, 1);
    });
}

TEST(RunLoop, DescriptorSourcesReportReadinessAndAcceptUnpollableFiles) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        std::string got;
        auto reader = FdSource::create(fds[0], FdSource::kReadable, [&](int fd, std::uint32_t events) {
            EXPECT_TRUE(events & FdSource::kReadable);
            char buf[16];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        });
        loop->addSource(reader, kDefaultRunLoopMode);
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        // Nothing has been written yet, so the descriptor is not ready and the callback must stay
        // silent.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 20ms, true), Result::TimedOut);
        ASSERT_EQ(write(fds[1], "hi", 2), 2);
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(got, "hi");
        reader->invalidate();

        int writable = 0;
        auto writer = FdSource::create(fds[1], FdSource::kWritable, [&](int, std::uint32_t e) {
            if (e & FdSource::kWritable) ++writable;
        });
        // A pipe with room is writable right away. A mode of its own keeps this source apart from
        // the default-mode runs.
        loop->addSource(writer, "Write");
        EXPECT_EQ(loop->runMode("Write", kGuard, true), Result::HandledSource);
        EXPECT_EQ(writable, 1);
        // The sources are invalidated before their descriptors are closed, so the loop does not go
        // on watching a number that the system may hand out again.
        writer->invalidate();
        close(fds[0]);
        close(fds[1]);

        // epoll refuses these (EPERM); they count as always ready.
        char path[] = "/tmp/runloop-test-XXXXXX";
        int file = mkstemp(path);
        ASSERT_GE(file, 0);
        // The name is removed at once, while the open descriptor keeps the file usable until it is
        // closed, so nothing stays behind if the test stops early.
        unlink(path);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(devnull, 0);
        int fileReady = 0, nullReady = 0;
        auto fileSource = FdSource::create(file, FdSource::kReadable, [&](int, std::uint32_t) { ++fileReady; });
        auto nullSource = FdSource::create(devnull, FdSource::kWritable, [&](int, std::uint32_t) { ++nullReady; });
        loop->addSource(fileSource, kDefaultRunLoopMode);
        loop->addSource(nullSource, kDefaultRunLoopMode);
        // Both descriptors are served in this one pass, once each. Being always ready must not
        // make a callback run repeatedly within a pass.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_EQ(fileReady, 1);
        EXPECT_EQ(nullReady, 1);
        fileSource->invalidate();
        nullSource->invalidate();
        close(file);
        close(devnull);
        keepAlive->invalidate();
    });
}

TEST(RunLoop, SourcesOnOneDescriptorSeeOnlyWhatTheyAskedFor) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
        // The byte makes sv[0] readable while its own send buffer is still empty, so it is
        // readable and writable at the same time and both sources are due.
        ASSERT_EQ(write(sv[1], "x", 1), 1);
        std::uint32_t readerSaw = 0, writerSaw = 0;
        auto reader = FdSource::create(sv[0], FdSource::kReadable, [&](int, std::uint32_t e) { readerSaw |= e; });
        auto writer = FdSource::create(sv[0], FdSource::kWritable, [&](int, std::uint32_t e) { writerSaw |= e; });
        loop->addSource(reader, kDefaultRunLoopMode);
        loop->addSource(writer, kDefaultRunLoopMode);
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        // This compares the whole mask, not one bit: a readiness that the other source asked for
        // must not leak into this callback.
        EXPECT_EQ(readerSaw, FdSource::kReadable);
        EXPECT_EQ(writerSaw, FdSource::kWritable);
        reader->invalidate();
        writer->invalidate();
        close(sv[0]);
        close(sv[1]);
    });
}

// Both ways of waking a sleeping loop from outside are tried, first with a block and then with
// stop. The pauses of 20 ms give the loop time to fall asleep, but the results do not depend on
// that.
TEST(RunLoop, WakeUpFromAnotherThreadIsServed) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        std::atomic<bool> ran{false};
        std::thread other([loop, &ran] {
            std::this_thread::sleep_for(20ms);  // let the loop go to sleep first
            loop->perform([&ran] { ran = true; });
        });
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
        EXPECT_TRUE(ran);
        std::thread stopper([loop] {
            std::this_thread::sleep_for(20ms);
            loop->stop();
        });
        // This run does not return after a source, so the stop from the other thread has to end
        // it.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Stopped);
        // The threads are joined after the runs. Joining earlier would deliver the wake-ups before
        // the loop could sleep, and the test would no longer cover that case.
        other.join();
        stopper.join();
        keepAlive->invalidate();
    });
}

TEST(RunLoop, TimerMovedFromAnotherThreadFiresAtTheNewDate) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        TimePoint firedAt{};
        int fired = 0;
        // The timer starts an hour away. If moving it did not wake the loop, the loop would sleep
        // on and the run would end by the guard, not by this stop.
        auto timer = Timer::create(Clock::now() + 1h, {}, [&](Timer&) {
            firedAt = Clock::now();
            ++fired;
            RunLoop::current()->stop();
        });
        loop->addTimer(timer, kDefaultRunLoopMode);
        // The promise carries the chosen date back to the test, where it is compared with the time
        // of firing.
        std::promise<TimePoint> newDate;
        auto newDateFuture = newDate.get_future();
        std::thread mover([timer, &newDate] {
            std::this_thread::sleep_for(20ms);  // the loop sleeps towards the old date
            auto date = Clock::now() + 30ms;
            timer->setFireDate(date);
            newDate.set_value(date);
        });
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Stopped);
        mover.join();
        EXPECT_EQ(fired, 1);
        // Firing late is allowed on a busy machine; firing before the new date is not.
        EXPECT_GE(firedAt, newDateFuture.get());

        // Moved later: does not fire at the earlier date.
        fired = 0;
        auto later = Timer::create(Clock::now() + 10ms, {}, [&](Timer&) { ++fired; });
        loop->addTimer(later, kDefaultRunLoopMode);
        std::thread postponer([later] { later->setFireDate(kDistantFuture); });
        // The thread is joined before the run, so the timer is certainly postponed by then. The 60
        // ms run then passes well beyond the old date, 10 ms after creation.
        postponer.join();
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 60ms), Result::TimedOut);
        EXPECT_EQ(fired, 0);
        later->invalidate();
    });
}

// Checks order per producer and not across them: the threads may interleave freely, but each one's
// numbers must arrive as 0, 1, 2 and so on, without gaps or repeats.
TEST(RunLoop, PortDeliversEveryProducersMessagesOnceAndInOrder) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        std::vector<int> next(kProducers, 0);
        int total = 0;
        bool ordered = true;
        auto port = Port::create([&](PortMessage&& m) {
            // The id holds the producer in its top 8 bits and the post number in the lower 24, so
            // producer 2 sending post 5 gives 0x02000005.
            int producer = static_cast<int>(m.msgid >> 24);
            int seq = static_cast<int>(m.msgid & 0xffffff);
            if (seq != next[producer]) ordered = false;
            // Continuing from the number received, not from the one expected, lets the callback
            // carry on after a gap and still reach the total.
            next[producer] = seq + 1;
            if (++total == kProducers * kPosts) RunLoop::current()->stop();
        });
        loop->addSource(port, kDefaultRunLoopMode);
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([port, p] {
                for (int i = 0; i < kPosts; ++i) {
                    ASSERT_TRUE(port->send(static_cast<std::uint32_t>(p) << 24 | static_cast<std::uint32_t>(i)));
                }
            });
        }
        // With 80,000 messages from eight threads this run gets a longer limit than the usual
        // guard.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 60s), Result::Stopped);
        for (auto& t : producers) t.join();
        EXPECT_EQ(total, kProducers * kPosts);
        EXPECT_TRUE(ordered);
        for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPosts);
        port->invalidate();
        // An invalidated port refuses new messages and says so through the return value.
        EXPECT_FALSE(port->send(1));
    });
}

TEST(RunLoop, PortMessagesWaitUntilAServingRunAndCarryObjects) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        std::vector<std::string> got;
        // The object travels without its type, so the cast is right only because both sends in
        // this test pass a std::string.
        auto port = Port::create([&](PortMessage&& m) { got.push_back(*std::static_pointer_cast<std::string>(m.object)); });
        loop->addSource(port, "PortMode");
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        port->send(0, std::make_shared<std::string>("one"));
        port->send(0, std::make_shared<std::string>("two"));
        // The port belongs to another mode, so this run leaves the messages queued, and
        // pendingCount confirms that both are there.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 20ms, true), Result::TimedOut);
        EXPECT_EQ(port->pendingCount(), 2u);
        // One handled source covers the whole queue: both messages arrive in this run, in the
        // order sent.
        EXPECT_EQ(loop->runMode("PortMode", kGuard, true), Result::HandledSource);
        EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
        port->invalidate();
        keepAlive->invalidate();
    });
}

TEST(RunLoop, SigtermArrivesAsASource) {
    // A thread that does not block the signal, started before the source exists:
    // signals sent to it travel through the forwarding handler.
    // It sleeps in short steps rather than blocking on a futex, so a sanitizer that
    // defers handlers to safe points still runs the handler promptly.
    std::atomic<bool> released{false};
    // Waiting on this promise below makes sure that the thread is running before the test sets up
    // its loop. A new thread inherits the signal mask of its creator, so starting it later would
    // give it a blocked SIGTERM.
    std::promise<pthread_t> unblockedId;
    std::thread unblocked([&] {
        unblockedId.set_value(pthread_self());
        while (!released) std::this_thread::sleep_for(1ms);
    });
    pthread_t target = unblockedId.get_future().get();

    auto loop = RunLoop::current();  // the test's own thread blocks SIGTERM here
    int received = 0;
    auto source = SignalSource::create(SIGTERM, [&](int signo, int count) {
        EXPECT_EQ(signo, SIGTERM);
        // Several signals can be reported in one call, so the count is added instead of counting
        // calls.
        received += count;
    });
    ASSERT_TRUE(source);
    loop->addSource(source, "Signals");

    // This signal is addressed to the process, so the system may choose which thread takes it. The
    // one sent with pthread_kill goes to the unblocked thread.
    kill(getpid(), SIGTERM);
    while (received < 1) ASSERT_EQ(loop->runMode("Signals", kGuard, true), Result::HandledSource);
    pthread_kill(target, SIGTERM);
    while (received < 2) ASSERT_EQ(loop->runMode("Signals", kGuard, true), Result::HandledSource);
    EXPECT_EQ(received, 2);

    source->invalidate();
    // The helper thread polls this flag and would loop for ever without it, so it has to be set
    // before the join.
    released = true;
    unblocked.join();
    // The system does not let a process catch or block SIGKILL, so creation returns null.
    EXPECT_EQ(SignalSource::create(SIGKILL, [](int, int) {}), nullptr);
}

// Models a program with its own poll loop: it waits on the loop's descriptor and then calls a run
// with a zero limit to do the work.
TEST(RunLoop, EpollDescriptorTurnsReadableForOutsideServicing) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        int ran = 0;
        auto source = CustomSource::create([&] { ++ran; });
        loop->addSource(source, kDefaultRunLoopMode);
        // A first run with nothing signalled ends by its limit, so the readiness checked below
        // comes from the later signal.
        EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, 0.0), Result::TimedOut);
        std::thread([source] { source->signal(); }).join();
        pollfd p{loop->epollFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        loop->runMode(kDefaultRunLoopMode, 0.0);
        EXPECT_EQ(ran, 1);
        source->invalidate();
    });
}

// Wake-ups coalesce while one is pending; none may be lost for a loop serviced from outside,
// whose runs end right after they drain the wake-up descriptor.
TEST(RunLoop, EveryCrossThreadPerformReachesOutsideServicing) {
    onFreshThread([] {
        auto loop = RunLoop::current();
        auto keepAlive = parkedTimer();
        loop->addTimer(keepAlive, kDefaultRunLoopMode);
        // The producers only queue the blocks that change this number. The blocks run on the loop
        // thread, so a plain int is enough.
        int ran = 0;  // loop thread only
        std::vector<std::thread> producers;
        for (int k = 0; k < kProducers; ++k) {
            producers.emplace_back([loop, &ran] {
                for (int i = 0; i < kPosts / kProducers; ++i) loop->perform([&ran] { ++ran; });
            });
        }
        // Multiplying back after the division keeps the total right when kPosts is not a multiple
        // of kProducers. Here it is 1,250 x 8 = 10,000.
        const int total = kPosts / kProducers * kProducers;
        bool lost = false;
        while (ran < total && !lost) {
            pollfd p{loop->epollFd(), POLLIN, 0};
            // A poll that times out means that blocks are still outstanding while the descriptor
            // stays quiet, which is exactly a lost wake-up. The loop then ends and the test fails
            // instead of hanging.
            lost = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) != 1;
            loop->runMode(kDefaultRunLoopMode, 0.0);
        }
        // The producer blocks refer to ran, which lives in this function, so the threads must be
        // finished before it returns.
        for (auto& t : producers) t.join();
        EXPECT_FALSE(lost);
        EXPECT_EQ(ran, total);
        keepAlive->invalidate();
    });
}

TEST(RunLoop, MainLoopIsTheMainThreadsLoop) {
    // gtest runs tests on the process's main thread.
    EXPECT_EQ(RunLoop::current(), RunLoop::main());
    EXPECT_TRUE(RunLoop::main()->isMain());
    std::shared_ptr<RunLoop> fromOther;
    // The main loop is the same object when asked for from another thread; main() does not depend
    // on the caller as current() does.
    std::thread([&] { fromOther = RunLoop::main(); }).join();
    EXPECT_EQ(fromOther, RunLoop::main());
    std::thread([&] {
        EXPECT_NE(RunLoop::current(), RunLoop::main());
        // The answer depends on the calling thread: the main loop exists, but it is not the loop
        // of this thread.
        EXPECT_FALSE(RunLoop::main()->isCurrent());
    }).join();
}

// A source that expects more signals makes the loop poll before it sleeps. Whether the next
// signal comes during that poll, after it, or never, nothing may be lost or reordered, and
// descriptors, stop() and timers are still served; an over-long hint is capped per wait (else
// the descriptor and stop cases below would hang until the guard).
TEST(RunLoop, HintedWaitsLoseNoSignalAndServeEverythingElse) {
    struct Case {
        const char* name;
        Clock::duration hint;
    };
    const Case cases[] = {
        {"no hint", Clock::duration::zero()},
        {"short hint", std::chrono::microseconds(20)},
        {"transfer-sized hint", std::chrono::microseconds(300)},
        {"hint far beyond the cap", std::chrono::hours(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onFreshThread([&c] {
            auto loop = RunLoop::current();
            std::mutex lock;
            std::vector<int> sent, got;  // sent under lock; got on the loop thread
            auto source = CustomSource::create([&] {
                std::lock_guard guard(lock);
                // Signals may merge, so one call can stand for several numbers. The callback
                // copies everything after what it already has: with 5 received and 8 sent it takes
                // entries 5, 6 and 7.
                got.insert(got.end(), sent.begin() + static_cast<std::ptrdiff_t>(got.size()), sent.end());
            });
            loop->addSource(source, kDefaultRunLoopMode);
            constexpr int kSignals = 3000;
            std::thread producer([&] {
                for (int i = 0; i < kSignals; ++i) {
                    // The hint is given before the number is queued, so the loop may already be
                    // polling when the signal comes.
                    if (c.hint > Clock::duration::zero()) source->expectSignalWithin(c.hint);
                    {
                        std::lock_guard guard(lock);
                        sent.push_back(i);
                    }
                    // The signal follows the push and is given outside the lock. A signal sent
                    // first could be served before its number was there, and the last number might
                    // then wait for a signal that does not come.
                    source->signal();
                    // Vary the gap so the signal lands before, during and after the poll.
                    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 400));
                }
            });
            bool hung = false;
            while (!hung) {
                {
                    std::lock_guard guard(lock);
                    // The count is checked before each new run. Running once more after the last
                    // number had arrived could wait for a signal that is not coming.
                    if (static_cast<int>(got.size()) == kSignals) break;
                }
                // A result other than a handled source means that the loop waited out the guard
                // with numbers still missing; the flag ends the loop and fails the test.
                hung = loop->runMode(kDefaultRunLoopMode, kGuard, true) != Result::HandledSource;
            }
            producer.join();
            EXPECT_FALSE(hung);
            std::vector<int> expected(kSignals);
            for (int i = 0; i < kSignals; ++i) expected[static_cast<std::size_t>(i)] = i;
            // Comparing the whole sequence catches a lost, repeated or reordered number at once.
            EXPECT_EQ(got, expected);

            // A descriptor turning ready while a hint is held.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            bool readable = false;
            auto fdSource = FdSource::create(fds[0], FdSource::kReadable, [&](int, std::uint32_t) { readable = true; });
            loop->addSource(fdSource, kDefaultRunLoopMode);
            // The hint announces a signal that does not come. With the one-hour case, a loop that
            // polled for the whole hint would not get to the descriptor in time.
            if (c.hint > Clock::duration::zero()) source->expectSignalWithin(c.hint);
            std::thread writer([&] {
                std::this_thread::sleep_for(5ms);
                (void)!write(fds[1], "x", 1);
            });
            EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
            writer.join();
            EXPECT_TRUE(readable);
            fdSource->invalidate();
            close(fds[0]);
            close(fds[1]);

            // stop() from another thread, and a due timer, under a hint.
            if (c.hint > Clock::duration::zero()) source->expectSignalWithin(c.hint);
            std::thread stopper([loop] {
                std::this_thread::sleep_for(5ms);
                loop->stop();
            });
            // The run does not return after a source, so the stop from the other thread must get
            // through while the hint is held.
            EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Stopped);
            stopper.join();
            bool fired = false;
            // The timer is due after the short hints have run out but long before the one-hour
            // hint does, so the loop must still watch timer dates while it expects a signal.
            auto timer = Timer::create(Clock::now() + 2ms, {}, [&](Timer&) {
                fired = true;
                loop->stop();
            });
            loop->addTimer(timer, kDefaultRunLoopMode);
            if (c.hint > Clock::duration::zero()) source->expectSignalWithin(c.hint);
            EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard), Result::Stopped);
            EXPECT_TRUE(fired);
            timer->invalidate();
            source->invalidate();
        });
    }
}

// Idle must stay idle: whatever the hint, a loop waiting for a descriptor spends almost none
// of the wait on the CPU (a poll is capped per wait; an expired hint polls not at all). The
// bound is half the wait, far above the cap, so a loaded machine only makes it easier to meet.
TEST(RunLoop, HintsNeverKeepAWaitingLoopBusy) {
    struct Case {
        const char* name;
        Clock::duration hint;  // from now; negative: already over
    };
    const Case cases[] = {
        {"no hint", Clock::duration::zero()},
        {"expired hint", -std::chrono::milliseconds(1)},
        {"hint of an hour", std::chrono::hours(1)},
    };
    constexpr auto kWait = 60ms;
    // The clock counts this thread alone, so the writer's work and other load on the machine do
    // not enter the figure.
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onFreshThread([&] {
            auto loop = RunLoop::current();
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            bool readable = false;
            auto source = FdSource::create(fds[0], FdSource::kReadable, [&](int, std::uint32_t) { readable = true; });
            loop->addSource(source, kDefaultRunLoopMode);
            // Here the hint goes to the loop itself as a point in time, not to a source as a
            // duration. A negative value therefore gives a date already past, and zero skips the
            // call.
            if (c.hint != Clock::duration::zero()) loop->expectSignalBy(Clock::now() + c.hint);
            const auto before = threadCpu();
            // Both clocks are read before the writer starts, so the wait includes its full 60 ms
            // sleep and the bound is at least about 30 ms of processor time.
            const auto start = Clock::now();
            std::thread writer([&] {
                std::this_thread::sleep_for(kWait);
                (void)!write(fds[1], "x", 1);
            });
            EXPECT_EQ(loop->runMode(kDefaultRunLoopMode, kGuard, true), Result::HandledSource);
            const auto waited = Clock::now() - start;
            // Taken before the join, so that waiting for the writer to end does not count.
            const auto busy = threadCpu() - before;
            writer.join();
            EXPECT_TRUE(readable);
            EXPECT_LT(busy, waited / 2) << std::chrono::duration_cast<std::chrono::microseconds>(busy).count() << " us";
            source->invalidate();
            close(fds[0]);
            close(fds[1]);
        });
    }
}
