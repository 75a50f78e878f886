// Notices posted when idle or soon, coalesced while they wait.
#include "platform/gui/NotificationQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "platform/foundation/RunLoop.h"
#include "platform/gui/Application.h"

namespace platform::gui {

// Holds notices until the main loop is idle or takes its next pass, then posts them. enqueue
// stores a notice under the lock and arms one delivery for its style if none is under way: a Qt
// timer for idle notices, a run loop perform for ASAP ones. Either ends in flush, which takes out
// the notices of its style and posts them. The callbacks check alive_ first, since they can come
// after the queue is gone.
NotificationQueue& NotificationQueue::defaultQueue() {
    static NotificationQueue* queue = new NotificationQueue;  // used until the process ends
    return *queue;
}

NotificationQueue::NotificationQueue() : alive_(std::make_shared<bool>(true)) {}

NotificationQueue::~NotificationQueue() { *alive_ = false; }

void NotificationQueue::enqueue(Notification notification, PostingStyle style, unsigned coalesceMask) {
    bool armIdleNow = false, armAsapNow = false;
    {
        std::lock_guard guard(lock_);
        if (coalesceMask & (kCoalescingOnName | kCoalescingOnSender)) {
            // With both bits set, name and sender must both match: the same name from another
            // sender stays. The style is not compared, so a new ASAP notice also replaces a
            // matching idle one.
            std::erase_if(pending_, [&](const Pending& p) {
                if ((coalesceMask & kCoalescingOnName) && p.notification.name != notification.name) return false;
                if ((coalesceMask & kCoalescingOnSender) && p.notification.sender != notification.sender) return false;
                return true;
            });
        }
        pending_.push_back(Pending{std::move(notification), style});
        // The flag is tested and set under the lock, so several enqueues before a flush arm once;
        // the arming itself waits until the lock is released.
        if (style == PostingStyle::WhenIdle && !idleArmed_) armIdleNow = idleArmed_ = true;
        if (style == PostingStyle::ASAP && !asapArmed_) armAsapNow = asapArmed_ = true;
    }
    if (armIdleNow) armIdle();
    if (armAsapNow) {
        std::weak_ptr<bool> alive = alive_;
        RunLoop::main()->performInModes(
            [this, alive] {
                if (auto a = alive.lock(); a && *a) flush(PostingStyle::ASAP);
            },
            {std::string(kDefaultRunLoopMode)});
        RunLoop::main()->wakeUp();
    }
}

void NotificationQueue::armIdle() {
    std::weak_ptr<bool> alive = alive_;
    auto start = [this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!QCoreApplication::instance()) return;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, alive, timer] {
            // deleteLater leaves the timer alive until this slot has returned, as the captures are
            // still in use.
            timer->deleteLater();
            if (auto a = alive.lock(); !a || !*a) return;
            if (Application::currentMode() != kDefaultRunLoopMode) {
                // Under a modal panel or menu: wait for the default mode to come back, which
                // the Application announces with a default-mode pass.
                RunLoop::main()->performInModes([this, alive] {
                    // idleArmed_ stays true during this wait, so enqueue starts no second timer.
                    // armIdle makes a new one, and events pending by then go first again.
                    if (auto b = alive.lock(); b && *b) armIdle();
                }, {std::string(kDefaultRunLoopMode)});
                RunLoop::main()->wakeUp();
                return;
            }
            flush(PostingStyle::WhenIdle);
        });
        timer->start();
    };
    // The timer belongs to the main thread.
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread()) {
        start();
    } else if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), start, Qt::QueuedConnection);
    }
}

void NotificationQueue::flush(PostingStyle style) {
    std::deque<Pending> out;
    {
        std::lock_guard guard(lock_);
        // Cleared under the same lock that takes the notices, so one enqueued after this point
        // arms a new flush and is not left waiting.
        if (style == PostingStyle::WhenIdle) idleArmed_ = false;
        if (style == PostingStyle::ASAP) asapArmed_ = false;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->style == style) {
                out.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Posted without the lock, so an observer may enqueue again.
    for (auto& p : out) NotificationCenter::defaultCenter().post(std::move(p.notification));
}

std::size_t NotificationQueue::pendingCount() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

}  // namespace platform::gui
