/*
 * Holds the allowed values of one named setting and the current one, which starts as the default;
 * lookups by name can also build custom page sizes on demand.
 */
#include "outside/driver-core/ComOrvaneATLJSSetting.h"

#include "CustomSize.h"

ComOrvaneATLJSSetting::ComOrvaneATLJSSetting(std::string name, std::vector<ValuePtr> values, ValuePtr defaultValue)
    : name_(std::move(name)), values_(std::move(values)), default_(std::move(defaultValue)), current_(default_) {}

ComOrvaneATLJSSetting::ValuePtr ComOrvaneATLJSSetting::settingValueWithName(std::string_view name) const {
    // Listed values win; a parsed size becomes a new object on each call, with the margins last
    // set.
    for (const auto& v : values_)
        if (v->name() == name) return v;
    if (customSizes_) {
        if (auto size = outside::parseCustomSize(name)) return outside::makeCustomSizeValue(name, *size, customMargins_);
    }
    return nullptr;
}

void ComOrvaneATLJSSetting::setCurrentValue(ValuePtr value) {
    if (value) current_ = std::move(value);
}

void ComOrvaneATLJSSetting::setCustomSizeSupport(bool supported, TLMediaSizeRect customMargins) {
    customSizes_ = supported;
    customMargins_ = customMargins;
}
