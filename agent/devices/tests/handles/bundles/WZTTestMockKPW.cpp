// A stand-in mock device framework for the "wzttest" scheme: its manager and an IO provider
// that serves nothing. Uses the host's Core and platform layer.
#include "core/services/ADMIOProvider.h"
#include "platform/foundation/ClassRegistry.h"

class WZTTestMockIOProvider : public ADMIOProvider {
public:
    platform::ClassRef implementorClassForProtocolWithName(std::string_view) override { return nullptr; }
};
PLATFORM_REGISTER_CLASS(WZTTestMockIOProvider, "", "ADMIOProvider");

// The registered factory answers the one manager.
class WZTMockKPWManager : public platform::Object {};
static const platform::ClassRegistration kManagerRegistration{platform::ClassDescription{
    "WZTMockKPWManager", "", {}, [] {
        static const std::shared_ptr<platform::Object> manager = std::make_shared<WZTMockKPWManager>();
        return manager;
    }}};
