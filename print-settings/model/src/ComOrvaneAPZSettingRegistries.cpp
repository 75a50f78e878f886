// The four registries and the built-in registrations.
#include <mutex>

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"
#include "print-settings/ComOrvaneAPZSettingImplVersions.h"
#include "print-settings/ComOrvaneAPZSettingModel.h"
#include "print-settings/ComOrvaneAPZSettingValueTransformer.h"
#include "print-settings/ComOrvaneAPZSpecialSettings.h"

using platform::Value;

// ---- Setting impls ----

ComOrvaneAPZSettingImplFactory& ComOrvaneAPZSettingImplFactory::sharedFactory() {
    // The factory is created on first use and never deleted, so code that still runs while statics
    // are being destroyed can go on using it. The other factories in this file do the same.
    static auto* f = new ComOrvaneAPZSettingImplFactory;
    return *f;
}

// A second registration for the same version replaces the first maker. This method must not call
// PZRegisterBuiltInClasses: the built-in registration itself comes through here, and re-entering
// the once call on the same thread would deadlock.
void ComOrvaneAPZSettingImplFactory::registerClass(Maker maker, unsigned plugInVersion) {
    std::lock_guard lock(mutex_);
    registeredClasses_[plugInVersion] = std::move(maker);
}

// Picks the maker by the plug-in version of the presetta's provider. The match is exact, with no
// rounding to a neighbour: with only the built-in keys 10, 20, 30, 40 and 50, a provider of
// version 45 gets null. A null presetta or a presetta without a provider also gives null.
std::shared_ptr<ComOrvaneAPZSettingImpl> ComOrvaneAPZSettingImplFactory::settingImplWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta) const {
    // Has to run before the lock below is taken, because the registration locks mutex_ itself on
    // its first run.
    PZRegisterBuiltInClasses();
    auto provider = presetta ? presetta->interactionProvider() : nullptr;
    if (!provider) return nullptr;
    Maker maker;
    {
        std::lock_guard lock(mutex_);
        auto it = registeredClasses_.find(provider->plugInVersion());
        if (it == registeredClasses_.end()) return nullptr;
        maker = it->second;
    }
    // The copied maker is called after the lock is released, so a constructor may use this factory
    // again without blocking on it.
    return maker(name, presetta);
}

// Counts what is registered at this moment. Unlike the lookups it does not start the built-in
// registration, and registering a known version again leaves the count as it was.
std::size_t ComOrvaneAPZSettingImplFactory::registeredVersionCount() const {
    std::lock_guard lock(mutex_);
    return registeredClasses_.size();
}

// ---- Value impls ----

ComOrvaneAPZSettingValueImplFactory& ComOrvaneAPZSettingValueImplFactory::sharedFactory() {
    static auto* f = new ComOrvaneAPZSettingValueImplFactory;
    return *f;
}

void ComOrvaneAPZSettingValueImplFactory::registerClass(ValueImplClass cls, unsigned plugInVersion,
                                                        const std::string& settingName) {
    std::lock_guard lock(mutex_);
    // Callers receive shared ownership of a const entry, so one that was looked up earlier stays
    // alive and unchanged when a later registration replaces it.
    registeredClasses_[plugInVersion][settingName] = std::make_shared<const ValueImplClass>(std::move(cls));
}

// Looks within one version only: first the entry under the setting's own name, then the generic
// entry. In version 20, "PZColorMatchingMode" finds the class registered for it by
// PZRegisterSpecialClasses, while a setting with no entry of its own falls back to the generic
// one.
std::shared_ptr<const ComOrvaneAPZSettingValueImplFactory::ValueImplClass>
ComOrvaneAPZSettingValueImplFactory::settingValueImplClassForSettingImpl(const ComOrvaneAPZSettingImpl& settingImpl) const {
    PZRegisterBuiltInClasses();
    const unsigned version = settingImpl.plugInVersion();
    std::lock_guard lock(mutex_);
    auto entry = registeredClasses_.find(version);
    if (entry == registeredClasses_.end()) return nullptr;
    auto byName = entry->second.find(settingImpl.name());
    if (byName != entry->second.end()) return byName->second;
    auto generic = entry->second.find(kGenericSettingName);
    if (generic != entry->second.end()) return generic->second;
    return nullptr;
}

