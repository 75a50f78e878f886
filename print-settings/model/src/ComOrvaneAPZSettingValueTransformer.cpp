// Setting value transformers and their factory.
#include "print-settings/ComOrvaneAPZSettingValueTransformer.h"

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"
#include "print-settings/ComOrvaneAPZSettingModel.h"
#include "pz-plugin.h"

using platform::Value;

// The provider tells the type of the transformed value, and that type, not the transformer's name,
// selects the class. The name is only handed on to the new object.
std::shared_ptr<ComOrvaneAPZSettingValueTransformer> ComOrvaneAPZSettingValueTransformer::transformerWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) {
    auto provider = settingImpl ? settingImpl->interactionProvider() : nullptr;
    if (!provider) return nullptr;
    const Value typeID =
        provider->transformerAttributeForKey("PZSettingValueTransformerValueTypeID", name, settingImpl->name());
    return ComOrvaneAPZSettingValueTransformerFactory::sharedFactory().transformerWithName(name, settingImpl, typeID);
}

// Forward direction: the provider is asked with three names, those of the value, the setting and
// this transformer. An attribute that is not a setting value gives a null Value.
Value ComOrvaneAPZSettingValueTransformer::transformedValue(const PZAttribute& value) {
    if (value.kind() != PZAttribute::Kind::SettingValue) return {};
    auto setting = settingImpl();
    auto provider = setting ? setting->interactionProvider() : nullptr;
    if (!provider) return {};
    return provider->transformedValueForValueWithName(value.settingValue()->name(), setting->name(), name_);
}

// Backward direction: the provider turns a control value into a value name, and the name is turned
// into a value object. Settings of type 4 get a newly made value; other types go through the
// setting's cachedValueForName.
PZValuePtr ComOrvaneAPZSettingValueTransformer::reverseTransformedValue(const Value& controlValue) {
    auto setting = settingImpl();
    auto provider = setting ? setting->interactionProvider() : nullptr;
    if (!provider) return nullptr;
    const bool anyName = setting->type().toInt() == 4;
    const Value control = anyName && controlValue.isNull() ? Value("") : controlValue;
    const Value name = provider->nameOfReverseTransformedValueForValue(control, setting->name(), name_);
    // An answer that is not a string means that no value matches the control.
    if (!name.string()) return nullptr;
    if (!anyName) return setting->cachedValueForName(*name.string());
    // Outside version 30 a new value is made from its name alone. Version 30 goes on to build a
    // full record, which the impl takes through its data path.
    if (provider->plugInVersion() != 30)
        return ComOrvaneAPZConcreteSettingValue::settingValueWithName(*name.string(), setting);
    Value text = provider->settingValueAttributeForKey("PZHumanReadableName", setting->name(), *name.string());
    // Without a readable name the code name stands in, so a value "X7" would carry "X7" under both
    // keys.
    if (text.isNull()) text = *name.string();
    // "PZCodeName" is the key under which the version 30 impl is registered to find its name. Both
    // availability flags are set here without asking the provider.
    const platform::Dictionary record{{"PZCodeName", *name.string()},
                                      {"PZHumanReadableName", text},
                                      {"PZSettingValueIsAvailable", true},
                                      {"PZSettingValueIsAvailableInPDE", true}};
    return ComOrvaneAPZConcreteSettingValue::settingValueWithData(record, setting);
}

namespace {

template <class T>
ComOrvaneAPZSettingValueTransformerFactory::Maker maker() {
    return [](const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& s) {
        return std::make_shared<T>(name, s);
    };
}

}  // namespace

ComOrvaneAPZSettingValueTransformerFactory& ComOrvaneAPZSettingValueTransformerFactory::sharedFactory() {
    static auto* f = new ComOrvaneAPZSettingValueTransformerFactory;
    return *f;
}

ComOrvaneAPZSettingValueTransformerFactory::ComOrvaneAPZSettingValueTransformerFactory() {
    // No lock is needed: this runs while the shared instance is being initialised, before another
    // thread can get a reference to it.
    registeredClasses_[PZBooleanGetTypeID()] = maker<ComOrvaneAPZBooleanValueTransformer>();
    registeredClasses_[PZNumberGetTypeID()] = maker<ComOrvaneAPZNumberValueTransformer>();
    registeredClasses_[PZStringGetTypeID()] = maker<ComOrvaneAPZStringValueTransformer>();
}

void ComOrvaneAPZSettingValueTransformerFactory::registerClass(Maker maker, unsigned long typeID) {
    std::lock_guard lock(mutex_);
    // Also replaces a built-in transformer if its type ID is given.
    registeredClasses_[typeID] = std::move(maker);
}

std::shared_ptr<ComOrvaneAPZSettingValueTransformer> ComOrvaneAPZSettingValueTransformerFactory::transformerWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl, const Value& typeID) const {
    // A boolean is refused separately, so that a true or false from the provider is not looked up
    // as a type ID.
    if (!typeID.isNumber() || typeID.isBool()) return nullptr;
    Maker make;
    {
        std::lock_guard lock(mutex_);
        auto it = registeredClasses_.find(static_cast<unsigned long>(typeID.toInt()));
        if (it == registeredClasses_.end()) return nullptr;
        make = it->second;
    }
    // Called on a copy and without the lock, so the new transformer may use the factory.
    return make(name, settingImpl);
}
