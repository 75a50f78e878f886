// APCLServer and ATesselPCLServer: the command servers that know every "pdl-" name's values.
#pragma once

#include <string_view>

#include "raster-filter/pipeline/AFunctionRegistry.h"
#include "raster-filter/pipeline/APDLServer.h"

// Registers one generator per command name at init; each reads the job settings, printer
// information and rendering information and fills the command's template. A name without
// a generator, a generator whose condition is not met and a missing template answer
// nullopt. Multi-byte fields are big-endian; one-byte setting fields are held to 0..255.
// Main thread only.
class APCLServer : public APDLServer {
public:
    using Generator = ACommandData (*)(APCLServer& server, std::string_view name);
    using RasterDataFormat = platform::Data (*)(APCLServer& server);

    ACommandData commandDataWithName(std::string_view name) override;
    bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
              IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) override;
    void registerCommandGenerators() override;
    virtual void registerRasterDataFormats();

    // The descriptor of "pdl-raster-data-format" for a format name, or nullopt.
    ACommandData rasterDataFormatDescriptor(std::string_view formatName);
    AFunctionRegistry<Generator>& generatorRegistry() { return generators_; }

    // Big-endian field encodings. A 16-bit field is truncated towards zero and held to
    // 0..65535; a 24-bit field keeps the low 24 bits (its callers guard the range).
    static platform::Data data16(double value);
    static platform::Data data24(std::int64_t value);

private:
    AFunctionRegistry<Generator> generators_;
    AFunctionRegistry<RasterDataFormat> rasterDataFormats_;
};

class ATesselPCLServer : public APCLServer {
public:
    using TesselGenerator = ACommandData (*)(ATesselPCLServer& server, std::string_view name);

    // Its own generators first, then those of APCLServer.
    ACommandData commandDataWithName(std::string_view name) override;
    void registerCommandGenerators() override;

private:
    AFunctionRegistry<TesselGenerator> tesselGenerators_;
};
