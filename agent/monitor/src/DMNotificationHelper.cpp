/*
 * Gives the monitor one place for posting and observing notifications inside the process and
 * across processes. Both kinds of post drop a call without a name or info. A distributed post goes
 * to the poster set by setDistributedPoster, if there is one, and otherwise to the distributed
 * center.
 */
#include "agent/monitor/DMNotificationHelper.h"

#include <mutex>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

using Log = QzDeviceMonitor_ActivityLogger;

namespace {
std::mutex g_posterLock;
// Callers must hold g_posterLock. The local static is built at first use, so a poster can be set
// during static initialization as well.
DMNotificationHelper::Poster& poster() {
    static DMNotificationHelper::Poster p;
    return p;
}
}  // namespace

platform::NotificationCenter& DMNotificationHelper::defaultNotificationCenter() {
    return platform::NotificationCenter::defaultCenter();
}

platform::DistributedNotificationCenter& DMNotificationHelper::defaultDistributedNotificationCenter() {
    return platform::DistributedNotificationCenter::defaultCenter();
}

platform::NotificationCenter::Observer DMNotificationHelper::addObserver(std::string_view name, const void* object,
                                                                         platform::NotificationCenter::Handler handler) {
    return defaultNotificationCenter().addObserver(name, object, std::move(handler));
}

platform::DistributedNotificationCenter::Observer DMNotificationHelper::addDistributedObserver(
    std::string_view name, std::optional<std::string> object, platform::DistributedNotificationCenter::Handler handler) {
    return defaultDistributedNotificationCenter().addObserver(std::string(name), std::move(object), std::move(handler));
}

void DMNotificationHelper::postNotificationName(std::string_view name, const void* object,
                                                const std::optional<platform::Dictionary>& info) {
    // An empty dictionary still counts as info and is posted; only an absent one stops the call.
    if (name.empty() || !info) return;
    Log::WriteNSStringToLog("PostNotification: [%@ ], Notification Info : [%@]",
                            {std::string(name), platform::Value(*info)});
    platform::Notification n;
    n.name = std::string(name);
    n.sender = object;
    n.userInfo = *info;
    defaultNotificationCenter().post(n);
}

void DMNotificationHelper::postDistributedNotificationName(std::string_view name, std::string_view object,
                                                           const std::optional<platform::Dictionary>& info) {
    if (name.empty() || !info) return;
    Log::WriteNSStringToLog("PostNotification: [%@ ]", {std::string(name)});
    // Copied so that the poster runs without the lock; one that calls setDistributedPoster or
    // posts again would otherwise deadlock.
    Poster p;
    {
        std::lock_guard hold(g_posterLock);
        p = poster();
    }
    // A set poster replaces the center: it gets name and info but not object, and nothing is
    // posted to the center.
    if (p) {
        p(std::string(name), *info);
        return;
    }
    platform::Error error;
    if (!defaultDistributedNotificationCenter().post(name, object, *info,
                                                     platform::DistributedNotificationCenter::kDeliverImmediately, &error))
        Log::WriteNSStringToLog("PostNotification failed: %@", {error.localizedDescription()});
}

void DMNotificationHelper::setDistributedPoster(Poster p) {
    std::lock_guard hold(g_posterLock);
    poster() = std::move(p);
}
