/*
 * Runs blocks on serial and concurrent queues, using a shared pool of threads or, for the main
 * queue, the main run loop. A serial queue has one owner at a time, marked by running_: drain()
 * and sync() callers pass that ownership between them, which keeps its blocks in order and apart.
 * Concurrent queues skip this and give each block to the pool as its own job. Timers and signal
 * sources wait on one manager thread that only forwards work to their queue, and they start
 * nothing until resume() is called.
 */
#include "platform/foundation/DispatchQueue.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace platform {

namespace {

// Queues whose blocks run on this thread, innermost last.
thread_local std::vector<DispatchQueue*> tlsQueues;

// Marks the queue as current for as long as a block runs. Scopes nest when a block calls sync() on
// another queue, so pushes and pops must pair on the same thread.
struct QueueScope {
    explicit QueueScope(DispatchQueue* q) { tlsQueues.push_back(q); }
    ~QueueScope() { tlsQueues.pop_back(); }
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;
};

// Blocks handed to one serial queue per drain before it yields its pool thread.
constexpr int kDrainBatch = 64;

// The thread whose run loop serves every dispatch timer and signal source.
std::shared_ptr<RunLoop> managerLoop() {
    // Started on first use and held through a pointer that is never freed, so the manager thread
    // is still there during static teardown.
    static std::shared_ptr<Thread>* manager = new std::shared_ptr<Thread>(Thread::startRunLoopThread("platform.dispatch"));
    return (*manager)->runLoop();
}

}  // namespace

// Holds either a block to run or a turn. With a turn, block is null and drain() gives the queue
// away instead of running anything.
struct DispatchQueue::Item {
    struct Turn {
        std::mutex lock;  // guards go
        std::condition_variable cond;
        bool go = false;
    };
    Block block;
    std::shared_ptr<Turn> turn;  // a sync caller waiting for the queue
};

struct DispatchQueue::Pool {
    std::mutex lock;  // guards jobs, threads, idle, blocked
    std::condition_variable cond;
    std::deque<std::function<void()>> jobs;
    int threads = 0;
    int idle = 0;
    int blocked = 0;  // pool threads waiting in sync(); they do not count against the bound
    // hardware_concurrency() may return 0, so at least 4 threads are allowed: 2 cores give 4, 16
    // cores give 16.
    const int bound = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));

    static Pool& shared() {
        static Pool* pool = new Pool();  // never destroyed: its threads outlive static teardown
        return *pool;
    }

    // The caller holds lock. work() never returns, so threads only grows and the detached thread
    // needs no join.
    void spawnLocked() {
        ++threads;
        std::thread([this] { work(); }).detach();
    }

    void submit(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
        // Woken idle threads leave `idle` only when they run, so compare with the backlog.
        if (static_cast<int>(jobs.size()) > idle && threads < bound + blocked) spawnLocked();
        // With 2 idle threads, a third queued job starts a new thread if the bound allows. At the
        // bound, the job stays queued until a busy thread comes back for it.
        if (idle > 0) cond.notify_one();
    }

    void work() {
        Thread::setCurrentName("platform.pool");
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Counted even when a job is ready; the wait then returns without giving up the lock,
            // so no other thread sees the brief rise.
            ++idle;
            cond.wait(guard, [this] { return !jobs.empty(); });
            --idle;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            guard.unlock();
            job();
            // Destroys the job's captures before the lock is taken again, since their destructors
            // may submit work to this pool.
            job = nullptr;
            guard.lock();
        }
    }

    // While a pool thread waits in sync(), another may start in its place.
    void beginBlocking() {
        std::lock_guard<std::mutex> guard(lock);
        ++blocked;
        // Checks the backlog again now that the limit has risen: the work this caller waits for
        // may itself be queued while all other threads are busy.
        if (static_cast<int>(jobs.size()) > idle && threads < bound + blocked) spawnLocked();
    }
    void endBlocking() {
        std::lock_guard<std::mutex> guard(lock);
        // Threads started in the meantime stay, so the pool can remain above its bound; it then
        // just starts no more.
        --blocked;
    }
};

