// ARasterInfo: the geometry of one output plane (colour or black) of a page.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/foundation/Value.h"

inline constexpr std::string_view kRasterInfoWidth = "RasterInfoWidth";                  // content pixels per row
inline constexpr std::string_view kRasterInfoFullWidth = "RasterInfoFullWidth";          // left + width + right
inline constexpr std::string_view kRasterInfoBytesPerRow = "RasterInfoBytesPerRow";      // full width x pixel size / 8
inline constexpr std::string_view kRasterInfoPixelSizeInBits = "RasterInfoPixelSizeInBits";
inline constexpr std::string_view kRasterInfoLeftPadding = "RasterInfoLeftPadding";      // white pixels in front
inline constexpr std::string_view kRasterInfoRightPadding = "RasterInfoRightPadding";    // white pixels behind, slack included
inline constexpr std::string_view kRasterInfoVerticalStep = "RasterInfoVerticalStep";    // max vertical level / this plane's
inline constexpr std::string_view kRasterInfoHorizontalSubsamplingLevel = "RasterInfoHorizontalSubsamplingLevel";
inline constexpr std::string_view kRasterInfoVerticalSubsamplingLevel = "RasterInfoVerticalSubsamplingLevel";

// A value type owning one dictionary of unsigned 32-bit entries under the keys above.
// Copies are independent. A getter answers 0 for a missing or non-numeric entry (and for
// a value outside 0..2^32-1); setters store unsigned numbers.
class ARasterInfo {
public:
    ARasterInfo() = default;
    explicit ARasterInfo(const platform::Dictionary& dictionary) : dictionary_(dictionary) {}

    // The dictionary itself, for storing in the conversion info.
    const platform::Dictionary& dictionary() const { return dictionary_; }

    std::uint32_t width() const { return get(kRasterInfoWidth); }
    std::uint32_t fullWidth() const { return get(kRasterInfoFullWidth); }
    std::uint32_t bytesPerRow() const { return get(kRasterInfoBytesPerRow); }
    std::uint32_t pixelSizeInBits() const { return get(kRasterInfoPixelSizeInBits); }
    std::uint32_t leftPadding() const { return get(kRasterInfoLeftPadding); }
    std::uint32_t rightPadding() const { return get(kRasterInfoRightPadding); }
    std::uint32_t verticalStep() const { return get(kRasterInfoVerticalStep); }
    std::uint32_t horizontalSubsamplingLevel() const { return get(kRasterInfoHorizontalSubsamplingLevel); }
    std::uint32_t verticalSubsamplingLevel() const { return get(kRasterInfoVerticalSubsamplingLevel); }

    void setWidth(std::uint32_t v) { set(kRasterInfoWidth, v); }
    void setFullWidth(std::uint32_t v) { set(kRasterInfoFullWidth, v); }
    void setBytesPerRow(std::uint32_t v) { set(kRasterInfoBytesPerRow, v); }
    void setPixelSizeInBits(std::uint32_t v) { set(kRasterInfoPixelSizeInBits, v); }
    void setLeftPadding(std::uint32_t v) { set(kRasterInfoLeftPadding, v); }
    void setRightPadding(std::uint32_t v) { set(kRasterInfoRightPadding, v); }
    void setVerticalStep(std::uint32_t v) { set(kRasterInfoVerticalStep, v); }
    void setHorizontalSubsamplingLevel(std::uint32_t v) { set(kRasterInfoHorizontalSubsamplingLevel, v); }
    void setVerticalSubsamplingLevel(std::uint32_t v) { set(kRasterInfoVerticalSubsamplingLevel, v); }

    std::uint32_t get(std::string_view key) const;
    void set(std::string_view key, std::uint32_t value);

private:
    platform::Dictionary dictionary_;
};

using ARasterInfoPair = std::array<ARasterInfo, 2>;  // element 0 black, element 1 colour
