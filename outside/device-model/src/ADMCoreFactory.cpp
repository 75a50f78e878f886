// The umbrella's factories, and its registration by name.
#include "device-model/ADMCoreFactory.h"

#include "core/channels/ADMDataChannelFactory.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMEventMonitorFactory.h"
#include "device-model/ADMHTTPAccess.h"
#include "device-model/ADMMGLAccess.h"
#include "device-model/ADMXDMAccess.h"
#include "device-model/ADMStatusFactory.h"
#include "platform/foundation/ClassRegistry.h"

// Registers the umbrella's factory with the platform's class registry and makes the specialised
// factories, from data channels to status, events, configuration and device services.
PLATFORM_REGISTER_CLASS(ADMCoreFactory, "");

// The data channel factory comes from its own create(), the others from make_shared. No method
// here keeps what it makes, so each call to one of the others gives the caller a new factory.
std::shared_ptr<ADMDataChannelFactory> ADMCoreFactory::newDataChannelFactory() { return ADMDataChannelFactory::create(); }
std::shared_ptr<ADMStatusFactory> ADMCoreFactory::newStatusFactory() { return std::make_shared<ADMStatusFactory>(); }
std::shared_ptr<ADMEventMonitorFactory> ADMCoreFactory::newEventMonitorFactory() {
    return std::make_shared<ADMEventMonitorFactory>();
}
std::shared_ptr<ADMConfigureFactory> ADMCoreFactory::newConfigureFactory() { return std::make_shared<ADMConfigureFactory>(); }
std::shared_ptr<ADMXMLServiceFactory> ADMCoreFactory::newXMLServiceFactory() { return std::make_shared<ADMXMLServiceFactory>(); }
std::shared_ptr<ADMHTTPServiceFactory> ADMCoreFactory::newHTTPServiceFactory() { return std::make_shared<ADMHTTPServiceFactory>(); }
std::shared_ptr<ADMMGLServiceFactory> ADMCoreFactory::newMGLServiceFactory() { return std::make_shared<ADMMGLServiceFactory>(); }
