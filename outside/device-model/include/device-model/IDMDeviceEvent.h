// IDMDeviceEvent: an event a device raised or a program made, as the arbitrator and the
// front-panel monitor pass it; ADMFrontPanelEvent: one read from the device's panel feed.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class IDMDeviceEvent {
public:
    virtual ~IDMDeviceEvent() = default;
    virtual std::string name() const = 0;
    virtual std::string actionID() const = 0;
    virtual std::optional<platform::Dictionary> actionParameters() const = 0;
    // {kDMDeviceEventNameKey: name}.
    virtual platform::Dictionary properties() const = 0;
};

class ADMFrontPanelEvent final : public IDMDeviceEvent {
public:
    ADMFrontPanelEvent(std::uint64_t sequenceNumber, std::string name, platform::Dictionary parameters, platform::Date time)
        : seq_(sequenceNumber), name_(std::move(name)), parameters_(std::move(parameters)), time_(time) {}

    std::string name() const override { return name_; }
    std::string actionID() const override { return {}; }  // the device names no action
    std::optional<platform::Dictionary> actionParameters() const override { return parameters_; }
    platform::Dictionary properties() const override;

    std::uint64_t sequenceNumber() const { return seq_; }
    platform::Date time() const { return time_; }

private:
    const std::uint64_t seq_;
    const std::string name_;
    const platform::Dictionary parameters_;
    const platform::Date time_;
};

DM_EXPORT_END
