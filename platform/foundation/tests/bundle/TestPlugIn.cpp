// A plug-in class registered from a static initialiser when its bundle loads.
#include "TestInterfaces.h"
#include "platform/foundation/ClassRegistry.h"

#ifndef TEST_PLUGIN_VERSION
#define TEST_PLUGIN_VERSION "0"
#endif

namespace {

class TestWidget : public platform::Object, public ITestGreeter {
public:
    std::string greet() const override { return "hello from " TEST_PLUGIN_VERSION; }
};

}  // namespace

PLATFORM_REGISTER_CLASS(TestWidget, "TestBase", "ITestGreeter");
