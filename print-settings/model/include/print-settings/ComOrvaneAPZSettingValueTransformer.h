// Setting value transformers: a dialog control shows a Boolean, a number or a string where
// the setting has a value object; the plug-in converts both ways.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"
#include "print-settings/ComOrvanePZSettingProtocols.h"

class ComOrvaneAPZSettingImpl;

// Contract: made by the setting impl for the transformer names the plug-in lists and held
// for the setting's life; invalidate() clears the weak link to the setting impl, after which
// every conversion answers nothing. Every conversion is a fresh question to the plug-in.
class ComOrvaneAPZSettingValueTransformer {
public:
    // The kinds of transformed values.
    enum class ValueClass { None, Number, String };

    ComOrvaneAPZSettingValueTransformer(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
        : name_(std::move(name)), settingImpl_(std::move(settingImpl)) {}
    virtual ~ComOrvaneAPZSettingValueTransformer() = default;

    // The class the plug-in's "PZSettingValueTransformerValueTypeID" names, or null.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZSettingValueTransformer> transformerWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl);
    static bool allowsReverseTransformation() { return true; }
    virtual ValueClass transformedValueClass() const { return ValueClass::None; }

    const std::string& name() const { return name_; }
    std::shared_ptr<ComOrvaneAPZSettingImpl> settingImpl() const { return settingImpl_.lock(); }
    void invalidate() { settingImpl_.reset(); }

    // The control value for a setting value; nothing (and no plug-in call) for anything else.
    platform::Value transformedValue(const PZAttribute& value);
    // The setting value a control value stands for; a null control value of a type-4
    // setting is the empty string.
    PZValuePtr reverseTransformedValue(const platform::Value& controlValue);

private:
    std::string name_;
    std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl_;
};

class ComOrvaneAPZBooleanValueTransformer : public ComOrvaneAPZSettingValueTransformer {
public:
    using ComOrvaneAPZSettingValueTransformer::ComOrvaneAPZSettingValueTransformer;
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
};

class ComOrvaneAPZNumberValueTransformer : public ComOrvaneAPZSettingValueTransformer {
public:
    using ComOrvaneAPZSettingValueTransformer::ComOrvaneAPZSettingValueTransformer;
    ValueClass transformedValueClass() const override { return ValueClass::Number; }
};

class ComOrvaneAPZStringValueTransformer : public ComOrvaneAPZSettingValueTransformer {
public:
    using ComOrvaneAPZSettingValueTransformer::ComOrvaneAPZSettingValueTransformer;
    ValueClass transformedValueClass() const override { return ValueClass::String; }
};

// Transformer classes by the type ID of their control values (the IDs of pz-plugin.h's
// Boolean, number and string values). Filled at load; re-registration replaces.
class ComOrvaneAPZSettingValueTransformerFactory {
public:
    using Maker = std::function<std::shared_ptr<ComOrvaneAPZSettingValueTransformer>(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>&)>;
    static ComOrvaneAPZSettingValueTransformerFactory& sharedFactory();
    void registerClass(Maker maker, unsigned long typeID);
    // Null without an identifier or without a class for it.
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZSettingValueTransformer> transformerWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl,
        const platform::Value& typeID) const;

private:
    ComOrvaneAPZSettingValueTransformerFactory();
    mutable std::mutex mutex_;
    std::map<unsigned long, Maker> registeredClasses_;
};
