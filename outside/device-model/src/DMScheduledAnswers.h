// DMScheduledAnswers: work that runs on threads of its own and whose answers reach their owner
// on the run loops (and modes) the owner is scheduled in, through Core's message queue.
//
// Contract:
// - run(work) starts work on a new thread; the answer it returns is queued and runs once, on
//   a loop the owner is scheduled in, unless cancelAll() came first or the owner was removed
//   from its last loop (queued answers are dropped then, and answers made while scheduled
//   nowhere are dropped as they come).
// - cancelAll() marks every running work cancelled (running its cancel hook, so an exchange in
//   flight ends) and drops every answer not yet run: called on the loop's thread, no answer
//   runs after it returns.
// - Finished threads are joined as new work starts; the destructor cancels and joins the rest
//   (a thread whose work dropped the owner's last reference is left to end by itself).
// - Any thread; answers run on the loop's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
class RunLoop;
}
class ADMMessageQueue;

class DMScheduledAnswers {
public:
    using Answer = std::function<void()>;

    // What running work sees of its cancellation.
    class Job {
    public:
        bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
        // hook runs at once when already cancelled, else at cancellation (on that thread).
        void setCancelHook(std::function<void()> hook);
        void clearCancelHook();
    private:
        friend class DMScheduledAnswers;
        void cancel();
        std::atomic<bool> cancelled_{false};
        std::atomic<bool> done_{false};
        std::mutex lock_;
        std::function<void()> hook_;
    };
    using Work = std::function<Answer(Job& job)>;

    DMScheduledAnswers();
    ~DMScheduledAnswers();
    DMScheduledAnswers(const DMScheduledAnswers&) = delete;
    DMScheduledAnswers& operator=(const DMScheduledAnswers&) = delete;

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    bool isScheduled() const;

    void run(Work work);
    void cancelAll();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<Job> job;
    };
    // What the threads share with the owner; they outlive it when the owner ends on one of them.
    struct State {
        std::shared_ptr<ADMMessageQueue> queue;
        std::mutex lock;  // guards scheduledCount
        int scheduledCount = 0;
    };
    void reapLocked(std::vector<std::thread>& finished);

    std::shared_ptr<State> state_;
    std::mutex lock_;  // guards workers_
    std::vector<Worker> workers_;
};
