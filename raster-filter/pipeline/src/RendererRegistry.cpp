// The class-name registry of renderers and CreateRenderer.
#include <mutex>
#include <new>

#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/ATesselRenderer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRenderer.h"
#include "raster-filter/pipeline/ANameRegistry.h"

namespace {

// Builds the renderer a printer asks for by class name. CreateRenderer reads the name stored under
// ARenderer, finds its factory in one process-wide registry, calls that factory and then init. The
// registry is a function-local static, so it exists from its first use, whatever order static
// objects are set up in. Registration runs before the lookup on every call, so callers need no
// setup step of their own.
ANameRegistry<ARendererFactory>& rendererRegistry() {
    static ANameRegistry<ARendererFactory> registry;
    return registry;
}

template <class T, class I>
I* makeShared() noexcept {
    return ASharedObjectCreate<T, I>();
}

}  // namespace

bool RendererRegistryRegister(const std::string& className, ARendererFactory factory) {
    return rendererRegistry().registerFactory(className, factory);
}

void RegisterRendererClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RendererRegistryRegister("ATesselRenderer", makeShared<ATesselRenderer, IRenderer>);
        RendererRegistryRegister("ATesselRoundingRenderer", makeShared<ATesselRoundingRenderer, IRenderer>);
    });
    // Sits outside the once-guard, so it runs on every call, unlike the two registrations above.
    RegisterPDLServerClasses();
}

IRenderer* CreateRenderer(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                          RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) {
    try {
        if (!printerInformation || !jobSettings || !sendCommand || !progressMark || !error) return nullptr;
        RegisterRendererClasses();
        std::optional<std::string> className = printerInformation->classNameForKey("ARenderer");
        if (!className) return nullptr;
        ARendererFactory factory = rendererRegistry().factoryForName(*className);
        if (!factory) return nullptr;
        IRenderer* renderer = factory();
        if (!renderer) return nullptr;
        if (!renderer->init(printerInformation, jobSettings, std::move(sendCommand), std::move(progressMark),
                            std::move(error))) {
            // The new renderer belongs to this function until init succeeds, so a failed init has
            // to release it before null is returned.
            renderer->release();
            return nullptr;
        }
        return renderer;
    } catch (...) {
        return nullptr;
    }
}

