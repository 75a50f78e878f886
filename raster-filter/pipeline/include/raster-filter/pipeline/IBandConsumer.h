// IBandConsumer: takes the renderer's output bands and turns them into commands.
#pragma once

#include "platform/foundation/Value.h"

class RasterBand;

class IBandConsumer {
public:
    // Forgets the previous rows: the next row of each plane is compressed against white.
    virtual void resetSeedRows() = 0;
    virtual void flush() {}
    // Options: "band height" for white bands, "last band of last strip".
    virtual bool consumeBand(const RasterBand& band, const platform::Dictionary& options) = 0;
    virtual ~IBandConsumer() = default;
};
