/*
 * Fills in Avahi's poll table with functions that back a watch with a descriptor source and a
 * time-out with a one-shot timer, all on one run loop. The table's userdata leads the creating
 * functions back to the adapter; later calls find it through the owner pointer in the watch or
 * time-out. New events or a new date replace the source or timer instead of changing it. The
 * adapter's open sets hold what Avahi has not freed, and the destructor deletes the rest.
 */
#include "DMAvahiPoll.h"

#include <avahi-common/timeval.h>

#include <chrono>
#include <set>

#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"

using platform::FdSource;

struct AvahiWatch {
    DMAvahiPoll* owner;
    int fd;
    AvahiWatchEvent revents = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback;
    void* userdata;
    std::shared_ptr<FdSource> source;

    void arm(AvahiWatchEvent events) {
        // The old source's handler holds a raw pointer to this watch, so it is invalidated before
        // a new one takes its place.
        if (source) source->invalidate();
        source.reset();
        std::uint32_t want = 0;
        if (events & AVAHI_WATCH_IN) want |= FdSource::kReadable;
        if (events & AVAHI_WATCH_OUT) want |= FdSource::kWritable;
        // No events asked: nothing to watch (errors alone are not worth a wake-up).
        if (!want) return;
        source = FdSource::create(fd, want, [this](int, std::uint32_t got) {
            int r = 0;
            if (got & FdSource::kReadable) r |= AVAHI_WATCH_IN;
            if (got & FdSource::kWritable) r |= AVAHI_WATCH_OUT;
            if (got & FdSource::kError) r |= AVAHI_WATCH_ERR;
            if (got & FdSource::kHangUp) r |= AVAHI_WATCH_HUP;
            // Stored before the callback runs, so that watch_get_events gives the current events
            // from inside it.
            revents = static_cast<AvahiWatchEvent>(r);
            // The callback may free this watch: nothing of it is touched afterwards.
            callback(this, fd, revents, userdata);
        });
        if (source) owner->loop_->addSource(source, owner->mode_);
    }
};

struct AvahiTimeout {
    DMAvahiPoll* owner;
    AvahiTimeoutCallback callback;
    void* userdata;
    std::shared_ptr<platform::Timer> timer;

    void arm(const struct timeval* tv) {
        if (timer) timer->invalidate();
        timer.reset();
        if (!tv) return;  // disabled until updated
        // Avahi gives wall-clock dates; the loop runs on the monotonic clock.
        const AvahiUsec left = -avahi_age(tv);
        // avahi_age is negative for a date ahead: 250 ms from now gives -250000, so left is 250000
        // microseconds. A date already past gives 0 and fires as soon as the loop can.
        const auto delay = std::chrono::microseconds(left > 0 ? left : 0);
        timer = platform::Timer::createWithDelay(delay, false, [this](platform::Timer&) {
            // One-shot: disabled until updated, as Avahi expects.
            callback(this, userdata);
        });
        owner->loop_->addTimer(timer, owner->mode_);
    }
};

struct DMAvahiPoll::Open {
    std::set<AvahiWatch*> watches;
    std::set<AvahiTimeout*> timeouts;
};

// The cast holds because the constructor stores this in userdata.
DMAvahiPoll* DMAvahiPoll::of(const AvahiPoll* api) { return static_cast<DMAvahiPoll*>(api->userdata); }

DMAvahiPoll::DMAvahiPoll(std::shared_ptr<platform::RunLoop> loop, std::string_view mode)
    : loop_(std::move(loop)), mode_(mode), open_(std::make_unique<Open>()) {
    api_.userdata = this;
    api_.watch_new = [](const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback cb,
                        void* userdata) -> AvahiWatch* {
        auto* self = of(api);
        auto* w = new AvahiWatch{self, fd, static_cast<AvahiWatchEvent>(0), cb, userdata, nullptr};
        // Entered in the set before arming, so the destructor can find it even if no source was
        // made.
        self->open_->watches.insert(w);
        w->arm(events);
        return w;
    };
    api_.watch_update = [](AvahiWatch* w, AvahiWatchEvent events) { w->arm(events); };
    api_.watch_get_events = [](AvahiWatch* w) { return w->revents; };
    api_.watch_free = [](AvahiWatch* w) {
        // Must come before the delete, or the loop could call a handler whose watch is gone.
        if (w->source) w->source->invalidate();
        w->owner->open_->watches.erase(w);
        delete w;
    };
    api_.timeout_new = [](const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback cb,
                          void* userdata) -> AvahiTimeout* {
        auto* self = of(api);
        auto* t = new AvahiTimeout{self, cb, userdata, nullptr};
        self->open_->timeouts.insert(t);
        t->arm(tv);
        return t;
    };
    api_.timeout_update = [](AvahiTimeout* t, const struct timeval* tv) { t->arm(tv); };
    api_.timeout_free = [](AvahiTimeout* t) {
        if (t->timer) t->timer->invalidate();
        t->owner->open_->timeouts.erase(t);
        delete t;
    };
}

DMAvahiPoll::~DMAvahiPoll() {
    // Deletes without erasing, which keeps the iteration valid; the set itself goes with open_
    // afterwards. No Avahi callback is called.
    for (auto* w : open_->watches) {
        if (w->source) w->source->invalidate();
        delete w;
    }
    for (auto* t : open_->timeouts) {
        if (t->timer) t->timer->invalidate();
        delete t;
    }
}
