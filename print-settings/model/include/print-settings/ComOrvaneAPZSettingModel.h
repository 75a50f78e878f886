// The setting model: impl bases that ask the settings plug-in, the public setting, value and
// group objects over them (attribute cache, key access, observation) and the four registries
// that choose their classes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "print-settings/ComOrvanePZSettingProtocols.h"

class ComOrvaneAPZConcretePresetta;
class ComOrvaneAPZInteractionProvider;
class ComOrvaneAPZSettingImpl;
class ComOrvaneAPZSettingValueImpl;
class ComOrvaneAPZConcreteSetting;
class ComOrvaneAPZConcreteSettingGroup;

// Operations readable by key name: a table per class, key -> operation of that name.
template <class T>
using PZKeyTable = std::map<std::string, std::function<PZAttribute(T&)>, std::less<>>;

// ---- Impl bases ----

// Contract: impls are used from the print-settings object's thread; the weak links to the
// print-settings object and the setting impl are cleared by invalidate().
class ComOrvaneAPZImplObject {
public:
    explicit ComOrvaneAPZImplObject(std::string name) : name_(std::move(name)) {}
    virtual ~ComOrvaneAPZImplObject() = default;
    ComOrvaneAPZImplObject(const ComOrvaneAPZImplObject&) = delete;
    ComOrvaneAPZImplObject& operator=(const ComOrvaneAPZImplObject&) = delete;

    const std::string& name() const { return name_; }
    // Keys whose attributes can change while the object lives, in insertion order; absent
    // for objects that have none.
    const std::optional<std::vector<std::string>>& dynamicAttributeKeys() const { return dynamicAttributeKeys_; }
    void setDynamicAttributeKeys(std::vector<std::string> keys);
    bool isDynamicKey(const std::string& key) const;
    virtual void invalidate() = 0;

    // The operation named key, else valueForUndefinedKey.
    virtual PZAttribute valueForKey(const std::string& key) = 0;
    virtual PZAttribute valueForUndefinedKey(const std::string&) { return {}; }

protected:
    void addDynamicAttributeKeys(const std::vector<std::string>& keys);

private:
    std::string name_;
    std::optional<std::vector<std::string>> dynamicAttributeKeys_;
};

// A setting group of a version-50 plug-in; its sub-groups are built with it.
class ComOrvaneAPZSettingGroupImpl : public ComOrvaneAPZImplObject {
public:
    ComOrvaneAPZSettingGroupImpl(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta,
                                 std::vector<std::string> ancestors);
    platform::Value humanReadableName();
    platform::Value settingNamesValue();
    platform::Value subGroupNamesValue();
    platform::Value typeValue();
    platform::Value attributeForKey(const std::string& key);
    ComOrvaneAPZConcreteSettingGroup* subGroupForName(const std::string& name);
    void invalidate() override { presetta_.reset(); }
    PZAttribute valueForKey(const std::string& key) override;

private:
    std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta_;
    std::map<std::string, std::shared_ptr<ComOrvaneAPZConcreteSettingGroup>> subGroups_;
};

