// Answers of threaded work delivered on the owner's run loops.
#include "DMScheduledAnswers.h"

#include <any>

#include "core/foundation/ADMMessageQueue.h"

namespace {

// Runs each piece of work on a thread of its own and sends the answer it returns through a message
// queue, whose callback calls it on a run loop. The owner and its threads share a State through
// shared_ptr, so a thread that outlives the owner still finds a valid queue and count. The
// cancelled flag is tested twice, before an answer is queued and again just before it runs. lock_
// guards the worker list and is released before any hook runs or any thread is joined.
struct Delivery {
    std::shared_ptr<DMScheduledAnswers::Job> job;
    DMScheduledAnswers::Answer answer;
};

}  // namespace

void DMScheduledAnswers::Job::setCancelHook(std::function<void()> hook) {
    std::unique_lock guard(lock_);
    // cancel() sets the flag under this same lock, so a hook is either stored in time for cancel()
    // to take it or sees the flag here; it cannot fall between the two.
    if (cancelled()) {
        // Unlocked first because the hook may call clearCancelHook(), which takes the same
        // non-recursive mutex.
        guard.unlock();
        if (hook) hook();
        return;
    }
    hook_ = std::move(hook);
}

void DMScheduledAnswers::Job::clearCancelHook() {
    std::lock_guard guard(lock_);
    hook_ = nullptr;
}

void DMScheduledAnswers::Job::cancel() {
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        cancelled_.store(true, std::memory_order_release);
        // Taking the hook out makes a second cancel() find nothing, so it runs at most once.
        hook = std::move(hook_);
        hook_ = nullptr;
    }
    if (hook) hook();
}

DMScheduledAnswers::DMScheduledAnswers() : state_(std::make_shared<State>()) {
    state_->queue = ADMMessageQueue::createWithInvocation([](ADMMessageQueue&, const std::any& object) {
        const auto* d = std::any_cast<Delivery>(&object);
        // A job cancelled after its answer was queued answers nothing.
        if (d && d->answer && !d->job->cancelled()) d->answer();
    });
}

DMScheduledAnswers::~DMScheduledAnswers() {
    cancelAll();
    state_->queue->invalidate();
    std::vector<Worker> workers;
    {
        std::lock_guard guard(lock_);
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        if (!w.thread.joinable()) continue;
        // A thread cannot join itself. This one ends later on its own references to the state and
        // job.
        if (w.thread.get_id() == std::this_thread::get_id())
            w.thread.detach();
        else
            w.thread.join();
    }
}

void DMScheduledAnswers::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    state_->queue->scheduleInRunLoop(loop, mode);
    std::lock_guard guard(state_->lock);
    ++state_->scheduledCount;
}

void DMScheduledAnswers::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    state_->queue->removeFromRunLoop(loop, mode);
    std::lock_guard guard(state_->lock);
    if (state_->scheduledCount > 0) --state_->scheduledCount;
    // The count is of calls, so answers queued under two schedulings are dropped only at the
    // second removal.
    if (state_->scheduledCount == 0) state_->queue->removeAllObjects();
}

bool DMScheduledAnswers::isScheduled() const {
    std::lock_guard guard(state_->lock);
    return state_->scheduledCount > 0;
}

void DMScheduledAnswers::reapLocked(std::vector<std::thread>& finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // Pairs with the release store that ends the thread's function, so a join after this waits
        // only for the thread to exit.
        if (it->job->done_.load(std::memory_order_acquire)) {
            finished.push_back(std::move(it->thread));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DMScheduledAnswers::run(Work work) {
    if (!work) return;
    auto job = std::make_shared<Job>();
    std::vector<std::thread> finished;
    {
        std::lock_guard guard(lock_);
        reapLocked(finished);
        // The thread holds the shared state and its job, never the owner.
        workers_.push_back(Worker{std::thread([state = state_, job, work = std::move(work)] {
                                      Answer answer = work(*job);
                                      bool scheduled;
                                      {
                                          std::lock_guard g(state->lock);
                                          scheduled = state->scheduledCount > 0;
                                      }
                                      if (answer && scheduled && !job->cancelled())
                                          state->queue->addObject(std::any(Delivery{job, std::move(answer)}));
                                      job->done_.store(true, std::memory_order_release);
                                  }),
                                  job});
    }
    for (auto& t : finished) t.join();
}

void DMScheduledAnswers::cancelAll() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard guard(lock_);
        // Copied so that the hooks run without lock_ held.
        for (const auto& w : workers_) jobs.push_back(w.job);
    }
    for (const auto& job : jobs) job->cancel();
    state_->queue->removeAllObjects();
}