std::shared_ptr<ComOrvaneAPZSettingValueImpl> ComOrvaneAPZSettingValueImplFactory::settingValueImplWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const {
    if (!settingImpl) return nullptr;
    auto cls = settingValueImplClassForSettingImpl(*settingImpl);
    // A class may leave out either way of making a value, so the function is tested before the
    // call and a missing one gives null.
    return cls && cls->withName ? cls->withName(name, settingImpl) : nullptr;
}

std::shared_ptr<ComOrvaneAPZSettingValueImpl> ComOrvaneAPZSettingValueImplFactory::settingValueImplWithData(
    const Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const {
    if (!settingImpl) return nullptr;
    auto cls = settingValueImplClassForSettingImpl(*settingImpl);
    // The version 40 and 50 classes registered below have no withData, so data for such a setting
    // yields null here, although the same setting can make values by name.
    return cls && cls->withData ? cls->withData(data, settingImpl) : nullptr;
}

// Counts versions, not classes: a generic and a named class registered for version 20 add one
// together.
std::size_t ComOrvaneAPZSettingValueImplFactory::registeredVersionCount() const {
    std::lock_guard lock(mutex_);
    return registeredClasses_.size();
}

// ---- Public settings ----

ComOrvaneAPZConcreteSettingFactory& ComOrvaneAPZConcreteSettingFactory::sharedFactory() {
    static auto* f = new ComOrvaneAPZConcreteSettingFactory;
    return *f;
}

void ComOrvaneAPZConcreteSettingFactory::registerClassForName(SettingClass cls, const std::string& name,
                                                              unsigned plugInVersion) {
    std::lock_guard lock(mutex_);
    auto& slot = registeredClasses_[plugInVersion];
    // Entries are copied, changed and swapped in, never edited in place, because chosen() goes on
    // reading its entry after it has released the lock. The slot is null the first time a version
    // is seen, which is why an empty entry is made then.
    auto entry = slot ? std::make_shared<Entry>(*slot) : std::make_shared<Entry>();
    // Only an absent table is created; calling emplace on an existing one would throw away the
    // names registered so far.
    if (!entry->byName) entry->byName.emplace();
    (*entry->byName)[name] = std::make_shared<const SettingClass>(std::move(cls));
    slot = std::move(entry);
}

void ComOrvaneAPZConcreteSettingFactory::registerClassForType(SettingClass cls, int type, unsigned plugInVersion) {
    std::lock_guard lock(mutex_);
    auto& slot = registeredClasses_[plugInVersion];
    auto entry = slot ? std::make_shared<Entry>(*slot) : std::make_shared<Entry>();
    // The type table appears with the first type registered for a version. Until then chosen()
    // does not ask the provider for a type, and hasTypeTable answers false.
    if (!entry->byType) entry->byType.emplace();
    (*entry->byType)[type] = std::make_shared<const SettingClass>(std::move(cls));
    slot = std::move(entry);
}

// A match by type wins over a match by name. In version 20 a setting of type 3 gets the range
// class even if its name is registered too. A type that is not in the table falls through to the
// names, and null means that the caller uses the plain setting class.
std::shared_ptr<const ComOrvaneAPZConcreteSettingFactory::SettingClass> ComOrvaneAPZConcreteSettingFactory::chosen(
    const std::string& name, ComOrvaneAPZInteractionProvider& provider) const {
    PZRegisterBuiltInClasses();
    std::shared_ptr<const Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = registeredClasses_.find(provider.plugInVersion());
        if (it == registeredClasses_.end()) return nullptr;
        entry = it->second;  // the provider is asked without the lock
    }
    if (entry->byType) {
        auto it = entry->byType->find(provider.typeForSettingWithName(name));
        if (it != entry->byType->end()) return it->second;
    }
    if (entry->byName) {
        auto it = entry->byName->find(name);
        if (it != entry->byName->end()) return it->second;
    }
    return nullptr;
}