class ComOrvaneAPZSettingImpl : public ComOrvaneAPZImplObject,
                                public std::enable_shared_from_this<ComOrvaneAPZSettingImpl> {
public:
    ComOrvaneAPZSettingImpl(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta)
        : ComOrvaneAPZImplObject(std::move(name)), presetta_(std::move(presetta)) {}

    std::shared_ptr<ComOrvaneAPZConcretePresetta> presetta() const { return presetta_.lock(); }
    // The print-settings object's provider, or null once it (or the object) has gone.
    std::shared_ptr<ComOrvaneAPZInteractionProvider> interactionProvider() const;
    unsigned plugInVersion() const;
    std::map<std::string, PZValuePtr>& cachedValues() { return cachedValues_; }

    virtual PZAttribute attributeForKey(const std::string& key) = 0;
    virtual PZValuePtr cachedValueForName(const std::string& name) = 0;
    virtual void update() = 0;
    virtual bool setValue(const PZValuePtr& value) = 0;
    virtual platform::Value humanReadableName() = 0;
    virtual platform::Value type() = 0;
    virtual platform::Value constraints() = 0;
    virtual platform::Value toolTip() = 0;
    virtual bool isApplicable() = 0;
    virtual bool canBeChanged() = 0;
    virtual PZValueList supportedValues() = 0;
    virtual PZValueList availableValues() = 0;
    virtual PZValuePtr defaultValue() = 0;
    virtual PZValuePtr value() = 0;
    // Versions without transformers answer nothing.
    virtual std::shared_ptr<ComOrvaneAPZSettingValueTransformer> valueTransformerForName(const std::string&) {
        return nullptr;
    }

    virtual PZValuePtr valueForName(const std::string& name);
    PZValuePtr valueForDeviceDefinedID(const platform::Value& identifier);
    void invalidate() override;
    PZAttribute valueForUndefinedKey(const std::string& key) override;
    PZAttribute valueForKey(const std::string& key) override;

protected:
    virtual const PZKeyTable<ComOrvaneAPZSettingImpl>& keyTable() const { return commonKeyTable(); }
    // The operations every version offers by key.
    static const PZKeyTable<ComOrvaneAPZSettingImpl>& commonKeyTable();

private:
    std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta_;
    std::map<std::string, PZValuePtr> cachedValues_;
};

class ComOrvaneAPZSettingValueImpl : public ComOrvaneAPZImplObject,
                                     public ComOrvanePZColorSyncProfileValue,
                                     public ComOrvanePZMediaTypeValue,
                                     public ComOrvanePZPaperSizeValue,
                                     public ComOrvanePZPaperSourceValue {
public:
    ComOrvaneAPZSettingValueImpl(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
        : ComOrvaneAPZImplObject(std::move(name)), settingImpl_(std::move(settingImpl)) {}

    std::shared_ptr<ComOrvaneAPZSettingImpl> settingImpl() const { return settingImpl_.lock(); }
    std::shared_ptr<ComOrvaneAPZInteractionProvider> interactionProvider() const;
    void invalidate() override { settingImpl_.reset(); }
    virtual PZAttribute attributeForKey(const std::string& key) = 0;
    PZAttribute valueForUndefinedKey(const std::string& key) override { return attributeForKey(key); }
    PZAttribute valueForKey(const std::string& key) override;

    virtual platform::Value deviceDefinedID() = 0;
    virtual platform::Value humanReadableName() = 0;
    virtual platform::Value constraints() = 0;
    virtual platform::Value toolTip() = 0;
    virtual bool isAvailable() = 0;
    virtual platform::Value notLocalizedCategoryName() = 0;
    platform::Value URL() override { return factoryProfileURL(); }
    platform::Value currentProfileURL() override;
    bool isRoll() override { return name() == "Roll"; }
    PZValueList applicablePaperSizes() override;
    PZValueList applicableMediaTypes() override;

protected:
    // The version's sources for the shared algorithms.
    virtual platform::Value profileIdentifier() = 0;
    virtual platform::Value allowedPaperSizeNames() = 0;
    virtual platform::Value disallowedPaperSizeNames() = 0;
    virtual platform::Value allowedMediaTypeNames() = 0;
    virtual platform::Value disallowedMediaTypeNames() = 0;
    virtual const PZKeyTable<ComOrvaneAPZSettingValueImpl>& keyTable() const { return commonKeyTable(); }
    static const PZKeyTable<ComOrvaneAPZSettingValueImpl>& commonKeyTable();

private:
    PZValueList applicable(const char* settingName, const platform::Value& allowed, const platform::Value& disallowed,
                           bool customTest);
    std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl_;
};

// ---- Observation ----

// Observers of one object by key: told synchronously, before and after a cached attribute
// changes, over a snapshot (an observer may remove itself or another while being told).
class PZObservable {
public:
    using Callback = std::function<void(const std::string& key)>;
    using Token = std::uint64_t;
    virtual ~PZObservable() = default;
    // Registers for the first component of the key path and primes the cache with it.
    Token addObserver(const std::string& keyPath, Callback willChange, Callback didChange);
    void removeObserver(Token token);

protected:
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);
    virtual void primeKey(const std::string& key) = 0;

private:
    struct Observer {
        std::string key;
        Callback willChange, didChange;
    };
    void tell(const std::string& key, bool before);
    std::map<Token, Observer> observers_;
    Token next_ = 1;
};

