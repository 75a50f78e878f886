// ComOrvaneTLFileHandle: a readiness request is a descriptor source that lives until it fires.
#include "outside/driver-core/ComOrvaneTLFileHandle.h"

#include <unistd.h>

// A negative descriptor gives null. With closeOnDealloc the handle owns fd and closes it when
// destroyed; otherwise the caller must keep it open while a request waits.
std::shared_ptr<ComOrvaneTLFileHandle> ComOrvaneTLFileHandle::handleWithDescriptor(int fd, bool closeOnDealloc) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<ComOrvaneTLFileHandle>(new ComOrvaneTLFileHandle(fd, closeOnDealloc));
}

ComOrvaneTLFileHandle::~ComOrvaneTLFileHandle() {
    // The source must go before the descriptor is closed, or a loop could still watch a number the
    // system hands out again.
    invalidate();
    if (owns_ && fd_ >= 0) close(fd_);
}

void ComOrvaneTLFileHandle::scheduleNotifyInRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                    std::string_view mode) {
    if (!loop || invalid_) return;
    schedules_.emplace_back(loop, std::string(mode));
    // Scheduling and requesting work in either order: a waiting source joins the new loop here,
    // later ones join through attach().
    if (source_) loop->addSource(source_, mode);
}

void ComOrvaneTLFileHandle::removeNotifyFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop,
                                                    std::string_view mode) {
    if (!loop) return;
    for (auto it = schedules_.begin(); it != schedules_.end();) {
        if (it->first.lock() == loop && it->second == mode) {
            if (source_) loop->removeSource(source_, mode);
            it = schedules_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ComOrvaneTLFileHandle::waitForDataAndNotify(std::function<void()> action) {
    if (invalid_ || !action) return false;
    // A new request replaces the one still waiting, whose action is then dropped.
    cancelNotifyAboutData();
    // The source holds the handle weakly, since the handle owns the source and a strong pointer
    // would keep both alive.
    std::weak_ptr<ComOrvaneTLFileHandle> weak = weak_from_this();
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    source_ = platform::FdSource::create(fd_, platform::FdSource::kReadable, [weak, shared](int, std::uint32_t) {
        auto self = weak.lock();
        if (!self || !self->source_) return;
        // One notice per request: retire the source before running the action,
        // which may place the next request.
        self->cancelNotifyAboutData();
        (*shared)();
    });
    if (!source_) return false;
    attach();
    return true;
}

void ComOrvaneTLFileHandle::attach() {
    for (auto& [weakLoop, mode] : schedules_)
        if (auto loop = weakLoop.lock()) loop->addSource(source_, mode);
}

void ComOrvaneTLFileHandle::cancelNotifyAboutData() {
    if (!source_) return;
    // source_ is emptied first, so a callback that still arrives sees no request and returns.
    auto source = std::move(source_);
    source_.reset();
    source->invalidate();
}

void ComOrvaneTLFileHandle::invalidate() {
    cancelNotifyAboutData();
    schedules_.clear();
    // Final: later schedules and requests are refused.
    invalid_ = true;
}
