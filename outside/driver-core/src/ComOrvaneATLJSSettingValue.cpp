/*
 * Gives typed views of one setting value, which is a name plus a dictionary of attributes. The
 * numeric readings prefer an attribute and fall back to the name: enum rests on integer, and
 * integer on the digits of the name. The boolean reading tries the name first and then the
 * integer. Flags, rectangles and margins come from the attributes alone, where a missing key reads
 * as false or zero, so a caller cannot tell absent from zero.
 */
#include "outside/driver-core/ComOrvaneATLJSSettingValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters of b as a has; the
    // casts keep negative char values out of std::tolower, where they are undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ComOrvaneATLJSSettingValue::ComOrvaneATLJSSettingValue(std::string name, platform::Dictionary attributes)
    : name_(std::move(name)), attributes_(std::move(attributes)) {}

std::shared_ptr<ComOrvaneATLJSSettingValue> ComOrvaneATLJSSettingValue::settingValueWithMediaSizeAttributes(
    const platform::Dictionary& attributes) {
    std::string name = "Custom";
    // The whole dictionary is stored too, name key included; a missing or non-string name leaves
    // "Custom".
    if (const platform::Value* v = attributes.find(ComOrvanekTLJSValueNameKey); v && v->string()) name = *v->string();
    return std::make_shared<ComOrvaneATLJSSettingValue>(std::move(name), attributes);
}

std::int64_t ComOrvaneATLJSSettingValue::integerValue() const {
    if (const platform::Value* v = attributes_.find(ComOrvanekTLJSValueIntegerKey); v && v->isNumber())
        return v->toInt();
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(name_.data(), name_.data() + name_.size(), out);
    // The entire name must be a number: "600" gives 600, but "600dpi" stops at the d and gives 0,
    // as do an empty or overflowing name.
    if (ec != std::errc() || p != name_.data() + name_.size()) return 0;
    return out;
}

bool ComOrvaneATLJSSettingValue::booleanValue() const {
    // The name is tried before any number, so "on" is true even with an integer attribute of 0.
    // Without that attribute, "2" is true and "False" is false.
    for (std::string_view yes : {"True", "Yes", "On", "1"})
        if (equalsIgnoringCase(name_, yes)) return true;
    return integerValue() != 0;
}

std::int64_t ComOrvaneATLJSSettingValue::enumValue() const {
    if (const platform::Value* v = attributes_.find(ComOrvanekTLJSValueEnumKey); v && v->isNumber()) return v->toInt();
    return integerValue();
}

static bool flag(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v && v->toBool();
}

static double number(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v ? v->toDouble() : 0;
}

bool ComOrvaneATLJSSettingValue::isCustomMediaSize() const {
    return flag(attributes_, ComOrvanekTLJSValueIsCustomMediaSizeKey);
}
bool ComOrvaneATLJSSettingValue::isBanner() const { return flag(attributes_, ComOrvanekTLJSValueIsBannerKey); }
bool ComOrvaneATLJSSettingValue::supportsFullBleed() const {
    return flag(attributes_, ComOrvanekTLJSValueSupportsFullBleedKey);
}

TLMediaSizeRect ComOrvaneATLJSSettingValue::paperRect() const {
    // The order is top, left, bottom, right, with bottom and right as edge positions, not margins.
    return {number(attributes_, ComOrvanekTLJSMediaSizePaperRectTopKey),
            number(attributes_, ComOrvanekTLJSMediaSizePaperRectLeftKey),
            number(attributes_, ComOrvanekTLJSMediaSizePaperRectBottomKey),
            number(attributes_, ComOrvanekTLJSMediaSizePaperRectRightKey)};
}

TLMediaSizeRect ComOrvaneATLJSSettingValue::pageRect() const {
    return {number(attributes_, ComOrvanekTLJSMediaSizePageRectTopKey),
            number(attributes_, ComOrvanekTLJSMediaSizePageRectLeftKey),
            number(attributes_, ComOrvanekTLJSMediaSizePageRectBottomKey),
            number(attributes_, ComOrvanekTLJSMediaSizePageRectRightKey)};
}

bool ComOrvaneATLJSSettingValue::isCustomMediaType() const {
    return flag(attributes_, ComOrvanekTLJSValueIsCustomMediaTypeKey);
}

std::string ComOrvaneATLJSSettingValue::originalMediaName() const {
    if (const platform::Value* v = attributes_.find(ComOrvanekTLJSValueOriginalMediaNameKey); v && v->string())
        return *v->string();
    return name_;
}

std::int64_t ComOrvaneATLJSSettingValue::mediaID() const {
    const platform::Value* v = attributes_.find(ComOrvanekTLJSValueMediaIDKey);
    // Converts whatever is stored, without the isNumber() test of integerValue().
    return v ? v->toInt() : 0;
}

double ComOrvaneATLJSSettingValue::marginsLimitationTop() const {
    return number(attributes_, ComOrvanekTLJSValueMarginsLimitationTopKey);
}
double ComOrvaneATLJSSettingValue::marginsLimitationLeft() const {
    return number(attributes_, ComOrvanekTLJSValueMarginsLimitationLeftKey);
}
double ComOrvaneATLJSSettingValue::marginsLimitationBottom() const {
    return number(attributes_, ComOrvanekTLJSValueMarginsLimitationBottomKey);
}
double ComOrvaneATLJSSettingValue::marginsLimitationRight() const {
    return number(attributes_, ComOrvanekTLJSValueMarginsLimitationRightKey);
}
