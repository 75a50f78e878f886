// IDeviceInfoObserver and IRenderer: the renderer as the filter process drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/RDBlocks.h"

class IPrinterInformation;
class IJobSettingsServer;
class IPDLGenerationJobInfo;

// Device-information keys a renderer wants before the job, and the values it is given.
class IDeviceInfoObserver {
public:
    virtual std::vector<std::string> configurationKeys() = 0;
    virtual std::vector<std::string> observedKeys() = 0;
    virtual void updateValues(const platform::Dictionary& values) = 0;
    virtual ~IDeviceInfoObserver() = default;
};

// Turns one job's raster bands into printer commands, sent through the send-command block.
//
// The filter calls, in this order: init (through CreateRenderer), beginSession, beginJob,
// per page beginPage, recommendedBandHeight and printRasterBand repeatedly, endPage, and
// last endJob. cancelJob may come at any time: afterwards bands are dropped but the page
// and job sequences are still sent. Reference counted (count 1 from CreateRenderer).
// Main thread only; the blocks are called on it.
class IRenderer : public IDeviceInfoObserver {
public:
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;
    // Keeps params' "device-configuration".
    virtual bool beginSession(const platform::Dictionary& params) = 0;
    virtual bool beginJob() = 0;
    // False when the page cannot be rendered (the error block was told why).
    virtual bool beginPage(const ARDRasterPage& page) = 0;
    // Lines of the next band to read: the first-band height right after beginPage, else a
    // multiple of the page's group height no larger than 128.
    virtual std::int64_t recommendedBandHeight() = 0;
    // False only when a band consumer failed.
    virtual bool printRasterBand(const __ARasterBand& band) = 0;
    virtual bool endPage() = 0;
    virtual bool endJob() = 0;
    virtual bool cancelJob() = 0;
    // Owned by the renderer.
    virtual IPDLGenerationJobInfo* renderingInfo() = 0;
    virtual bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                      RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) = 0;
    ~IRenderer() override = default;
};

// Makes a renderer with one reference, or null.
using ARendererFactory = IRenderer* (*)();

// Registers factory under className; false (and no change) when the name is taken.
bool RendererRegistryRegister(const std::string& className, ARendererFactory factory);
// Registers "ATesselRenderer" and "ATesselRoundingRenderer" (and the command servers);
// safe to call more than once. The filter's entry calls it.
void RegisterRendererClasses();

// The renderer class the repository names under "ARenderer", initialised, with one
// reference; null for a missing argument, an unknown class or a failed init.
[[nodiscard]] IRenderer* CreateRenderer(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                                        RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark,
                                        RDErrorBlock error);
