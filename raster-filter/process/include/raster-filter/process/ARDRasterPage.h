// Pages and bands of the raster stream: the pipeline's page record made from a CUPS
// page header, and ARDRasterBand, one band of a page's lines.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/ARasterBand.h"

// The stored value of an enumerated header field. libcups copies these fields from the
// stream's bytes, so they may hold values outside their enumeration, which must not be
// read as the enumeration itself.
template <class E>
inline unsigned ARDRasterHeaderFieldValue(const E& field) {
    static_assert(sizeof(E) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The page record for a header (version 2) with the stream's page number.
[[nodiscard]] std::shared_ptr<ARDRasterPage> ARDRasterPageWithCUPSPageHeader(const cups_page_header2_t& header,
                                                                           std::uint64_t number);
// The raster format name for a header: "RGB24", "RGB48", "K8", "XRGB32_K1", or empty
// (chunky pixels only; any other colour order has no format).
std::string ARDRasterFormatForHeader(const cups_page_header2_t& header);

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
