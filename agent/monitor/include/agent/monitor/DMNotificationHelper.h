// DMNotificationHelper: the agent's posts on the process's notification centre and on the
// login session's distributed centre (immediate delivery).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/DistributedNotificationCenter.h"

class DMNotificationHelper {
public:
    using Poster = std::function<void(const std::string& name, const platform::Dictionary& info)>;

    static platform::NotificationCenter& defaultNotificationCenter();
    static platform::DistributedNotificationCenter& defaultDistributedNotificationCenter();

    [[nodiscard]] static platform::NotificationCenter::Observer addObserver(std::string_view name, const void* object,
                                                                            platform::NotificationCenter::Handler handler);
    [[nodiscard]] static platform::DistributedNotificationCenter::Observer addDistributedObserver(
        std::string_view name, std::optional<std::string> object, platform::DistributedNotificationCenter::Handler handler);

    // Nothing is posted without a name or information.
    static void postNotificationName(std::string_view name, const void* object,
                                     const std::optional<platform::Dictionary>& info);
    static void postDistributedNotificationName(std::string_view name, std::string_view object,
                                                const std::optional<platform::Dictionary>& info);

    // Replaces the session bus for distributed posts (processes without a bus, tests); empty restores it.
    static void setDistributedPoster(Poster poster);
};
