/*
 * Turns a size written as text into points and then into a media-size setting value.
 * parseCustomSize() reads two numbers and a unit, makeCustomSizeValue() works out the page
 * rectangle from the margins, and mediaSizeAttributes() stores everything under the keys that
 * ComOrvaneATLJSSettingValue reads. Rectangles are measured from the top left corner of the sheet.
 */
#include "CustomSize.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace outside {

namespace {

std::optional<double> parseNumber(std::string_view text, std::string_view* rest) {
    // The "C" locale fixes the decimal point as a dot whatever the process locale; it is created
    // once and kept.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    std::string s(text);
    char* end = nullptr;
    double v = strtod_l(s.c_str(), &end, c);
    // strtod also accepts "inf" and "nan", and zero or a failed conversion is no size.
    if (end == s.c_str() || !std::isfinite(v) || v <= 0) return std::nullopt;
    *rest = text.substr(static_cast<std::size_t>(end - s.c_str()));
    return v;
}

}  // namespace

std::optional<CustomSizePoints> parseCustomSize(std::string_view text) {
    constexpr std::string_view prefix = "Custom.";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    // strtod would skip leading blanks and take a sign, so these are refused beforehand.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+' || std::isspace(static_cast<unsigned char>(rest.front())))
        return std::nullopt;
    // The text is passed by value, so rest can be both input and output.
    auto w = parseNumber(rest, &rest);
    if (!w || rest.empty() || rest.front() != 'x') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '-' || rest.front() == '+' || std::isspace(static_cast<unsigned char>(rest.front())))
        return std::nullopt;
    auto l = parseNumber(rest, &rest);
    if (!l) return std::nullopt;
    // A unit must match exactly, in lower case. "Custom.8.5x11in" gives 8.5 * 72 = 612 by 11 * 72
    // = 792 points.
    double scale;
    if (rest.empty() || rest == "pt") scale = 1;
    else if (rest == "in") scale = 72;
    else if (rest == "ft") scale = 864;
    else if (rest == "cm") scale = 72 / 2.54;
    else if (rest == "mm") scale = 72 / 25.4;
    else if (rest == "m") scale = 72 / 0.0254;
    else return std::nullopt;
    // Far beyond any medium; keeps later arithmetic finite.
    if (*w * scale > 1e7 || *l * scale > 1e7) return std::nullopt;
    return CustomSizePoints{*w * scale, *l * scale};
}

platform::Dictionary mediaSizeAttributes(std::string_view name, double width, double length,
                                         const TLMediaSizeRect& page, bool custom, bool banner, bool fullBleed) {
    platform::Dictionary d;
    d.set(std::string(ComOrvanekTLJSValueNameKey), std::string(name));
    d.set(std::string(ComOrvanekTLJSMediaSizePaperRectTopKey), 0.0);
    d.set(std::string(ComOrvanekTLJSMediaSizePaperRectLeftKey), 0.0);
    d.set(std::string(ComOrvanekTLJSMediaSizePaperRectBottomKey), length);
    d.set(std::string(ComOrvanekTLJSMediaSizePaperRectRightKey), width);
    d.set(std::string(ComOrvanekTLJSMediaSizePageRectTopKey), page.top);
    d.set(std::string(ComOrvanekTLJSMediaSizePageRectLeftKey), page.left);
    d.set(std::string(ComOrvanekTLJSMediaSizePageRectBottomKey), page.bottom);
    d.set(std::string(ComOrvanekTLJSMediaSizePageRectRightKey), page.right);
    d.set(std::string(ComOrvanekTLJSValueIsCustomMediaSizeKey), custom);
    d.set(std::string(ComOrvanekTLJSValueIsBannerKey), banner);
    d.set(std::string(ComOrvanekTLJSValueSupportsFullBleedKey), fullBleed);
    return d;
}

std::shared_ptr<ComOrvaneATLJSSettingValue> makeCustomSizeValue(std::string_view text, CustomSizePoints size,
                                                                const TLMediaSizeRect& margins) {
    // With 18 points on every side, 612 by 792 gives top 18, left 18, bottom 774, right 594.
    TLMediaSizeRect page{margins.top, margins.left, size.length - margins.bottom, size.width - margins.right};
    // Only four zero margins make the page fill the sheet.
    bool fullBleed = margins.top == 0 && margins.left == 0 && margins.bottom == 0 && margins.right == 0;
    return ComOrvaneATLJSSettingValue::settingValueWithMediaSizeAttributes(
        mediaSizeAttributes(text, size.width, size.length, page, true, false, fullBleed));
}

}  // namespace outside
