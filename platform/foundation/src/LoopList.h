// The run loops a source or timer is in, as weak references; the owner's lock is held.
#pragma once

#include <memory>
#include <vector>

namespace platform {

class RunLoop;

namespace loop_list {

// Adds loop once.
inline void add(std::vector<std::weak_ptr<RunLoop>>& loops, const std::shared_ptr<RunLoop>& loop) {
    for (auto& weak : loops) {
        if (weak.lock() == loop) return;
    }
    loops.push_back(loop);
}

// Drops loop and any loop already gone.
inline void remove(std::vector<std::weak_ptr<RunLoop>>& loops, const RunLoop* loop) {
    for (auto it = loops.begin(); it != loops.end();) {
        auto l = it->lock();
        if (!l || l.get() == loop) {
            it = loops.erase(it);
        } else {
            ++it;
        }
    }
}

// The loops still alive, to be called after the lock is released.
inline std::vector<std::shared_ptr<RunLoop>> live(const std::vector<std::weak_ptr<RunLoop>>& loops) {
    std::vector<std::shared_ptr<RunLoop>> out;
    out.reserve(loops.size());
    for (auto& weak : loops) {
        if (auto loop = weak.lock()) out.push_back(std::move(loop));
    }
    return out;
}

}  // namespace loop_list
}  // namespace platform
