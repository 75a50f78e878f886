// A stand-in for the agent's side of the centre's notices, and an observer that records calls.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BusTesting.h"
#include "event-store/QzEventStoreConstants.h"
#include "monitoring-common/QzDeviceMonitorNotificationCenter.h"

using platform::Array;
using platform::Dictionary;
using platform::DistributedNotification;
using platform::DistributedNotificationCenter;
using platform::Value;

// Every notice of the given names that reaches this process, on the main loop.
struct NoticeLog {
    // Filled in order of arrival and without a lock, so read it on the main thread between runs of
    // the loop.
    std::vector<DistributedNotification> got;
    // Declared after got, so the tokens are destroyed first. The handlers hold this, so a log must
    // not be copied or moved.
    std::vector<DistributedNotificationCenter::Observer> tokens;
    explicit NoticeLog(const std::vector<std::string_view>& names) {
        for (auto name : names)
            tokens.push_back(DistributedNotificationCenter::defaultCenter().addObserver(
                std::string(name), std::nullopt, [this](const DistributedNotification& n) { got.push_back(n); }));
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& g : got) n += g.name == name;
        return n;
    }
};

// Posts a marker and waits for it: every notice this process posted before it has come back.
inline bool flushNotices() {
    // A new name for each call, so a late marker from an earlier call can't end this wait.
    static int serial = 0;
    std::string name = "monitoring test marker " + std::to_string(++serial);
    bool seen = false;
    auto token = DistributedNotificationCenter::defaultCenter().addObserver(
        name, std::nullopt, [&](const DistributedNotification&) { seen = true; });
    // The condition never holds, so the loop runs until its time limit. A marker posted too early
    // would not come back.
    platform::ipc_testing::runMainLoopUntil([] { return false; }, 0.05);  // the match rule is in place
    if (!DistributedNotificationCenter::defaultCenter().post(name, "test", Dictionary{{"k", 1}}, 0)) return false;
    return platform::ipc_testing::runMainLoopUntil([&] { return seen; });
}

// The serial is part of the notice name, which is how a status reaches one device's centre. The
// info is either a single event or a list under kEventsStatusList.
inline void postStatus(std::string_view serial, const Dictionary& info) {
    QzDeviceMonitorNotificationCenter::postDistributedNotificationName(QzEventStatusUpdatedNotificationName(serial),
                                                                       "agent", info);
}

struct Call {
    std::string eventID;
    Dictionary change;
    // Empty when the observer was called with a null context.
    std::optional<QzEventContext> context;
    bool onMainThread = false;
};

class RecordingObserver : public QzDeviceNotificationObserver {
public:
    void observeValueForEvent(const std::string& eventID, QzDeviceMonitorNotificationCenter&, const Dictionary& change,
                              const void* context) override {
        // On Linux the thread id equals the process id only on the main thread.
        Call c{eventID, change, std::nullopt, ::gettid() == ::getpid()};
        if (context) {
            QzEventContext bytes;
            // Copies the eight bytes during the call, so the record does not depend on how long
            // the pointer stays valid.
            std::memcpy(bytes.data(), context, 8);
            c.context = bytes;
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(c));
        // Set after the push and under the lock, so a test that sees a count of n will find at
        // least n calls in the list.
        count_ = calls_.size();
    }
    std::size_t count() const { return count_.load(); }
    // Returns a copy, so a test can go through it while other threads still add calls.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::atomic<std::size_t> count_{0};
};

// The value under key, or null.
inline const Value& get(const Dictionary& d, std::string_view key) {
    // The result may refer into d, so d has to outlive it.
    const Value* v = d.find(key);
    return v ? *v : Value::null();
}
