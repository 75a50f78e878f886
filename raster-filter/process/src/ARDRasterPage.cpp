// The page record taken from a CUPS page header.
#include "raster-filter/process/ARDRasterPage.h"

// Names the pixel layout, or returns an empty string for one that is not handled. Colours must be
// interleaved pixel by pixel, and for RGB and RGBW both depths must match: 8 bits per colour with
// 24 per pixel gives RGB24, but 8 with 32 gives nothing in RGB.
std::string ARDRasterFormatForHeader(const cups_page_header2_t& h) {
    if (ARDRasterHeaderFieldValue(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) return {};
    switch (ARDRasterHeaderFieldValue(h.cupsColorSpace)) {
        case CUPS_CSPACE_RGB:
            if (h.cupsBitsPerColor == 8 && h.cupsBitsPerPixel == 24) return "RGB24";
            if (h.cupsBitsPerColor == 16 && h.cupsBitsPerPixel == 48) return "RGB48";
            return {};
        case CUPS_CSPACE_K: return "K8";
        case CUPS_CSPACE_RGBW:
            if (h.cupsBitsPerColor == 8 && h.cupsBitsPerPixel == 32) return "XRGB32_K1";
            return {};
        default: return {};
    }
}

std::shared_ptr<ARDRasterPage> ARDRasterPageWithCUPSPageHeader(const cups_page_header2_t& h, std::uint64_t number) {
    auto page = std::make_shared<ARDRasterPage>();
    page->pageNumber = number;
    page->width = h.cupsWidth;
    page->height = h.cupsHeight;
    page->dpiWidth = static_cast<double>(h.HWResolution[0]);
    page->dpiHeight = static_cast<double>(h.HWResolution[1]);
    // 48 bits per pixel at 16 per colour gives 3 components. A header with zero bits per colour
    // gives 0 instead of a division by zero.
    page->componentsPerPixel = h.cupsBitsPerColor ? h.cupsBitsPerPixel / h.cupsBitsPerColor : 0;
    page->bitsPerPixel = h.cupsBitsPerPixel;
    page->bytesPerLine = h.cupsBytesPerLine;
    page->rasterFormat = ARDRasterFormatForHeader(h);
    // Just the value 1 counts as set, here and for tumble.
    page->duplex = ARDRasterHeaderFieldValue(h.Duplex) == 1;
    page->tumble = ARDRasterHeaderFieldValue(h.Tumble) == 1;
    return page;
}
