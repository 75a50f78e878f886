/*
 * Keeps a list of registered handlers and passes a posted notification to those whose name and
 * sender match, either at once on the posting thread or later through a run loop or dispatch
 * queue. Registration creates a shared entry, held by both the center's list and the returned
 * Observer. Posting copies the matching entries under the list lock, releases it, and then
 * delivers or schedules them. Immediate and deferred calls both go through deliver(), which counts
 * running handlers so that Observer::reset() can return only once no other thread is still inside
 * the handler.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

// The center owns this and entries point back to it weakly, so an Observer may outlive the center
// and the list does not keep itself alive through its own entries.
struct NotificationCenter::State {
    std::mutex lock;  // guards entries
    std::vector<std::shared_ptr<Observer::Entry>> entries;
};

struct NotificationCenter::Observer::Entry {
    std::string name;        // empty: every name
    const void* sender;      // null: every sender
    Handler handler;         // fixed; dropped with the entry
    std::shared_ptr<RunLoop> loop;
    std::vector<std::string> modes;
    std::shared_ptr<DispatchQueue> queue;
    std::weak_ptr<State> state;

    std::atomic<bool> active{true};
    std::mutex callLock;      // guards inFlight
    std::condition_variable callsDone;
    int inFlight = 0;         // handler calls running now, on any thread

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }
};

namespace {

// Entries whose handler runs on this thread, innermost last: removal from inside a
// handler must not wait for itself.
thread_local std::vector<const void*> tlsDelivering;

}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // never destroyed
    return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

// Entries are moved out first, so handlers and what they capture are not destroyed under the lock.
// Marking them inactive stops deferred tasks already queued; calls already running are not waited
// for.
NotificationCenter::~NotificationCenter() {
    std::vector<std::shared_ptr<Observer::Entry>> entries;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        entries.swap(state_->entries);
    }
    for (auto& e : entries) e->active.store(false);
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                             Handler handler) {
    return add(name, sender, std::move(handler), nullptr, {}, nullptr);
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                             std::shared_ptr<RunLoop> loop,
                                                             std::vector<std::string> modes, Handler handler) {
    if (!loop) return {};
    if (modes.empty()) modes.push_back(std::string(kCommonRunLoopModes));
    return add(name, sender, std::move(handler), std::move(loop), std::move(modes), nullptr);
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                             std::shared_ptr<DispatchQueue> queue, Handler handler) {
    if (!queue) return {};
    return add(name, sender, std::move(handler), nullptr, {}, std::move(queue));
}

NotificationCenter::Observer NotificationCenter::add(std::string_view name, const void* sender, Handler handler,
                                                     std::shared_ptr<RunLoop> loop, std::vector<std::string> modes,
                                                     std::shared_ptr<DispatchQueue> queue) {
    if (!handler) return {};
    auto entry = std::make_shared<Observer::Entry>();
    entry->name = std::string(name);
    entry->sender = sender;
    entry->handler = std::move(handler);
    entry->loop = std::move(loop);
    entry->modes = std::move(modes);
    entry->queue = std::move(queue);
    entry->state = state_;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->entries.push_back(entry);
    return Observer(std::move(entry));
}

// The active check and the inFlight increment share callLock. reset() clears active before it
// takes that lock, so either it finds this call counted and waits, or this call finds active false
// and returns without running the handler.
void NotificationCenter::deliver(const std::shared_ptr<Observer::Entry>& entry, const Notification& n) {
    {
        std::lock_guard<std::mutex> guard(entry->callLock);
        if (!entry->active.load()) return;
        ++entry->inFlight;
    }
    tlsDelivering.push_back(entry.get());
    entry->handler(n);
    tlsDelivering.pop_back();
    {
        std::lock_guard<std::mutex> guard(entry->callLock);
        --entry->inFlight;
    }
    entry->callsDone.notify_all();
}

void NotificationCenter::post(Notification notification) {
    // Observers match on the raw sender pointer, so an owned object must fill it in too.
    if (notification.object && !notification.sender) notification.sender = notification.object.get();
    std::vector<std::shared_ptr<Observer::Entry>> matching;
    {
        // Matches are copied out and the lock released before handlers run, so a handler may
        // itself post, add or remove observers. An observer added meanwhile misses this
        // notification.
        std::lock_guard<std::mutex> guard(state_->lock);
        for (auto& e : state_->entries) {
            if (e->matches(notification)) matching.push_back(e);
        }
    }
    if (matching.empty()) return;
    std::shared_ptr<const Notification> shared;  // one copy for every deferred observer
    for (auto& e : matching) {
        if (!e->active.load()) continue;
        if (!e->loop && !e->queue) {
            deliver(e, notification);
            continue;
        }
        if (!shared) shared = std::make_shared<const Notification>(notification);
        // The task holds the entry and the shared copy, not the center. deliver() checks active
        // again when the task runs, so a removal between posting and delivery still takes effect.
        auto task = [e, shared] { deliver(e, *shared); };
        if (e->queue) {
            e->queue->async(std::move(task));
        } else {
            e->loop->performInModes(std::move(task), e->modes);
            // Comes after the task is queued, so a sleeping loop finds it on waking.
            e->loop->wakeUp();
        }
    }
}

void NotificationCenter::post(std::string_view name, const void* sender, Dictionary userInfo) {
    Notification n;
    n.name = std::string(name);
    n.sender = sender;
    n.userInfo = std::move(userInfo);
    post(std::move(n));
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->entries.size();
}

// ---- Observer

NotificationCenter::Observer::Observer(Observer&& other) noexcept : entry_(std::move(other.entry_)) {}

NotificationCenter::Observer& NotificationCenter::Observer::operator=(Observer&& other) noexcept {
    if (this != &other) {
        // Ends the old registration first, which may block until its running handlers return.
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

bool NotificationCenter::Observer::isActive() const { return entry_ && entry_->active.load(); }

void NotificationCenter::Observer::reset() {
    auto entry = std::move(entry_);
    if (!entry) return;
    entry->active.store(false);
    if (auto state = entry->state.lock()) {
        std::lock_guard<std::mutex> guard(state->lock);
        auto& v = state->entries;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
    }
    // Wait for calls on other threads; calls of this entry further up our own stack are ours.
    int own = static_cast<int>(std::count(tlsDelivering.begin(), tlsDelivering.end(), entry.get()));
    std::unique_lock<std::mutex> guard(entry->callLock);
    // If a handler posts its own notification and the nested call resets the observer, own and
    // inFlight are both 2 and this returns at once. One more call on another thread makes inFlight
    // 3, and the wait lasts until it is back to 2.
    entry->callsDone.wait(guard, [&] { return entry->inFlight <= own; });
}

}  // namespace platform
