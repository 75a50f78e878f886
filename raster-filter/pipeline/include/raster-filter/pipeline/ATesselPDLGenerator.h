// ATesselPDLGenerator: output bands -> Tessel raster commands (skip, band start, rows).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "raster-filter/pipeline/IBandConsumer.h"
#include "raster-filter/pipeline/IPDLCommandProvider.h"
#include "raster-filter/pipeline/RDBlocks.h"

class AMode9Compression;

// A white band becomes "pdl-raster-cmd-skip-last" with its line count; a band with data
// becomes "pdl-raster-plane-size-begin" and per row a "pdl-raster-cmd-k-row" (mode 9
// black, when black rows are on) and a "pdl-raster-cmd-transfer-row" (RGB delta row).
// Seed rows carry from row to row within a page and are reset by resetSeedRows and
// before every skip. Main thread only; the provider must outlive the generator.
class ATesselPDLGenerator : public IBandConsumer {
public:
    ATesselPDLGenerator(const TLMediaSizeRect& clippingRect, bool blackRowsOn, IPDLCommandProvider* provider,
                        RDSendCommandBlock sendCommand);
    ~ATesselPDLGenerator() override;
    ATesselPDLGenerator(const ATesselPDLGenerator&) = delete;
    ATesselPDLGenerator& operator=(const ATesselPDLGenerator&) = delete;

    void resetSeedRows() override;
    bool consumeBand(const RasterBand& band, const platform::Dictionary& options) override;

    void sendSkip(std::uint64_t lines);
    void sendRow(const std::uint8_t* blackRow, std::size_t blackLength, const std::uint8_t* colorRow,
                 std::size_t colorLength);
    void sendBlackRow(const std::uint8_t* row, std::size_t length);
    void sendColorRow(const std::uint8_t* row, std::size_t length);

private:
    void send(const char* name, const platform::Data& data);

    IPDLCommandProvider* provider_;  // not owned
    RDSendCommandBlock sendCommand_;
    TLMediaSizeRect clippingRect_;
    platform::Data transferRowPrefix_;
    platform::Data planeSizeBeginPrefix_;
    platform::Data planeSizeEndPrefix_;
    platform::Data skipLastPrefix_;
    std::unique_ptr<AMode9Compression> mode9_;
    std::vector<std::uint8_t> blackSeed_;
    std::vector<std::uint8_t> colorSeed_;
    std::vector<std::uint8_t> output_;  // compression output, sized per row
    bool blackRowsOn_;
};
