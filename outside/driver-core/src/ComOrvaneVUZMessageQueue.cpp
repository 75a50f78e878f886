// ComOrvaneVUZMessageQueue on a signalled run-loop source.
#include "outside/driver-core/ComOrvaneVUZMessageQueue.h"

std::shared_ptr<ComOrvaneVUZMessageQueue> ComOrvaneVUZMessageQueue::queueWithHandler(Handler handler) {
    auto queue = std::shared_ptr<ComOrvaneVUZMessageQueue>(new ComOrvaneVUZMessageQueue(std::move(handler)));
    std::weak_ptr<ComOrvaneVUZMessageQueue> weak = queue;
    // The weak pointer keeps the source from owning the queue that owns it; it needs the
    // shared_ptr, so the source is made after construction.
    queue->source_ = platform::CustomSource::create([weak] {
        if (auto q = weak.lock()) q->perform();
    });
    return queue;
}

std::shared_ptr<ComOrvaneVUZMessageQueue> ComOrvaneVUZMessageQueue::queueForBlocks() {
    return queueWithHandler(&ComOrvaneVUZMessageQueue::blocksDidAppearInQueue);
}

ComOrvaneVUZMessageQueue::ComOrvaneVUZMessageQueue(Handler handler) : handler_(std::move(handler)) {}

ComOrvaneVUZMessageQueue::~ComOrvaneVUZMessageQueue() {
    if (source_) source_->invalidate();
}

void ComOrvaneVUZMessageQueue::scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    if (!loop || !source_) return;
    loop->addSource(source_, mode);
    // Messages queued before this loop was added would otherwise wait for the next enqueue().
    if (count() > 0) source_->signal();
}

void ComOrvaneVUZMessageQueue::removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                 std::string_view mode) {
    if (loop && source_) loop->removeSource(source_, mode);
}

bool ComOrvaneVUZMessageQueue::enqueue(Message message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checking validity under lock_ pairs with invalidate(): a message that slips in before
        // the source dies is pushed before the clear and removed by it.
        if (!source_ || !source_->isValid()) return false;
        messages_.push_back(std::move(message));
        // No signal while suspended; resumeNotifications() sends one for all that gathered.
        if (suspended_) return true;
    }
    source_->signal();
    return true;
}

bool ComOrvaneVUZMessageQueue::enqueueBlock(std::function<void()> block) {
    if (!block) return false;
    return enqueue(std::make_shared<std::function<void()>>(std::move(block)));
}

ComOrvaneVUZMessageQueue::Message ComOrvaneVUZMessageQueue::dequeue() {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty queue gives a null message, so a null one put in by enqueue() looks the same to the
    // handler.
    if (messages_.empty()) return {};
    Message m = std::move(messages_.front());
    messages_.pop_front();
    return m;
}

std::size_t ComOrvaneVUZMessageQueue::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_.size();
}

void ComOrvaneVUZMessageQueue::suspendNotifications() {
    std::lock_guard<std::mutex> guard(lock_);
    suspended_ = true;
}

void ComOrvaneVUZMessageQueue::resumeNotifications() {
    bool pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        suspended_ = false;
        pending = !messages_.empty();
    }
    if (pending && source_) source_->signal();
}

void ComOrvaneVUZMessageQueue::invalidate() {
    if (source_) source_->invalidate();
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
}

void ComOrvaneVUZMessageQueue::perform() {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A signal sent before the queue was suspended or emptied may arrive late, so both are
        // tested again.
        if (suspended_ || messages_.empty()) return;
        // The copy lets the handler run without lock_, which dequeue() and count() take and which
        // is not recursive. It is called once here however many messages wait, so it should drain
        // the queue.
        handler = handler_;
    }
    if (handler) handler(*this);
}

void ComOrvaneVUZMessageQueue::blocksDidAppearInQueue(ComOrvaneVUZMessageQueue& queue) {
    // Blocks run one after another; a block that suspends the queue stops the rest.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(queue.lock_);
            if (queue.suspended_) return;
        }
        auto message = queue.dequeue();
        if (!message) return;
        // The cast is unchecked: a queue from queueForBlocks() must get its messages through
        // enqueueBlock() only.
        auto block = std::static_pointer_cast<std::function<void()>>(message);
        if (*block) (*block)();
    }
}
