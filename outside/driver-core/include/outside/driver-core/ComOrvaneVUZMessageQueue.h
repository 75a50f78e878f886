// ComOrvaneVUZMessageQueue: first-in first-out hand-over of objects from any
// thread to a run loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

// Contract:
// - enqueue() may be called from any thread. The handler runs on the thread of the
//   run loop the queue is scheduled in, while that loop runs in one of its modes,
//   once per pass in which messages are waiting; it dequeues them itself.
// - While notifications are suspended the handler is not called; messages wait.
// - The owner calls invalidate() before dropping the queue; later messages are dropped.
class ComOrvaneVUZMessageQueue : public std::enable_shared_from_this<ComOrvaneVUZMessageQueue> {
public:
    using Message = std::shared_ptr<void>;
    using Handler = std::function<void(ComOrvaneVUZMessageQueue& queue)>;

    [[nodiscard]] static std::shared_ptr<ComOrvaneVUZMessageQueue> queueWithHandler(Handler handler);
    // A queue whose messages are blocks, run oldest first by the queue itself.
    [[nodiscard]] static std::shared_ptr<ComOrvaneVUZMessageQueue> queueForBlocks();

    ComOrvaneVUZMessageQueue(const ComOrvaneVUZMessageQueue&) = delete;
    ComOrvaneVUZMessageQueue& operator=(const ComOrvaneVUZMessageQueue&) = delete;
    ~ComOrvaneVUZMessageQueue();

    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);

    // Any thread. False once invalidated.
    bool enqueue(Message message);
    // Any thread: a copy of block is queued (queues made by queueForBlocks).
    bool enqueueBlock(std::function<void()> block);
    // The oldest message, or empty when none waits. Any thread.
    Message dequeue();
    std::size_t count() const;

    void suspendNotifications();
    void resumeNotifications();
    void invalidate();

private:
    explicit ComOrvaneVUZMessageQueue(Handler handler);
    void perform();
    static void blocksDidAppearInQueue(ComOrvaneVUZMessageQueue& queue);

    mutable std::mutex lock_;  // guards messages_, suspended_, handler_
    std::deque<Message> messages_;
    bool suspended_ = false;
    Handler handler_;
    std::shared_ptr<platform::CustomSource> source_;
};
