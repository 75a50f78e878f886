// DeviceEvent: an action request for the event arbitrator (name, action, parameters).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device-model/IDMDeviceEvent.h"
#include "platform/foundation/Object.h"

inline constexpr std::string_view kDeviceEventClassName = "com.orvane.devicemonitor.DeviceEvent";

// The private constructor leaves eventWithName as the way for outside code to get an instance,
// which is where the name and action are checked. No member here changes the fields afterwards, so
// an event can be handed on without its contents shifting.
class DeviceEvent final : public IDMDeviceEvent, public platform::Object {
public:
    // None without a name or an action.
    [[nodiscard]] static std::shared_ptr<DeviceEvent> eventWithName(const std::optional<std::string>& name,
                                                                    const std::optional<std::string>& actionID,
                                                                    const std::optional<platform::Dictionary>& parameters);
    std::string name() const override { return name_; }
    std::string actionID() const override { return actionID_; }
    // An empty optional means that no parameters were given, which stays distinct from an empty
    // dictionary. Like the other getters, it returns a copy, so changing the result leaves the
    // event as it was.
    std::optional<platform::Dictionary> actionParameters() const override { return actionParameters_; }
    platform::Dictionary properties() const override;

    // Registers the class under its run-time name (once).
    static void registerClass();

private:
    DeviceEvent(std::string name, std::string action, std::optional<platform::Dictionary> params)
        : name_(std::move(name)), actionID_(std::move(action)), actionParameters_(std::move(params)) {}
    std::string name_;
    std::string actionID_;
    std::optional<platform::Dictionary> actionParameters_;
};
