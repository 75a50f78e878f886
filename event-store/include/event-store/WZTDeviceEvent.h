// WZTDeviceEvent: what alert programs and plug-ins ask of a device event.
#pragma once

#include "platform/foundation/Value.h"

// Each answer is a null value when the event has nothing to say.
class WZTDeviceEvent {
public:
    virtual ~WZTDeviceEvent() = default;
    // "Event: Alert IO Reference", else "Event: Product Status Alert ID".
    virtual platform::Value alertID() const = 0;
    // "Event: Product Status Alert ID".
    virtual platform::Value alertType() const = 0;
    // {"WZTEventPropertySupplyInfo": supply info}, null when there is none.
    virtual platform::Value properties() const = 0;
    // {"WZTDeviceModelName", "WZTDeviceSerialNumber"}, each only when known.
    virtual platform::Dictionary deviceProperties() const = 0;
};