// ---- Public objects ----

class ComOrvaneAPZImplBasedObject : public PZObservable {
public:
    explicit ComOrvaneAPZImplBasedObject(std::shared_ptr<ComOrvaneAPZImplObject> impl) : impl_(std::move(impl)) {}
    ComOrvaneAPZImplBasedObject(const ComOrvaneAPZImplBasedObject&) = delete;
    ComOrvaneAPZImplBasedObject& operator=(const ComOrvaneAPZImplBasedObject&) = delete;

    const std::shared_ptr<ComOrvaneAPZImplObject>& impl() const { return impl_; }
    // Key -> attribute; an entry holding nothing is the null marker (the impl answered
    // nothing, it is not asked again), distinct from an absent entry.
    using Cache = std::map<std::string, PZAttribute, std::less<>>;
    const Cache& cachedAttributes() const { return cachedAttributes_; }
    // Valid until the key is written again.
    const PZAttribute& cachedAttributeForKey(std::string_view key);
    void setCachedAttribute(const PZAttribute& attribute, const std::string& key);
    void updateAttributeForKey(const std::string& key);
    virtual void updateAttributes();
    void invalidate() { impl_->invalidate(); }

protected:
    void primeKey(const std::string& key) override { (void)cachedAttributeForKey(key); }

private:
    std::shared_ptr<ComOrvaneAPZImplObject> impl_;
    Cache cachedAttributes_;
};

class ComOrvaneAPZConcreteSettingValue : public ComOrvaneAPZImplBasedObject,
                                         public ComOrvanePZSettingValue,
                                         public ComOrvanePZCocoaPDESupportSettingValue,
                                         public std::enable_shared_from_this<ComOrvaneAPZConcreteSettingValue> {
public:
    explicit ComOrvaneAPZConcreteSettingValue(std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl);
    [[nodiscard]] static PZValuePtr settingValueWithName(const std::string& name,
                                                         const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl);
    [[nodiscard]] static PZValuePtr settingValueWithData(const platform::Value& data,
                                                         const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl);

    ComOrvaneAPZSettingValueImpl& valueImpl() const { return *valueImpl_; }
    std::string name() const override { return valueImpl_->name(); }
    platform::Value deviceDefinedID() { return valueImpl_->deviceDefinedID(); }
    platform::Value humanReadableName() override;
    bool isAvailable() override;
    platform::Value constraints() override;
    platform::Value toolTip() override;
    bool isAvailableInPDE() override;
    std::vector<std::string> keysOfSupportedAttributes() override { return {}; }
    PZAttribute attributeForKey(const std::string& key) override;
    std::optional<PZAttributeDictionary> supportedAttributes() override;
    // Writes every entry to the cache; YES when one of them is "isAvailable".
    bool updateWithAttributes(const platform::Value& attributes);
    std::string description() { return humanReadableName().stringOr(); }
    // The operation named key, else the impl's attribute of that key.
    PZAttribute valueForKey(const std::string& key);
    // Same class (or derived) and same name.
    bool isEqual(const ComOrvaneAPZConcreteSettingValue& other) const;
    std::size_t hash() const { return std::hash<std::string>()(name()); }

protected:
    virtual const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& keyTable() const { return commonKeyTable(); }
    static const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& commonKeyTable();
    // YES when other's class is this class or derived from it.
    virtual bool isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue& other) const;

private:
    std::shared_ptr<ComOrvaneAPZSettingValueImpl> valueImpl_;
};

