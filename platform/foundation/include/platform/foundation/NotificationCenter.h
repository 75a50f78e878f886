// platform::NotificationCenter: process-local notifications by name and sender.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

class RunLoop;
class DispatchQueue;

// One posted notification.
struct Notification {
    std::string name;
    std::shared_ptr<void> object;   // the sender when posted as an object (may be empty)
    const void* sender = nullptr;   // identity of the sender; object.get() when an object is given
    Dictionary userInfo;

    template <class T>
    std::shared_ptr<T> objectAs() const { return std::static_pointer_cast<T>(object); }
};

// Contract:
// - An observer matches a notification when its name is empty or equal, and its
//   sender is null or the same identity (address) as the notification's.
// - post() calls the synchronous observers on the posting thread before it returns,
//   in the order they were added. Observers given a run loop or a queue receive a
//   copy there later, in posting order per observer.
// - The Observer token unregisters on destruction or reset(). After that returns no
//   new call of the handler starts; a call already running on another thread is
//   waited for (never the calling thread's own, so a handler may drop its own token).
//   Observers may be added and removed from inside handlers, from any thread.
// - Handlers run without any lock of the centre held.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    class Observer {
    public:
        Observer() = default;
        Observer(Observer&& other) noexcept;
        Observer& operator=(Observer&& other) noexcept;
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        ~Observer() { reset(); }

        void reset();
        bool isActive() const;

    private:
        friend class NotificationCenter;
        struct Entry;
        explicit Observer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Synchronous delivery on the posting thread.
    [[nodiscard]] Observer addObserver(std::string_view name, const void* sender, Handler handler);
    template <class T>
    [[nodiscard]] Observer addObserver(std::string_view name, const std::shared_ptr<T>& sender, Handler handler) {
        return addObserver(name, static_cast<const void*>(sender.get()), std::move(handler));
    }
    // Delivery on loop in modes (empty: the common modes); the loop is woken.
    [[nodiscard]] Observer addObserver(std::string_view name, const void* sender, std::shared_ptr<RunLoop> loop,
                                       std::vector<std::string> modes, Handler handler);
    // Delivery as an async block on queue.
    [[nodiscard]] Observer addObserver(std::string_view name, const void* sender,
                                       std::shared_ptr<DispatchQueue> queue, Handler handler);

    void post(Notification notification);
    void post(std::string_view name, const void* sender = nullptr, Dictionary userInfo = {});
    template <class T>
    void post(std::string_view name, const std::shared_ptr<T>& object, Dictionary userInfo = {}) {
        Notification n;
        n.name = std::string(name);
        n.sender = object.get();
        n.object = object;
        n.userInfo = std::move(userInfo);
        post(std::move(n));
    }

    std::size_t observerCount() const;

private:
    Observer add(std::string_view name, const void* sender, Handler handler, std::shared_ptr<RunLoop> loop,
                 std::vector<std::string> modes, std::shared_ptr<DispatchQueue> queue);

    static void deliver(const std::shared_ptr<Observer::Entry>& entry, const Notification& notification);

    struct State;
    std::shared_ptr<State> state_;  // shared with the tokens, which may outlive the centre
};

}  // namespace platform
