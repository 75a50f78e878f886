// ComOrvaneATLJSSetting: one job setting (a PPD option or a synthetic setting).
//
// A setting has an ordered list of values, a default and a current value, and a
// weight that says how firmly the current value is held: 0 default, 500 set by the
// job's options, >= ComOrvanekTLJSLockedWeight (1000) locked -- constraint
// resolution never changes a locked setting. Explicit setCurrentValue calls always
// take effect. A setting belongs to one ComOrvaneATLJSJobSettings and is used on
// one thread (the model has no locks).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/ComOrvaneATLJSSettingValue.h"

class ComOrvaneATLJSSetting {
public:
    using ValuePtr = std::shared_ptr<ComOrvaneATLJSSettingValue>;

    ComOrvaneATLJSSetting(std::string name, std::vector<ValuePtr> values, ValuePtr defaultValue);
    ComOrvaneATLJSSetting(const ComOrvaneATLJSSetting&) = delete;
    ComOrvaneATLJSSetting& operator=(const ComOrvaneATLJSSetting&) = delete;

    // The setting's own name (the PPD keyword for PPD options).
    const std::string& name() const { return name_; }
    // True when backed by a PPD option (its name is the PPD keyword).
    bool isPPDOption() const { return ppdOption_; }

    const std::vector<ValuePtr>& values() const { return values_; }
    // The value with this name; null when there is none. "Custom.WxH[unit]" on a
    // PageSize setting with custom sizes answers a new custom-size value.
    ValuePtr settingValueWithName(std::string_view name) const;

    ValuePtr currentValue() const { return current_; }
    ValuePtr defaultValue() const { return default_; }
    // Makes value current (any value, also one not in values()). A null value is ignored.
    void setCurrentValue(ValuePtr value);

    int weight() const { return weight_; }
    void setWeight(int weight) { weight_ = weight; }
    bool isLocked() const { return weight_ >= ComOrvanekTLJSLockedWeight; }

    bool isApplicable() const { return applicable_; }
    void setApplicable(bool applicable) { applicable_ = applicable; }
    // 1 shown to the user, 0 hidden (synthetic settings and hidden PPD groups).
    int UIAvailability() const { return uiAvailability_; }
    void setUIAvailability(int availability) { uiAvailability_ = availability; }

    // When on, a change of the current value also applies the setting's value
    // heuristic (kept as a flag only; this model has no heuristic beyond it).
    bool usesCurrentValueChangeHeuristic() const { return heuristic_; }
    void setUsesCurrentValueChangeHeuristic(bool on) { heuristic_ = on; }

    // PPD custom-size support, set by the job settings for PageSize.
    void setCustomSizeSupport(bool supported, TLMediaSizeRect customMargins);
    bool supportsCustomSizes() const { return customSizes_; }

private:
    friend class ComOrvaneATLJSJobSettings;
    std::string name_;
    std::vector<ValuePtr> values_;
    ValuePtr default_;
    ValuePtr current_;
    int weight_ = 0;
    bool applicable_ = true;
    int uiAvailability_ = 1;
    bool heuristic_ = false;
    bool ppdOption_ = false;
    bool customSizes_ = false;
    TLMediaSizeRect customMargins_{};  // top, left, bottom, right in points
};