class ComOrvaneAPZConcreteSetting : public ComOrvaneAPZImplBasedObject,
                                    public ComOrvanePZSetting,
                                    public ComOrvanePZCocoaPDESupportSetting,
                                    public std::enable_shared_from_this<ComOrvaneAPZConcreteSetting> {
public:
    explicit ComOrvaneAPZConcreteSetting(std::shared_ptr<ComOrvaneAPZSettingImpl> impl);
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZConcreteSetting> settingWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta);

    ComOrvaneAPZSettingImpl& settingImpl() const { return *settingImpl_; }
    const std::shared_ptr<ComOrvaneAPZSettingImpl>& sharedSettingImpl() const { return settingImpl_; }
    std::string name() const override { return settingImpl_->name(); }
    platform::Value humanReadableName() override;
    int type() override;
    platform::Value constraints() override;
    platform::Value toolTip() override;
    bool isApplicable() override;
    bool canBeChanged() override;
    PZValueList supportedValues() override;
    PZValueList availableValues() override;
    PZValuePtr valueForName(const std::string& name) override { return settingImpl_->valueForName(name); }
    PZValuePtr valueForDeviceDefinedID(const platform::Value& id) override {
        return settingImpl_->valueForDeviceDefinedID(id);
    }
    PZValuePtr defaultValue() override;
    PZValuePtr value() override;
    bool setValue(const PZValuePtr& value) override;
    std::shared_ptr<ComOrvaneAPZSettingValueTransformer> valueTransformerForName(const std::string& name) override {
        return settingImpl_->valueTransformerForName(name);
    }
    platform::Value summary() override;
    platform::Value statusText() override;
    // The point special settings override; the base hands the value to the impl.
    virtual bool setConcreteValue(const PZValuePtr& value);
    // Applies an acceptable value at once and turns another into the current value; the
    // error is never written.
    bool validateValue(PZValuePtr* value, platform::Error* error);
    std::shared_ptr<ComOrvaneAPZConcretePresetta> presetta() const { return settingImpl_->presetta(); }

    void updateAttributes() override;
    void updateWithAttributes(const platform::Value& record);
    bool updateWithSettingAttributes(const platform::Value& attributes);

    std::string description();
    PZAttribute valueForKey(const std::string& key);
    bool isEqual(const ComOrvaneAPZConcreteSetting& other) const;
    std::size_t hash() const { return std::hash<std::string>()(name()); }
    static const char* typeWord(int type);

protected:
    virtual const PZKeyTable<ComOrvaneAPZConcreteSetting>& keyTable() const { return commonKeyTable(); }
    static const PZKeyTable<ComOrvaneAPZConcreteSetting>& commonKeyTable();
    virtual bool isKindOfClassOf(const ComOrvaneAPZConcreteSetting& other) const;

private:
    std::shared_ptr<ComOrvaneAPZSettingImpl> settingImpl_;
};

class ComOrvaneAPZConcreteSettingGroup : public ComOrvaneAPZImplBasedObject, public ComOrvanePZSettingGroup {
public:
    explicit ComOrvaneAPZConcreteSettingGroup(std::shared_ptr<ComOrvaneAPZSettingGroupImpl> impl)
        : ComOrvaneAPZImplBasedObject(impl), groupImpl_(std::move(impl)) {}
    // A group over a new impl; the sub-group tree is built at once. A sub-group naming one
    // of its ancestors is left out, so a faulty plug-in cannot make the tree endless.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZConcreteSettingGroup> settingGroupWithName(
        const std::string& name, const std::weak_ptr<ComOrvaneAPZConcretePresetta>& presetta,
        std::vector<std::string> ancestors = {});
    ComOrvaneAPZConcreteSettingGroup* subGroupForName(const std::string& name) override {
        return groupImpl_->subGroupForName(name);
    }
    std::string name() override { return groupImpl_->name(); }
    platform::Value humanReadableName() override { return cachedAttributeForKey("humanReadableName").plain(); }
    std::vector<std::string> settingNames() override;
    std::vector<std::string> subGroupNames() override;
    unsigned type() override;
    std::string description();
    static const char* typeWord(unsigned type);

private:
    std::shared_ptr<ComOrvaneAPZSettingGroupImpl> groupImpl_;
};

// ---- Registries ----

// Contract: filled by the registration objects under a once-flag before the first object is
// made; a registration for a key replaces the earlier one; look-ups never create entries.
// Used from any thread after the registrations.
class ComOrvaneAPZSettingImplFactory {
public:
    using Maker = std::function<std::shared_ptr<ComOrvaneAPZSettingImpl>(
        const std::string& name, const std::weak_ptr<ComOrvaneAPZConcretePresetta>&)>;
    static ComOrvaneAPZSettingImplFactory& sharedFactory();
    void registerClass(Maker maker, unsigned plugInVersion);
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZSettingImpl> settingImplWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta) const;
    std::size_t registeredVersionCount() const;