DispatchQueue::DispatchQueue(std::string label, Kind kind, bool isMain)
    : label_(std::move(label)), kind_(kind), isMain_(isMain) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind) {
    // A queue must be owned by a shared_ptr, because scheduling and after() take
    // shared_from_this().
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind, false));
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static std::shared_ptr<DispatchQueue>* queue = [] {
        auto q = std::shared_ptr<DispatchQueue>(new DispatchQueue("com.orvane.platform.main", Kind::Serial, true));
        // The queue owns the source, so the source's callback refers back weakly to avoid a
        // reference cycle.
        std::weak_ptr<DispatchQueue> weak = q;
        q->mainSource_ = CustomSource::create([weak] {
            if (auto self = weak.lock()) self->drain();
        });
        RunLoop::main()->addSource(q->mainSource_, kCommonRunLoopModes);
        return new std::shared_ptr<DispatchQueue>(std::move(q));
    }();
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static std::shared_ptr<DispatchQueue>* queue =
        new std::shared_ptr<DispatchQueue>(create("com.orvane.platform.global", Kind::Concurrent));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (tlsQueues.empty()) return nullptr;
    // The innermost scope wins: a block of A that calls sync() on B sees B here.
    return tlsQueues.back()->shared_from_this();
}

bool DispatchQueue::isCurrent() const {
    // Searches all nested scopes and not just the innermost. If a block of A syncs to B and that
    // block syncs to A, A still counts as current and sync() runs inline instead of waiting for
    // itself.
    return std::find(tlsQueues.begin(), tlsQueues.end(), this) != tlsQueues.end();
}

// The caller holds lock_ and running_ is set. Pool::submit() takes the pool's lock inside lock_,
// so the pool must never call into a queue while holding its own.
void DispatchQueue::scheduleDrainLocked() {
    if (isMain_) {
        static_cast<CustomSource*>(mainSource_.get())->signal();
        return;
    }
    auto self = shared_from_this();
    // The strong reference keeps the queue alive until the pool has drained it.
    Pool::shared().submit([self] { self->drain(); });
}