// Names the class without building a setting. The fallback string must stay the name of the class
// that settingWithName builds when nothing was chosen.
std::string ComOrvaneAPZConcreteSettingFactory::classNameForSetting(const std::string& name,
                                                                    ComOrvaneAPZInteractionProvider& provider) const {
    auto cls = chosen(name, provider);
    return cls ? cls->className : "ComOrvaneAPZConcreteSetting";
}

std::shared_ptr<ComOrvaneAPZConcreteSetting> ComOrvaneAPZConcreteSettingFactory::settingWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta) const {
    auto provider = presetta ? presetta->interactionProvider() : nullptr;
    if (!provider) return nullptr;
    auto cls = chosen(name, *provider);
    // The public class and the impl are looked up separately by the same plug-in version. Without
    // an impl there is no setting, even if a public class was found.
    auto impl = ComOrvaneAPZSettingImplFactory::sharedFactory().settingImplWithName(name, presetta);
    if (!impl) return nullptr;
    return cls && cls->make ? cls->make(impl) : std::make_shared<ComOrvaneAPZConcreteSetting>(impl);
}

std::size_t ComOrvaneAPZConcreteSettingFactory::registeredVersionCount() const {
    std::lock_guard lock(mutex_);
    return registeredClasses_.size();
}

// A version can be known and still give false: the built-in registrations give version 10 names
// only, while version 20 also has a type.
bool ComOrvaneAPZConcreteSettingFactory::hasTypeTable(unsigned plugInVersion) const {
    std::lock_guard lock(mutex_);
    auto it = registeredClasses_.find(plugInVersion);
    return it != registeredClasses_.end() && it->second->byType.has_value();
}

// ---- Public values ----

ComOrvaneAPZConcreteSettingValueFactory& ComOrvaneAPZConcreteSettingValueFactory::sharedFactory() {
    static auto* f = new ComOrvaneAPZConcreteSettingValueFactory;
    return *f;
}

// Keyed by setting name alone, so one public value class serves that setting in every plug-in
// version, while the impl inside it differs by version.
void ComOrvaneAPZConcreteSettingValueFactory::registerClassForSettingName(ValueClass cls,
                                                                          const std::string& settingName) {
    std::lock_guard lock(mutex_);
    registeredClasses_[settingName] = std::make_shared<const ValueClass>(std::move(cls));
}

std::string ComOrvaneAPZConcreteSettingValueFactory::valueClassNameForSettingImpl(
    const ComOrvaneAPZSettingImpl& settingImpl) const {
    PZRegisterBuiltInClasses();
    std::lock_guard lock(mutex_);
    auto it = registeredClasses_.find(settingImpl.name());
    return it != registeredClasses_.end() ? it->second->className : "ComOrvaneAPZConcreteSettingValue";
}

// Puts the public object around a finished impl. A null impl passes through as null, so a failed
// construction does not become an empty value. It relies on its callers to have run the built-in
// registration.
PZValuePtr ComOrvaneAPZConcreteSettingValueFactory::wrap(std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl,
                                                         const ComOrvaneAPZSettingImpl& settingImpl) const {
    if (!impl) return nullptr;
    std::shared_ptr<const ValueClass> cls;
    {
        std::lock_guard lock(mutex_);
        auto it = registeredClasses_.find(settingImpl.name());
        if (it != registeredClasses_.end()) cls = it->second;
    }
    return cls && cls->make ? cls->make(std::move(impl))
                            : std::make_shared<ComOrvaneAPZConcreteSettingValue>(std::move(impl));
}

PZValuePtr ComOrvaneAPZConcreteSettingValueFactory::settingValueWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const {
    PZRegisterBuiltInClasses();
    if (!settingImpl) return nullptr;
    // Two independent choices meet here: the impl by version and setting name, the public class by
    // setting name only. For "OVNPaperType" the result is a ComOrvaneAPZMediaTypeConcreteValue
    // around whichever impl the version supplies.
    return wrap(ComOrvaneAPZSettingValueImplFactory::sharedFactory().settingValueImplWithName(name, settingImpl),
                *settingImpl);
}

