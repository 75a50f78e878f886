// Cross-thread calls into the main run loop as a GUI program serves it (Qt's loop on the main
// thread, the run loop through its descriptor), beside the bare Qt baseline in the same run:
// QMetaObject::invokeMethod(..., Qt::QueuedConnection) to an object of the main thread.
//
// Two shapes: a round trip (post one call, wait until it ran) and a burst (post a batch, wait
// for the last). Rounds alternate which side goes first; the result is each round's ratio
// (run loop / Qt) and their median, with the load average before and after.
//
// Usage: gui_runloop [rounds (default 7)] [calls per round (default 20000)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMetaObject>
#include <QObject>

#include "platform/foundation/RunLoop.h"
#include "platform/gui/Application.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hands "the call ran" back to the posting thread.
class Done {
public:
    void arm(long expected) {
        std::lock_guard<std::mutex> guard(lock_);
        count_ = 0;
        expected_ = expected;
    }
    void add() {
        std::lock_guard<std::mutex> guard(lock_);
        if (++count_ == expected_) cond_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(lock_);
        cond_.wait(guard, [&] { return count_ >= expected_; });
    }

private:
    std::mutex lock_;  // guards count_ and expected_
    std::condition_variable cond_;
    long count_ = 0;
    long expected_ = 0;
};

using Post = std::function<void(std::function<void()>)>;

double roundTripNs(const Post& post, Done& done, long calls) {
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        done.arm(1);
        post([&done] { done.add(); });
        done.wait();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

double burstNs(const Post& post, Done& done, long calls) {
    done.arm(calls);
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) post([&done] { done.add(); });
    done.wait();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

void measure(int rounds, long calls, QObject* receiver) {
    Done done;
    Post runLoop = [](std::function<void()> f) { platform::RunLoop::main()->perform(std::move(f)); };
    Post qt = [receiver](std::function<void()> f) {
        QMetaObject::invokeMethod(receiver, std::move(f), Qt::QueuedConnection);
    };
    struct Shape {
        const char* name;
        double (*run)(const Post&, Done&, long);
        long calls;
    } shapes[] = {{"round trip", roundTripNs, calls / 4}, {"burst", burstNs, calls}};

    std::printf("load average before: %s\n", loadAverage().c_str());
    // One untimed turn of each, so first-use costs fall outside the rounds.
    for (auto& s : shapes) {
        s.run(runLoop, done, 200);
        s.run(qt, done, 200);
    }
    for (auto& s : shapes) {
        std::vector<double> ratios;
        std::printf("\n%s, %ld calls per side per round (ns per call)\n", s.name, s.calls);
        std::printf("round  first     run loop     Qt queued   ratio\n");
        for (int r = 0; r < rounds; ++r) {
            double a, b;
            bool runLoopFirst = r % 2 == 0;
            if (runLoopFirst) {
                a = s.run(runLoop, done, s.calls);
                b = s.run(qt, done, s.calls);
            } else {
                b = s.run(qt, done, s.calls);
                a = s.run(runLoop, done, s.calls);
            }
            ratios.push_back(a / b);
            std::printf("%5d  %-8s %10.0f  %10.0f  %6.2f\n", r + 1, runLoopFirst ? "run loop" : "Qt", a, b, a / b);
        }
        double m = median(ratios);
        std::printf("median ratio (run loop / Qt): %.2f  goal <= 2.00: %s\n", m, m <= 2.0 ? "met" : "NOT MET");
    }
    std::printf("\nload average after: %s\n", loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    long calls = argc > 2 ? std::atol(argv[2]) : 20000;
    if (rounds < 5) rounds = 5;
    if (calls < 100) calls = 100;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    platform::gui::Application app(qtArgc, argv);
    QObject receiver;
    std::thread worker([&] {
        measure(rounds, calls, &receiver);
        QMetaObject::invokeMethod(app.qtApplication(), [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    int rc = app.exec();
    worker.join();
    return rc;
}
