// The class-name registry of command servers and CreatePDLServer.
#include <mutex>

#include "raster-filter/pipeline/ANameRegistry.h"
#include "raster-filter/pipeline/APCLServer.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

// Creates the command server whose class name the printer information supplies. Names map to
// factories in one registry, a function-local static that is built on first use. CreatePDLServer
// registers the two built-in classes, looks up the name, calls the factory and initialises the
// object, so a caller gets either an initialised server or null.
ANameRegistry<APDLServerFactory>& pdlServerRegistry() {
    static ANameRegistry<APDLServerFactory> registry;
    return registry;
}

template <class T>
IPDLServer* makeServer() noexcept {
    return ASharedObjectCreate<T, IPDLServer>();
}

}  // namespace

bool PDLServerRegistryRegister(const std::string& className, APDLServerFactory factory) {
    return pdlServerRegistry().registerFactory(className, factory);
}

void RegisterPDLServerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        PDLServerRegistryRegister("APCLServer", makeServer<APCLServer>);
        PDLServerRegistryRegister("ATesselPCLServer", makeServer<ATesselPCLServer>);
    });
}

IPDLServer* CreatePDLServer(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                            IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) {
    // An exception from lookup, creation or init ends in the same null as a missing argument or an
    // unknown name.
    try {
        if (!printerInformation || !jobSettings || !renderingInfo || !errorBlock) return nullptr;
        RegisterPDLServerClasses();
        std::optional<std::string> className = printerInformation->classNameForKey("APDLServer");
        if (!className) return nullptr;
        APDLServerFactory factory = pdlServerRegistry().factoryForName(*className);
        if (!factory) return nullptr;
        IPDLServer* server = factory();
        if (!server) return nullptr;
        // A server that fails init is released here, leaving the caller nothing to free.
        if (!server->init(printerInformation, jobSettings, renderingInfo, std::move(errorBlock))) {
            server->release();
            return nullptr;
        }
        return server;
    } catch (...) {
        return nullptr;
    }
}
