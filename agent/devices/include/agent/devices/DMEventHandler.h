// The event handler contract shared by the event observers and every handler class (the
// alert and supplies handlers, the front-panel actions, handler plug-ins).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "monitoring-common/QzDevice.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// Made by class name, initialised once, handleEvent once, released.
class DMEventHandler : public platform::Object {
public:
    // False without a device handle.
    virtual bool initWithDevice(const std::shared_ptr<QzDevice>& device, const std::string& eventID,
                                const platform::Dictionary& eventDetails, const platform::Dictionary& sxcfEventDetails) = 0;
    virtual void handleEvent() = 0;
};
// The interface handler classes are registered under in platform::ClassRegistry.
inline constexpr std::string_view kDMEventHandlerInterface = "DMEventHandler";
