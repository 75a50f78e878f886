// platform::gui::NotificationQueue: notices posted later, when idle or soon, and coalesced.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

class QTimer;

namespace platform::gui {

enum class PostingStyle {
    WhenIdle = 1,  // when Qt's loop has no events pending and the main loop is in the default mode
    ASAP = 2,      // at the next pass of the main run loop in the default mode
};

// What enqueue coalesces a notice with (a bit set).
enum NotificationCoalescing : unsigned {
    kNoCoalescing = 0,
    kCoalescingOnName = 1,    // a pending notice of the same name
    kCoalescingOnSender = 2,  // a pending notice of the same sender
};

// Contract:
// - The default queue serves the main thread; its notices go out through
//   NotificationCenter::defaultCenter() on the main thread, in the order enqueued.
// - Idle notices go out from a zero-interval Qt timer, which fires after the events
//   already pending, and only while the main run loop is in its default mode: under a
//   modal panel or a menu they wait until it closes. ASAP notices go out from a perform of
//   the main run loop in the default mode.
// - enqueue with a coalescing mask first removes every pending notice that matches the new
//   one on all the mask's criteria (name, sender), then queues the new one: notices
//   coalesced by name that arrive before the flush give one notice.
// - enqueue may be called from any thread (a lock guards the pending notices); the idle
//   timer lives on the main thread and needs the Application.
class NotificationQueue {
public:
    static NotificationQueue& defaultQueue();

    NotificationQueue();
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    void enqueue(Notification notification, PostingStyle style,
                 unsigned coalesceMask = kCoalescingOnName | kCoalescingOnSender);

    // Notices waiting to go out.
    std::size_t pendingCount() const;

private:
    struct Pending {
        Notification notification;
        PostingStyle style;
    };
    void flush(PostingStyle style);
    void armIdle();

    mutable std::mutex lock_;  // guards pending_, idleArmed_ and asapArmed_
    std::deque<Pending> pending_;
    bool idleArmed_ = false;
    bool asapArmed_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace platform::gui
