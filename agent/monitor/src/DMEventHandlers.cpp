// Registration of the built-in handler classes.
#include "agent/monitor/DMAlertEventHandler.h"
#include "agent/monitor/DMEventManager.h"
#include "agent/monitor/DeviceEvent.h"
#include "platform/foundation/ClassRegistry.h"

namespace {
// T must be default-constructible and derive from platform::Object, because the factory calls new
// T with no arguments and returns the result as that base.
template <class T>
void registerHandler(const char* name, const char* superclass) {
    platform::ClassRegistry::shared().registerClass(platform::ClassDescription{
        name, superclass, {std::string(kDMEventHandlerInterface)}, [] { return std::shared_ptr<platform::Object>(new T); }});
}
}  // namespace

void DMRegisterEventHandlerClasses() {
    // Repeated or concurrent calls register the classes once; a caller that arrives during the
    // first run waits until it has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        DeviceEvent::registerClass();
        // Registered ahead of the four classes below, which name it as their superclass.
        registerHandler<DMAlertEventHandler>("DMAlertEventHandler", "");
        registerHandler<DMDeviceStatusEventHandler>("DMDeviceStatusEventHandler", "DMAlertEventHandler");
        registerHandler<DMCoverStatusEventHandler>("DMCoverStatusEventHandler", "DMAlertEventHandler");
        registerHandler<DMCartwiseEventHandler>("DMCartwiseEventHandler", "DMAlertEventHandler");
        registerHandler<DMSuppliesStatusEventHandler>("DMSuppliesStatusEventHandler", "DMAlertEventHandler");
    });
}
