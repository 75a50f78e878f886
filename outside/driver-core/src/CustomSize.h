// Parsing of "Custom.WxH[unit]" page sizes into media-size setting values.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "outside/driver-core/ComOrvaneATLJSSettingValue.h"

namespace outside {

struct CustomSizePoints {
    double width = 0;
    double length = 0;
};

// Width and length in points; units pt (default), in, ft, cm, mm, m. nullopt when
// text is not "Custom.WxH" with two positive finite numbers.
std::optional<CustomSizePoints> parseCustomSize(std::string_view text);

// A custom media-size value named text with the given margins (top, left, bottom,
// right in points) applied to make the page rectangle.
std::shared_ptr<ComOrvaneATLJSSettingValue> makeCustomSizeValue(std::string_view text, CustomSizePoints size,
                                                                const TLMediaSizeRect& margins);

// Attributes of a media-size value (paper {0,0,length,width}, page from the margins).
platform::Dictionary mediaSizeAttributes(std::string_view name, double width, double length,
                                         const TLMediaSizeRect& page, bool custom, bool banner, bool fullBleed);

}  // namespace outside
