// ARDRasterPage and ARDRasterBand: one page header of the raster stream, one band of its lines.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/ARasterBand.h"

// A page of the stream is the pipeline's page record (one type on both sides).
// Made from a CUPS page header; rasterFormat is empty when the converter has no
// source format for the page.
[[nodiscard]] std::shared_ptr<ARDRasterPage> RDRasterPageWithCUPSPageHeader(const cups_page_header2_t& header,
                                                                           std::uint64_t number);
// The raster format name for a header: "RGB24", "RGB48", "K8", "XRGB32_K1", or none.
std::optional<std::string> RDRasterFormatForHeader(const cups_page_header2_t& header);

// A band of lines; owns its band record (not the pixels, which belong to the stream).
class ARDRasterBand {
public:
    explicit ARDRasterBand(const __ARasterBand& record) : record_(record) {}
    __ARasterBand* reference() { return &record_; }
    const __ARasterBand* reference() const { return &record_; }
    bool isLast() const { return ARasterBandIsLast(&record_); }

private:
    __ARasterBand record_;
};
