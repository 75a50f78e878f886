// ABodkinBandProcessor: hands a colour view's rows to Bodkin smoothing, skipping white groups.
#include "raster-filter/pipeline/ABodkinBandProcessor.h"

#include "raster-filter/pipeline/RasterRow.h"

// Passes each row of a colour band through one Bodkin state, set up at construction for a fixed
// width and pixel size. If that setup fails, or a band has another layout, processBand returns
// without touching the rows. Bands share the state, which is flushed at the end of each one. Where
// the view has a row map, fully white groups of four rows never reach the state.
ABodkinBandProcessor::ABodkinBandProcessor(std::uint32_t width, bool fourBytes, std::int32_t threshold)
    : fourBytes_(fourBytes) {
    valid_ = BodkinStateInit(&state_, width, fourBytes ? 4 : 3, threshold);
}

ABodkinBandProcessor::~ABodkinBandProcessor() { BodkinStateDestroy(&state_); }

void ABodkinBandProcessor::processBand(__ARasterBand* view) {
    if (!valid_ || ARasterBandIsEmpty(view)) return;
    const std::uint64_t components = fourBytes_ ? 4 : 3;
    // Only the layout this processor was made for; anything else is left as extracted.
    if (view->width != state_.width || view->bitsPerPixel != components * 8 || view->bitOffset != 0 ||
        view->bytesPerRow < view->width * components) {
        return;
    }
    const std::uint64_t h = view->height;
    auto stillWhite = [&](const std::uint8_t* row) {
        return fourBytes_ ? RasterRowIsUniform32(row, state_.width, 0xFFFFFF00u, 0xFFFFFF00u)
                          : RasterRowIsUniform8(row, ARasterBandRowBytes(view), 255, 0xFF);
    };
    for (std::uint64_t i = 0; i < h; ++i) {
        std::uint8_t* row = ARasterBandGetRow(view, i);
        if (!view->rowMap) {
            BodkinStateAddRow(&state_, row);
            continue;
        }
        if (i % 4 == 0) {
            // The last group may be short: with h = 6 it is rows 4 and 5, and i = 5 ends the loop.
            std::uint64_t end = std::min<std::uint64_t>(i + 4, h);
            bool allWhite = true;
            for (std::uint64_t k = i; k < end && allWhite; ++k) allWhite = view->rowMap[k] == 255;
            if (allWhite) {
                i = end - 1;
                continue;
            }
        }
        bool wasWhite = view->rowMap[i] == 255;
        BodkinStateAddRow(&state_, row);
        // The flag is rewritten after smoothing, since a row flagged white may no longer be white.
        view->rowMap[i] = wasWhite && stillWhite(row) ? 255 : 0;
    }
    BodkinStateFlush(&state_);
}