void DispatchQueue::enqueueLocked(Item item) {
    items_.push_back(std::move(item));
    // If running_ is set, the present owner will come to this item, so only the change from free
    // to owned schedules a drain.
    if (!running_) {
        running_ = true;
        scheduleDrainLocked();
    }
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    if (kind_ == Kind::Concurrent) {
        auto self = shared_from_this();
        // Each block is a separate pool job; items_ and running_ play no part, so blocks may
        // overlap and finish in any order.
        Pool::shared().submit([self, block = std::move(block)] { self->runConcurrent(block); });
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    enqueueLocked(Item{std::move(block), nullptr});
}

void DispatchQueue::runConcurrent(Block block) {
    QueueScope scope(this);
    block();
}

// Runs as the owner of the queue and gives that up in one of three ways: the queue is empty, the
// batch is used up, or a sync() caller's turn has come.
void DispatchQueue::drain() {
    auto self = shared_from_this();  // a block may drop the last outside reference
    for (int done = 0;; ++done) {
        Item item;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The empty check and clearing running_ share one lock, so a block added at that
            // moment is either seen here or finds the queue free and schedules a new drain.
            if (items_.empty()) {
                running_ = false;
                return;
            }
            // done counts finished blocks: 0 to 63 let another run, and at 64 the rest goes to a
            // fresh drain behind the pool's other jobs.
            if (done == kDrainBatch) {
                scheduleDrainLocked();  // yield; the queue stays owned (running_)
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
        }
        if (item.turn) {
            // Hand the queue to the waiting sync caller; it calls releaseSerial().
            {
                std::lock_guard<std::mutex> guard(item.turn->lock);
                item.turn->go = true;
            }
            // item still shares the turn, so cond outlives this call even if the waiter has
            // already seen go and returned.
            item.turn->cond.notify_one();
            return;
        }
        QueueScope scope(this);
        item.block();
    }
}

// Ends a sync() caller's ownership. Waiting items, other callers' turns among them, go to a new
// drain in their order; otherwise the queue becomes free.
void DispatchQueue::releaseSerial() {
    std::lock_guard<std::mutex> guard(lock_);
    if (items_.empty()) {
        running_ = false;
    } else {
        scheduleDrainLocked();
    }
}

// Returns once the block has run. On a serial queue other than main, the block runs on the calling
// thread after it has gained ownership, not on a pool thread.
void DispatchQueue::sync(Block block) {
    if (!block) return;
    // Inline cases: waiting for a queue this thread is already inside would never end, a
    // concurrent queue has no order to wait for, and the main thread cannot wait for its own run
    // loop.
    if (isCurrent() || kind_ == Kind::Concurrent || (isMain_ && RunLoop::main()->isCurrent())) {
        QueueScope scope(this);
        block();
        return;
    }
    if (isMain_) {
        // Runs on the main thread; wait for it here.
        struct Done {
            std::mutex lock;  // guards done
            std::condition_variable cond;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        // block is captured by reference because this call does not return before it has run. done
        // is shared, since the main thread may still be in notify_one() when the waiter leaves.
        async([&block, done] {
            block();
            {
                std::lock_guard<std::mutex> guard(done->lock);
                done->done = true;
            }
            done->cond.notify_one();
        });
        Pool::shared().beginBlocking();
        std::unique_lock<std::mutex> guard(done->lock);
        done->cond.wait(guard, [&] { return done->done; });
        guard.unlock();
        Pool::shared().endBlocking();
        return;
    }
    auto self = shared_from_this();
    std::shared_ptr<Item::Turn> turn;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A free queue is claimed on the spot without a thread switch. Otherwise the turn goes
        // behind the items already queued, so earlier async() blocks run first.
        if (running_ || !items_.empty()) {
            turn = std::make_shared<Item::Turn>();
            items_.push_back(Item{nullptr, turn});
        } else {
            running_ = true;
        }
    }
    if (turn) {
        Pool::shared().beginBlocking();
        std::unique_lock<std::mutex> guard(turn->lock);
        turn->cond.wait(guard, [&] { return turn->go; });
        guard.unlock();
        Pool::shared().endBlocking();
    }
    {
        QueueScope scope(this);
        block();
    }
    // Called after the scope has ended, so this thread no longer counts as inside the queue when
    // another owner starts.
    releaseSerial();
}

void DispatchQueue::after(Clock::duration delay, Block block) {
    if (!block) return;
    auto self = shared_from_this();
    // The delay runs until the block is queued, not until it starts; a busy queue adds its own
    // wait. The timer's callback holds the queue, so it lives at least until then.
    auto timer = Timer::createWithDelay(delay, false, [self, block = std::move(block)](Timer&) { self->async(block); });
    managerLoop()->addTimer(timer, kDefaultRunLoopMode);
}

// ---- DispatchTimer

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue, Handler handler) {
    if (!queue || !handler) return nullptr;
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue), std::move(handler)));
}

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue, Handler handler)
    : queue_(std::move(queue)), handler_(std::make_shared<Handler>(std::move(handler))) {}

DispatchTimer::~DispatchTimer() {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Moved out under the lock and invalidated after it, as the timer's callback takes lock_
        // too.
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

// Before resume() this only stores the schedule; afterwards it replaces the running timer. A
// negative interval becomes zero.
void DispatchTimer::setTimer(TimePoint start, Clock::duration interval, Clock::duration leeway) {
    std::lock_guard<std::mutex> guard(lock_);
    start_ = start;
    interval_ = interval < Clock::duration::zero() ? Clock::duration::zero() : interval;
    leeway_ = leeway;
    if (resumed_ && !isCancelled()) rearmLocked();
}

// The caller holds lock_. The callback refers to this object weakly, so an armed timer does not
// keep it alive.
void DispatchTimer::rearmLocked() {
    if (timer_) timer_->invalidate();
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    auto timer = Timer::create(start_, interval_, [weak](Timer& t) {
        if (auto self = weak.lock()) {
            {
                // A firing of a timer that was replaced meanwhile is dropped.
                std::lock_guard<std::mutex> guard(self->lock_);
                if (self->timer_.get() != &t) return;
            }
            self->fired();
        }
    });
    timer_ = timer;
    managerLoop()->addTimer(timer, kDefaultRunLoopMode);
}

void DispatchTimer::resume() {
    std::lock_guard<std::mutex> guard(lock_);
    // A second resume() does nothing; arming again would restart from the stored start_.
    if (resumed_ || isCancelled()) return;
    resumed_ = true;
    rearmLocked();
}

// Only the first call acts. A handler already running finishes, because the block holds its own
// share; a queued run finds the flag set and skips it. The moved-out handler is released after the
// lock, so its captures may use this timer.
void DispatchTimer::cancel() {
    std::shared_ptr<Timer> timer;
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_.exchange(true)) return;
        timer = std::move(timer_);
        handler = std::move(handler_);
    }
    if (timer) timer->invalidate();
}

