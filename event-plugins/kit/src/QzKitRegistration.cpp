// The kit classes under this plug-in's prefix in the class registry (made in code, so no
// factories), beside the principal class the plug-in registers itself.
#include "event-plugins/kit/QzKitPrefix.h"
#include "platform/foundation/ClassRegistry.h"

namespace {
using platform::ClassDescription;
using platform::ClassRegistration;

const ClassRegistration kAlertEvent{ClassDescription{QZKIT_CLASS_NAME(QzAlertEvent), "", {"QzDecoratedEvent"}, {}}};
const ClassRegistration kStoreHelper{ClassDescription{QZKIT_CLASS_NAME(QzEventStoreHelper), "", {}, {}}};
const ClassRegistration kCentre{ClassDescription{QZKIT_CLASS_NAME(DeviceNotificationCenter), "", {}, {}}};
const ClassRegistration kCentreFactory{ClassDescription{QZKIT_CLASS_NAME(DeviceNotificationCenterFactory), "", {}, {}}};
const ClassRegistration kLogger{ClassDescription{QZKIT_CLASS_NAME(ActivityLogger), "", {}, {}}};
#if QZKIT_FULL
const ClassRegistration kMessageEvent{ClassDescription{QZKIT_CLASS_NAME(MessageEvent), QZKIT_CLASS_NAME(QzAlertEvent),
                                                       {"QzDeviceNotificationObserver"}, {}}};
const ClassRegistration kAlertView{ClassDescription{QZKIT_CLASS_NAME(AlertViewCntrl), "", {"WZTDeviceAlertViewController"}, {}}};
#endif
}  // namespace