private:
    mutable std::mutex mutex_;
    std::map<unsigned, Maker> registeredClasses_;
};

class ComOrvaneAPZSettingValueImplFactory {
public:
    static constexpr const char* kGenericSettingName = "__GENERIC_SETTING_NAME__";
    struct ValueImplClass {
        std::string className;
        std::function<std::shared_ptr<ComOrvaneAPZSettingValueImpl>(
            const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>&)>
            withName;
        // Null for classes without a record path.
        std::function<std::shared_ptr<ComOrvaneAPZSettingValueImpl>(
            const platform::Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>&)>
            withData;
    };
    static ComOrvaneAPZSettingValueImplFactory& sharedFactory();
    void registerClass(ValueImplClass cls, unsigned plugInVersion, const std::string& settingName = kGenericSettingName);
    // The class for the setting impl's exact plug-in version and name, else the generic one.
    std::shared_ptr<const ValueImplClass> settingValueImplClassForSettingImpl(
        const ComOrvaneAPZSettingImpl& settingImpl) const;
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZSettingValueImpl> settingValueImplWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const;
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZSettingValueImpl> settingValueImplWithData(
        const platform::Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const;
    std::size_t registeredVersionCount() const;

private:
    mutable std::mutex mutex_;
    std::map<unsigned, std::map<std::string, std::shared_ptr<const ValueImplClass>>> registeredClasses_;
};

class ComOrvaneAPZConcreteSettingFactory {
public:
    struct SettingClass {
        std::string className;
        std::function<std::shared_ptr<ComOrvaneAPZConcreteSetting>(std::shared_ptr<ComOrvaneAPZSettingImpl>)> make;
    };
    static ComOrvaneAPZConcreteSettingFactory& sharedFactory();
    void registerClassForName(SettingClass cls, const std::string& name, unsigned plugInVersion);
    void registerClassForType(SettingClass cls, int type, unsigned plugInVersion);
    // The class the algorithm chooses: type table, then name table, else the plain class.
    std::string classNameForSetting(const std::string& name, ComOrvaneAPZInteractionProvider& provider) const;
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZConcreteSetting> settingWithName(
        const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta) const;
    std::size_t registeredVersionCount() const;
    bool hasTypeTable(unsigned plugInVersion) const;

private:
    std::shared_ptr<const SettingClass> chosen(const std::string& name, ComOrvaneAPZInteractionProvider& provider) const;
    struct Entry {
        std::optional<std::map<std::string, std::shared_ptr<const SettingClass>>> byName;
        std::optional<std::map<int, std::shared_ptr<const SettingClass>>> byType;
    };
    mutable std::mutex mutex_;
    // Entries are replaced, never changed in place, so a reader holds one without the lock.
    std::map<unsigned, std::shared_ptr<const Entry>> registeredClasses_;
};

class ComOrvaneAPZConcreteSettingValueFactory {
public:
    struct ValueClass {
        std::string className;
        std::function<PZValuePtr(std::shared_ptr<ComOrvaneAPZSettingValueImpl>)> make;
    };
    static ComOrvaneAPZConcreteSettingValueFactory& sharedFactory();
    void registerClassForSettingName(ValueClass cls, const std::string& settingName);
    std::string valueClassNameForSettingImpl(const ComOrvaneAPZSettingImpl& settingImpl) const;
    [[nodiscard]] PZValuePtr settingValueWithName(const std::string& name,
                                                  const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const;
    [[nodiscard]] PZValuePtr settingValueWithData(const platform::Value& data,
                                                  const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) const;
    std::size_t registeredCount() const;

private:
    PZValuePtr wrap(std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl, const ComOrvaneAPZSettingImpl& settingImpl) const;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const ValueClass>> registeredClasses_;
};

// Makes sure every built-in registration is in place (idempotent, thread-safe).
void PZRegisterBuiltInClasses();