// Runs on the manager thread and keeps at most one block queued or running. Three firings during
// one slow handler call lead to one further run, not three.
void DispatchTimer::fired() {
    if (isCancelled()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (submitted_) {
        firedAgain_ = true;  // merged: one more run after the current one
        return;
    }
    submitLocked();
}

// The caller holds lock_. submitted_ stays set from queueing until a run ends with no new firing.
void DispatchTimer::submitLocked() {
    submitted_ = true;
    auto self = shared_from_this();
    queue_->async([self] {
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            handler = self->handler_;
            // Cleared before the handler starts: firings that came while the block was queued are
            // covered by this run, and later ones ask for another.
            self->firedAgain_ = false;
        }
        if (handler && !self->isCancelled()) (*handler)();
        std::lock_guard<std::mutex> guard(self->lock_);
        if (self->firedAgain_ && !self->isCancelled()) {
            // Queued again instead of looping here, so other blocks on the queue get their turn
            // between two runs.
            self->submitLocked();
        } else {
            self->submitted_ = false;
        }
    });
}

// ---- DispatchSignalSource

std::shared_ptr<DispatchSignalSource> DispatchSignalSource::create(int signo, std::shared_ptr<DispatchQueue> queue,
                                                                   Handler handler) {
    if (!queue || !handler) return nullptr;
    auto source = std::shared_ptr<DispatchSignalSource>(
        new DispatchSignalSource(signo, std::move(queue), std::move(handler)));
    // The signal source is owned by this object, so its callback must not own it in return.
    std::weak_ptr<DispatchSignalSource> weak = source;
    source->source_ = SignalSource::create(signo, [weak](int sig, int /*count*/) {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            if (self->cancelled_) return;
            handler = self->handler_;
        }
        self->queue_->async([self, handler, sig] {
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                // Checked again on the queue, because cancel() may come between the signal and
                // this block.
                if (self->cancelled_) return;
            }
            (*handler)(sig);
        });
    });
    // Without an underlying source there is nothing to resume, so the caller gets null.
    if (!source->source_) return nullptr;
    return source;
}

DispatchSignalSource::DispatchSignalSource(int signo, std::shared_ptr<DispatchQueue> queue, Handler handler)
    : signo_(signo), queue_(std::move(queue)), handler_(std::make_shared<Handler>(std::move(handler))) {}

DispatchSignalSource::~DispatchSignalSource() {
    if (source_) source_->invalidate();
}

void DispatchSignalSource::resume() {
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) return;
        source = source_;
    }
    // Added after lock_ is released, from a local copy that keeps the source alive even if the
    // object is cancelled meanwhile.
    if (source) managerLoop()->addSource(source, kDefaultRunLoopMode);
}

void DispatchSignalSource::cancel() {
    std::shared_ptr<RunLoopSource> source;
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        source = source_;
        // Moved out so that the handler's captures are destroyed after the lock is released;
        // blocks already queued hold their own share.
        handler = std::move(handler_);
    }
    if (source) source->invalidate();
}

// Concurrent callers wait until the first has finished. If function throws, the flag stays unset
// and the next call tries again.
void dispatchOnce(DispatchOnceFlag& flag, const std::function<void()>& function) { std::call_once(flag, function); }

}  // namespace platform
