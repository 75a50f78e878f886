// ADMCoreFactory: the umbrella's entry point, registered by name ("ADMCoreFactory") so
// programs can check for it at run time. Each operation answers a new factory owned by the
// caller.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

#include "platform/foundation/Object.h"

class ADMDataChannelFactory;
class ADMStatusFactory;
class ADMEventMonitorFactory;
class ADMConfigureFactory;
class ADMXMLServiceFactory;
class ADMHTTPServiceFactory;
class ADMMGLServiceFactory;

class ADMCoreFactory : public platform::Object {
public:
    // Core's channel factory.
    [[nodiscard]] static std::shared_ptr<ADMDataChannelFactory> newDataChannelFactory();
    [[nodiscard]] static std::shared_ptr<ADMStatusFactory> newStatusFactory();
    [[nodiscard]] static std::shared_ptr<ADMEventMonitorFactory> newEventMonitorFactory();
    [[nodiscard]] static std::shared_ptr<ADMConfigureFactory> newConfigureFactory();
    [[nodiscard]] static std::shared_ptr<ADMXMLServiceFactory> newXMLServiceFactory();
    [[nodiscard]] static std::shared_ptr<ADMHTTPServiceFactory> newHTTPServiceFactory();
    [[nodiscard]] static std::shared_ptr<ADMMGLServiceFactory> newMGLServiceFactory();
};

DM_EXPORT_END
