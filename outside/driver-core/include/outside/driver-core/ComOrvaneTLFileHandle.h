// ComOrvaneTLFileHandle: a descriptor with one-shot readiness notices on a run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

// Contract:
// - waitForDataAndNotify() places one request: the action runs once, on a run loop
//   the handle is scheduled in (in one of its modes), when the descriptor is
//   readable. A new request replaces a pending one. cancelNotifyAboutData() drops it.
// - The descriptor is never made non-blocking: readers call blocking reads only
//   after a notice. It is closed with the handle when owned.
// - Main thread (the scheduling loop's thread) only.
class ComOrvaneTLFileHandle : public std::enable_shared_from_this<ComOrvaneTLFileHandle> {
public:
    [[nodiscard]] static std::shared_ptr<ComOrvaneTLFileHandle> handleWithDescriptor(int fd, bool closeOnDealloc);
    ~ComOrvaneTLFileHandle();
    ComOrvaneTLFileHandle(const ComOrvaneTLFileHandle&) = delete;
    ComOrvaneTLFileHandle& operator=(const ComOrvaneTLFileHandle&) = delete;

    int fileDescriptor() const { return fd_; }
    void scheduleNotifyInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    void removeNotifyFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode);
    bool waitForDataAndNotify(std::function<void()> action);
    void cancelNotifyAboutData();
    bool hasPendingNotify() const { return static_cast<bool>(source_); }
    // Ends all notification; later requests answer false.
    void invalidate();

private:
    ComOrvaneTLFileHandle(int fd, bool owns) : fd_(fd), owns_(owns) {}
    void attach();

    int fd_;
    bool owns_;
    bool invalid_ = false;
    std::vector<std::pair<std::weak_ptr<platform::RunLoop>, std::string>> schedules_;
    std::shared_ptr<platform::FdSource> source_;  // present while a request is pending
};
