// ComOrvaneAPZSettingValueTransformer: converts a setting's values for dialog controls.
#pragma once

#include <memory>
#include <string>

class ComOrvaneAPZSettingImpl;

class ComOrvaneAPZSettingValueTransformer {
public:
    virtual ~ComOrvaneAPZSettingValueTransformer() = default;
    // The transformer the plug-in describes under name for the setting, or null.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZSettingValueTransformer> transformerWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl);
    virtual void invalidate() = 0;
};
