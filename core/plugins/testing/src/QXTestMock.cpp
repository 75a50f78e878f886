// The mock bundle of the scheme "qxmock".
#include "core/plugins/testing/DMTestDevice.h"
#include "core/services/ADMInterfaceInitialization.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/ClassRegistry.h"

class DMTestMockDevice : public DMTestDevice {};
PLATFORM_REGISTER_CLASS(DMTestMockDevice, "ADMDeviceBase", "IDMDevice");
PLATFORM_REGISTER_CLASS(DMTestMockIOProvider, "", "ADMIOProvider");

// A mock implementer made for one record (the bundle's "DMMockFactories" list it).
class DMTestMockInterface : public platform::Object, public ADMInterfaceInitialization {
public:
    bool initWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record) override { return record != nullptr; }
};
PLATFORM_REGISTER_CLASS(DMTestMockInterface, "", "ADMInterface");
