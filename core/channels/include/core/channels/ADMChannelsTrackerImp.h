// ADMChannelsTrackerImp and ADMChannelsTrackerHelper: the channels tracker of one channel
// type and its notification observer.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/channels/IDMChannelsTracker.h"
#include "core/foundation/ADMBaseObject.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
class DispatchQueue;
}
class ADMChannelsTrackerImp;

// The tracker's observer of the open and close notices. Its observers run on the posting
// thread (after the process count has been updated); count callbacks run on its own serial
// queue, one at a time, in the order of the changes.
class ADMChannelsTrackerHelper {
public:
    explicit ADMChannelsTrackerHelper(const std::shared_ptr<ADMChannelsTrackerImp>& tracker);
    // Unregisters both observers; callbacks still queued skip a destroyed tracker.
    ~ADMChannelsTrackerHelper();
    ADMChannelsTrackerHelper(const ADMChannelsTrackerHelper&) = delete;
    ADMChannelsTrackerHelper& operator=(const ADMChannelsTrackerHelper&) = delete;

    std::shared_ptr<ADMChannelsTrackerImp> tracker() const { return tracker_.lock(); }
    const platform::NotificationCenter::Observer& openObserver() const { return openObserver_; }
    const platform::NotificationCenter::Observer& closeObserver() const { return closeObserver_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

private:
    std::weak_ptr<ADMChannelsTrackerImp> tracker_;
    platform::NotificationCenter::Observer openObserver_;
    platform::NotificationCenter::Observer closeObserver_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};

// Contract:
// - Connections are counted per type for the whole process from the first opening (every
//   provider's open asks shouldBlockOpenChannelWithType first, which starts the count), as
//   each notice is posted; a tracker reads that count, so one first asked for at exit still
//   sees channels opened earlier. The count never drops below 0.
// - Trackers live in a per-process registry, one per type, under the class lock; the
//   registry owns them until invalidate().
// - Count callbacks ("numberOfOpenedChannels" observers) run on the helper's queue with the
//   new value. Every method may be called from any thread.
class ADMChannelsTrackerImp : public ADMBaseObject, public IDMChannelsTracker {
public:
    using CountCallback = std::function<void(std::uint64_t numberOfOpenedChannels)>;

    // The registry's tracker of type, made on first request (not owned by the caller);
    // empty for an empty type.
    [[nodiscard]] static std::shared_ptr<ADMChannelsTrackerImp> channelsTrackerWithChannelType(std::string_view type);
    // The registered tracker's block flag; false when none is registered for type.
    static bool shouldBlockOpenChannelWithType(std::string_view type);
    // initWithChannelType: - not registered; empty without a type.
    [[nodiscard]] static std::shared_ptr<ADMChannelsTrackerImp> createWithChannelType(std::string_view type);
    // The process's count of open connections of type.
    static std::uint64_t openedChannelCount(std::string_view type);

    ~ADMChannelsTrackerImp() override;

    // IDMChannelsTracker. A second waiter waits too.
    bool waitForAllChannelsClosed() override;
    void invalidate() override;
    bool shouldBlockChannelsOpening() const override { return shouldBlock_.load(std::memory_order_acquire); }
    void setShouldBlockChannelsOpening(bool block) override { shouldBlock_.store(block, std::memory_order_release); }
    std::string channelType() const override { return channelType_; }
    std::uint64_t numberOfOpenedChannels() const override { return openedChannelCount(channelType_); }
    bool waitingForClose() const;

    // Observers of "numberOfOpenedChannels"; the answer identifies the registration. Once
    // removeCountObserver returns, no new call of that observer starts.
    std::uint64_t addCountObserver(CountCallback callback);
    void removeCountObserver(std::uint64_t token);

    // The helper's notice: the count of the type changed to count.
    void countDidChange(std::uint64_t count);

private:
    explicit ADMChannelsTrackerImp(std::string type) : channelType_(std::move(type)) {}

    const std::string channelType_;
    std::unique_ptr<ADMChannelsTrackerHelper> helper_;
    mutable std::mutex closeLock_;          // the close condition's lock; guards waiters_
    std::condition_variable closeCondition_;
    int waiters_ = 0;                       // threads in waitForAllChannelsClosed
    std::atomic<bool> shouldBlock_{false};
    mutable std::mutex observersLock_;      // guards observers_, nextToken_
    std::map<std::uint64_t, CountCallback> observers_;
    std::uint64_t nextToken_ = 1;
};

DM_EXPORT_END
