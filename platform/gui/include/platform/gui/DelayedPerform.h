// platform::gui::DelayedPerform: cancellable delayed calls of a target's action on the main run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::gui {

// Contract:
// - perform schedules one call of action(target, argument) after delay seconds, scaled by
//   TestClock, as a one-shot Timer on the main RunLoop in modes (empty: the default mode
//   only). It fires on the main thread while the main loop runs in one of those modes, so
//   a default-mode call waits under modal panels and menus.
// - Targets are held weakly: a call whose target has gone is dropped. The request is
//   known by (target address, actionName, argument); cancel drops every pending request of
//   that target and action whose argument is equal (platform::Value equality), cancelAll
//   every request of the target. A call already running is not affected.
// - perform, cancel and cancelAll may be called from any thread (a lock guards the list of
//   pending requests); a target may cancel from its destructor, by address.
class DelayedPerform {
public:
    template <class T>
    using Action = std::function<void(T& target, const Value& argument)>;

    template <class T>
    static void perform(const std::shared_ptr<T>& target, std::string_view actionName, Action<T> action,
                        Value argument, double delay, std::vector<std::string> modes = {}) {
        if (!target || !action) return;
        std::weak_ptr<T> weak = target;
        schedule(target.get(), std::weak_ptr<const void>(target), actionName,
                 [weak, action = std::move(action)](const Value& arg) {
                     if (auto strong = weak.lock()) action(*strong, arg);
                 },
                 std::move(argument), delay, std::move(modes));
    }

    static void cancel(const void* target, std::string_view actionName, const Value& argument);
    static void cancelAll(const void* target);
    template <class T>
    static void cancel(const std::shared_ptr<T>& target, std::string_view actionName, const Value& argument) {
        cancel(static_cast<const void*>(target.get()), actionName, argument);
    }
    template <class T>
    static void cancelAll(const std::shared_ptr<T>& target) {
        cancelAll(static_cast<const void*>(target.get()));
    }

    // Pending requests of target (all targets for null), for tests and diagnostics.
    static std::size_t pendingCount(const void* target = nullptr);

private:
    static void schedule(const void* key, std::weak_ptr<const void> target, std::string_view actionName,
                         std::function<void(const Value&)> call, Value argument, double delay,
                         std::vector<std::string> modes);
};

}  // namespace platform::gui
