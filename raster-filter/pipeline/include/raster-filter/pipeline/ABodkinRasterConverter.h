// ABodkinRasterConverter: the raster converter that smooths the colour plane per page.
#pragma once

#include <cstdint>
#include <memory>

#include "raster-filter/pipeline/ABodkinBandProcessor.h"
#include "raster-filter/pipeline/ARasterConverter.h"

// Like ARasterConverter, plus: each page gets a new ABodkinBandProcessor with the page's
// compress value, which smooths every band's colour view before the split; flush drops it.
class ABodkinRasterConverter : public ARasterConverter {
public:
    // (intercept + slope x input resolution x black subsampling ratio) / 100000, truncated;
    // below 5 it is 0 (no smoothing).
    std::int32_t compressValue() const;

protected:
    void didUpdateForPage() override;
    void processBands(__ARasterBand& colorView, __ARasterBand& colorBand) override;
    void flushPending() override;

private:
    std::unique_ptr<ABodkinBandProcessor> processor_;
};
