// platform::DispatchQueue: serial and concurrent work queues on a bounded thread
// pool, with timer and signal sources and the main queue on the main run loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Timer.h"

namespace platform {

class RunLoop;
class RunLoopSource;

// Contract:
// - A serial queue runs its blocks one at a time, in the order submitted, each on
//   some pool thread (not always the same one). A concurrent queue starts its blocks
//   in order and may run several at once.
// - The pool is shared by every queue and bounded (at least 4 threads, else the
//   number of processors); a thread blocked in sync() does not count against the bound.
// - The main queue is serial and runs on the main thread, from a source of the main
//   run loop in the common modes: its blocks wait while the main loop runs a private
//   mode, and run only while something runs the main loop.
// - While a block runs, current() on that thread is its queue.
// - Queues are kept alive by their pending blocks; dropping the last reference to a
//   queue does not cancel what was submitted.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Serial, Concurrent };
    using Block = std::function<void()>;

    [[nodiscard]] static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::Serial);
    // The main thread's queue.
    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent background queue.
    static std::shared_ptr<DispatchQueue> global();
    // The queue whose block runs on the calling thread (innermost), or null.
    static std::shared_ptr<DispatchQueue> current();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    ~DispatchQueue();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isMain() const { return isMain_; }
    // True while the calling thread runs a block of this queue (also an outer one).
    bool isCurrent() const;

    // Any thread.
    void async(Block block);
    // Runs block and returns when it has finished. On a serial queue it runs on the
    // calling thread once the blocks before it are done; called from a block of the
    // same serial queue (or on the main thread for the main queue) it runs inline at
    // once instead of deadlocking. On the main queue from another thread it runs on
    // the main thread.
    void sync(Block block);
    // async after delay (measured on Clock).
    void after(Clock::duration delay, Block block);
    void afterSeconds(double seconds, Block block) { after(secondsToDuration(seconds), std::move(block)); }

private:
    struct Pool;
    struct Item;
    friend struct Pool;
    friend class DispatchTimer;
    DispatchQueue(std::string label, Kind kind, bool isMain);

    void enqueueLocked(Item item);
    void scheduleDrainLocked();
    void drain();              // pool thread or main loop: serial blocks
    void runConcurrent(Block block);
    void releaseSerial();      // ends a sync that owned the serial queue

    const std::string label_;
    const Kind kind_;
    const bool isMain_;
    std::mutex lock_;                 // guards items_, running_
    std::deque<Item> items_;          // serial and main queues: pending blocks and sync turns
    bool running_ = false;            // serial: a drain or a sync owns the queue
    std::shared_ptr<RunLoopSource> mainSource_;  // main queue only: its source on the main loop
};

// A timer source: its handler runs on the target queue at the set date and then
// every interval. Never runs twice at once: firings that come while the handler is
// pending or running are merged into one. Created inactive; resume() starts it.
// setTimer re-arms from any thread (kDistantFuture: never fires until re-armed).
// cancel() stops it for ever; a handler already submitted may still run once.
// The owner calls cancel() before dropping it.
class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    using Handler = std::function<void()>;
    [[nodiscard]] static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue,
                                                               Handler handler);
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;
    ~DispatchTimer();

    // start: first firing; interval zero fires once; leeway lets the system delay a
    // firing by up to that much to batch wake-ups.
    void setTimer(TimePoint start, Clock::duration interval, Clock::duration leeway = {});
    void resume();
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    DispatchTimer(std::shared_ptr<DispatchQueue> queue, Handler handler);
    void rearmLocked();
    void fired();
    void submitLocked();

    const std::shared_ptr<DispatchQueue> queue_;
    std::mutex lock_;                 // guards everything below except the atomics
    std::shared_ptr<Handler> handler_;
    TimePoint start_ = kDistantFuture;
    Clock::duration interval_{};
    Clock::duration leeway_{};
    bool resumed_ = false;
    std::shared_ptr<Timer> timer_;    // on the dispatch manager thread's loop
    std::atomic<bool> cancelled_{false};
    bool submitted_ = false;          // a handler run is on the queue or running
    bool firedAgain_ = false;         // fired while running: run once more after
};

// A POSIX signal delivered to a handler on a queue (see SignalSource for how the
// signal is caught). Created inactive; resume() starts it; cancel() before dropping.
class DispatchSignalSource : public std::enable_shared_from_this<DispatchSignalSource> {
public:
    using Handler = std::function<void(int signo)>;
    [[nodiscard]] static std::shared_ptr<DispatchSignalSource> create(int signo, std::shared_ptr<DispatchQueue> queue,
                                                                      Handler handler);
    ~DispatchSignalSource();
    void resume();
    void cancel();
    int signalNumber() const { return signo_; }

private:
    DispatchSignalSource(int signo, std::shared_ptr<DispatchQueue> queue, Handler handler);

    const int signo_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::mutex lock_;                 // guards handler_, source_
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<RunLoopSource> source_;
    bool cancelled_ = false;
};

// Runs function once per flag in the process; concurrent callers wait until it has run.
using DispatchOnceFlag = std::once_flag;
void dispatchOnce(DispatchOnceFlag& flag, const std::function<void()>& function);

}  // namespace platform
