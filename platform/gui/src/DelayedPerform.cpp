// Delayed calls as one-shot timers of the main run loop, known by target, action and argument.
#include "platform/gui/DelayedPerform.h"

#include <list>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/foundation/Timer.h"

namespace platform::gui {

namespace {

// Runs a call once after a delay on the main run loop, unless it is cancelled or its target dies
// first. schedule files a request in the shared registry and starts a timer that knows just the
// request's id; fire takes the request out by that id and makes the call, while cancel and
// cancelAll take requests out by key. Whoever removes the entry under the lock decides whether the
// call is made.
struct Request {
    std::uint64_t id = 0;
    const void* key = nullptr;
    std::weak_ptr<const void> target;
    std::string action;
    Value argument;
    std::function<void(const Value&)> call;
    std::shared_ptr<Timer> timer;
};

struct Registry {
    std::mutex lock;  // guards requests and nextId
    std::list<Request> requests;
    std::uint64_t nextId = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static that may cancel at exit
    return *r;
}

void fire(std::uint64_t id) {
    Registry& r = registry();
    Request taken;
    {
        std::lock_guard guard(r.lock);
        auto it = std::find_if(r.requests.begin(), r.requests.end(), [&](const Request& q) { return q.id == id; });
        if (it == r.requests.end()) return;  // cancelled meanwhile
        taken = std::move(*it);
        r.requests.erase(it);
    }
    if (taken.target.expired()) return;
    // The request is already out of the registry and the lock is released, so the call may
    // schedule or cancel further requests without deadlock.
    taken.call(taken.argument);
}

// Removes the matching requests under the lock, then stops their timers after it is released. A
// timer that fires in between finds no request with its id and does nothing.
template <class Match>
void drop(Match match) {
    Registry& r = registry();
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::function<void(const Value&)>> calls;  // released outside the lock
    {
        std::lock_guard guard(r.lock);
        for (auto it = r.requests.begin(); it != r.requests.end();) {
            if (match(*it)) {
                timers.push_back(std::move(it->timer));
                calls.push_back(std::move(it->call));
                it = r.requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : timers) {
        if (t) t->invalidate();
    }
}

}  // namespace

void DelayedPerform::schedule(const void* key, std::weak_ptr<const void> target, std::string_view actionName,
                              std::function<void(const Value&)> call, Value argument, double delay,
                              std::vector<std::string> modes) {
    if (modes.empty()) modes.emplace_back(kDefaultRunLoopMode);
    Registry& r = registry();
    std::uint64_t id;
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard guard(r.lock);
        id = r.nextId++;
        timer = Timer::createWithDelay(TestClock::scaled(secondsToDuration(delay)), false,
                                       [id](Timer&) { fire(id); });
        Request q;
        q.id = id;
        q.key = key;
        q.target = std::move(target);
        q.action = std::string(actionName);
        q.argument = std::move(argument);
        q.call = std::move(call);
        q.timer = timer;
        r.requests.push_back(std::move(q));
    }
    // The request is registered before the loop learns of the timer, so even a zero delay finds
    // it. One timer serves all the modes, so the call is made once whichever mode runs first.
    auto loop = RunLoop::main();
    for (auto& mode : modes) loop->addTimer(timer, mode);
}

void DelayedPerform::cancel(const void* target, std::string_view actionName, const Value& argument) {
    // The argument has to be equal too: cancelling an action with 1 leaves a pending one with 2 in
    // place.
    drop([&](const Request& q) { return q.key == target && q.action == actionName && q.argument == argument; });
}

void DelayedPerform::cancelAll(const void* target) {
    drop([&](const Request& q) { return q.key == target; });
}

std::size_t DelayedPerform::pendingCount(const void* target) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::size_t n = 0;
    // A null target counts the requests of every target.
    for (auto& q : r.requests) n += (!target || q.key == target) ? 1 : 0;
    return n;
}

}  // namespace platform::gui
