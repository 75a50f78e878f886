// ABodkinBandProcessor: feeds a page's colour bands to Bodkin smoothing.
#pragma once

#include <cstdint>
#include <memory>

#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/BodkinState.h"

// One per page. processBand smooths the rows of a colour view in place, in groups of four
// from the band's first handed-on row (no group spans two bands); all-white four-row groups
// of a view with a row map are skipped, and the flags of handed-on white rows are checked
// again. Main thread only.
class ABodkinBandProcessor {
public:
    // width: the colour plane's content width in pixels; fourBytes: pixels carry a filler byte.
    ABodkinBandProcessor(std::uint32_t width, bool fourBytes, std::int32_t threshold);
    virtual ~ABodkinBandProcessor();
    ABodkinBandProcessor(const ABodkinBandProcessor&) = delete;
    ABodkinBandProcessor& operator=(const ABodkinBandProcessor&) = delete;

    // False when the buffers could not be allocated (the processor then does nothing).
    bool isValid() const { return valid_; }
    // view's pixels must be width wide and 3 or 4 bytes (as made); other views are left alone.
    virtual void processBand(__ARasterBand* view);

private:
    bool fourBytes_;
    bool valid_ = false;
    BodkinState state_;
};