PZValuePtr ComOrvaneAPZConcreteSettingValueFactory::settingValueWithData(
    const Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const {
    PZRegisterBuiltInClasses();
    if (!settingImpl) return nullptr;
    return wrap(ComOrvaneAPZSettingValueImplFactory::sharedFactory().settingValueImplWithData(data, settingImpl),
                *settingImpl);
}

std::size_t ComOrvaneAPZConcreteSettingValueFactory::registeredCount() const {
    std::lock_guard lock(mutex_);
    return registeredClasses_.size();
}

// ---- Built-in registrations ----

namespace {

template <class T>
ComOrvaneAPZSettingImplFactory::Maker settingImplMaker() {
    // The presetta arrives as a weak pointer, so the maker adds no ownership that could keep it
    // alive through its own settings.
    return [](const std::string& name, const std::weak_ptr<ComOrvaneAPZConcretePresetta>& presetta) {
        return std::make_shared<T>(name, presetta);
    };
}

// Builds a class that supports both ways, by name and from a record. nameKey is captured as a bare
// pointer and read at each later call, so it must outlive the registry; the callers pass string
// literals.
template <class T>
ComOrvaneAPZSettingValueImplFactory::ValueImplClass recordValueImpl(const char* className, const char* nameKey) {
    return {className,
            [](const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& s) {
                return std::make_shared<T>(name, s);
            },
            [nameKey](const Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& s) {
                return ComOrvaneAPZSettingValueImplVer1::initWithData<T>(data, s, nameKey);
            }};
}

// Runs inside the once call, so nothing called from here may do a lookup that calls
// PZRegisterBuiltInClasses again.
void registerBuiltIns() {
    auto& settings = ComOrvaneAPZSettingImplFactory::sharedFactory();
    settings.registerClass(settingImplMaker<ComOrvaneAPZSettingImplVer1>(), 10);
    settings.registerClass(settingImplMaker<ComOrvaneAPZSettingImplVer2>(), 20);
    settings.registerClass(settingImplMaker<ComOrvaneAPZSettingImplVer3>(), 30);
    settings.registerClass(settingImplMaker<ComOrvaneAPZSettingImplVer4>(), 40);
    // Version 50 shares its impl with 40 but needs its own entry, since lookups do not fall back
    // to a lower version.
    settings.registerClass(settingImplMaker<ComOrvaneAPZSettingImplVer4>(), 50);

    auto& values = ComOrvaneAPZSettingValueImplFactory::sharedFactory();
    values.registerClass(recordValueImpl<ComOrvaneAPZSettingValueImplVer1>("ComOrvaneAPZSettingValueImplVer1", "CodeName"),
                         10);
    values.registerClass(
        recordValueImpl<ComOrvaneAPZSettingValueImplVer2>("ComOrvaneAPZSettingValueImplVer2", "PZCodeName"), 20);
    values.registerClass(
        recordValueImpl<ComOrvaneAPZSettingValueImplVer3>("ComOrvaneAPZSettingValueImplVer3", "PZCodeName"), 30);
    const ComOrvaneAPZSettingValueImplFactory::ValueImplClass ver4{
        "ComOrvaneAPZSettingValueImplVer4",
        [](const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& s) {
            return std::make_shared<ComOrvaneAPZSettingValueImplVer4>(name, s);
        },
        nullptr};  // no record path
    values.registerClass(ver4, 40);
    values.registerClass(ver4, 50);
    // Belongs to the same once call, so a lookup that waits for it finds the special classes
    // together with the generic ones.
    PZRegisterSpecialClasses();
}

// The flag is initialised at compile time, so static initialisers in other source files can
// already use it.
std::once_flag gBuiltIns;

// Registers when the library is loaded.
struct Registration {
    // The lookups still make this call themselves, because static initialisers elsewhere may run
    // before this one.
    Registration() { PZRegisterBuiltInClasses(); }
} gRegistration;

}  // namespace

// Concurrent first callers wait until the registration is complete. If it throws, the next call
// runs it again, which merely replaces the same keys.
void PZRegisterBuiltInClasses() { std::call_once(gBuiltIns, registerBuiltIns); }
