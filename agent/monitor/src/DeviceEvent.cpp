/*
 * Builds device events that carry a name, an action ID and optional parameters, gives the name
 * back as a property dictionary, and registers the class once with a factory that yields no
 * object.
 */
#include "agent/monitor/DeviceEvent.h"

#include <mutex>

#include "device-model/DMConstants.h"
#include "platform/foundation/ClassRegistry.h"

std::shared_ptr<DeviceEvent> DeviceEvent::eventWithName(const std::optional<std::string>& name,
                                                        const std::optional<std::string>& actionID,
                                                        const std::optional<platform::Dictionary>& parameters) {
    // Both values are dereferenced below, so a missing one ends here with null; missing parameters
    // are accepted.
    if (!name || !actionID) return nullptr;
    return std::shared_ptr<DeviceEvent>(new DeviceEvent(*name, *actionID, parameters));
}

platform::Dictionary DeviceEvent::properties() const {
    // Only the name goes out; the action ID and the parameters are not part of the dictionary.
    return platform::Dictionary{{std::string(kDMDeviceEventNameKey), name_}};
}

void DeviceEvent::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A plain creation carries neither name nor action, so it makes nothing.
        platform::ClassRegistry::shared().registerClass(
            platform::ClassDescription{std::string(kDeviceEventClassName), "", {"IDMDeviceEvent"}, [] {
                                           return std::shared_ptr<platform::Object>();
                                       }});
    });
}
