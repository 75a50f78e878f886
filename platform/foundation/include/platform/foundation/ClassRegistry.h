// platform::ClassRegistry: classes and interfaces registered by name, for lookup and reflection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"

namespace platform {

class Bundle;

// What a class registers about itself.
struct ClassDescription {
    std::string name;                                  // class name, e.g. "ADMUSBDevice"
    std::string superclass;                            // "" for a root class
    std::vector<std::string> interfaces;               // interfaces it conforms to directly
    std::function<std::shared_ptr<Object>()> factory;  // makes a new instance; may be empty
};

// A registered class. Several classes may share a name (two copies of one bundle).
struct ClassInfo {
    std::string name;
    std::string superclass;
    std::vector<std::string> interfaces;
    std::function<std::shared_ptr<Object>()> factory;
    std::shared_ptr<Bundle> bundle;  // the bundle whose code registered it; empty for the program
    std::uint64_t serial = 0;        // registration order, from 1

    std::shared_ptr<Object> make() const { return factory ? factory() : nullptr; }
};
using ClassRef = std::shared_ptr<const ClassInfo>;

// An interface (a protocol) for reflection.
struct InterfaceInfo {
    std::string name;
    std::vector<std::string> adopted;             // adopted interface names, in declaration order
    std::vector<std::string> requiredOperations;  // required instance operations, in declaration order
};

// Contract:
// - Registration normally happens from static initialisers (PLATFORM_REGISTER_CLASS),
//   of the program or of bundle code while Bundle::load runs; a class registered
//   during a load records that bundle.
// - Entries are never removed. Classes keep registration order; a second interface
//   of a name already registered is ignored.
// - Conformance is transitive: through the interfaces a class names, the interfaces
//   those adopt, and the superclass chain. A superclass is looked up by name,
//   preferring a class of the same bundle.
// - All functions are thread-safe; factories run outside the registry lock.
class ClassRegistry {
public:
    static ClassRegistry& shared();

    ClassRef registerClass(ClassDescription description);
    void registerInterface(InterfaceInfo interface);

    std::vector<ClassRef> classes() const;                        // registration order
    std::vector<ClassRef> classesNamed(std::string_view name) const;
    ClassRef classNamed(std::string_view name) const;             // the first registered of that name
    std::optional<InterfaceInfo> interfaceNamed(std::string_view name) const;
    std::vector<InterfaceInfo> interfaces() const;

    bool conformsTo(const ClassInfo& cls, std::string_view interface) const;
    bool conformsTo(std::string_view className, std::string_view interface) const;
    // True when interface is, or adopts (transitively), other.
    bool interfaceAdopts(std::string_view interface, std::string_view other) const;
    // True when cls is ancestor or derives from it (by name).
    bool isSubclass(const ClassInfo& cls, std::string_view ancestor) const;
    bool isSubclass(std::string_view className, std::string_view ancestor) const;
    std::vector<ClassRef> classesConformingTo(std::string_view interface) const;

    // Makes an instance of the first class named className; empty when unknown
    // or when it has no factory.
    std::shared_ptr<Object> make(std::string_view className) const;
    // Makes an instance and casts it to T; empty when the class does not conform
    // to interface (when given) or the object is not a T.
    template <class T>
    std::shared_ptr<T> make(std::string_view className, std::string_view interface = {}) const {
        ClassRef cls = classNamed(className);
        if (!cls || (!interface.empty() && !conformsTo(*cls, interface))) return nullptr;
        return std::dynamic_pointer_cast<T>(cls->make());
    }

private:
    ClassRegistry() = default;
    ClassRef superclassOfLocked(const ClassInfo& cls) const;
    bool interfaceAdoptsLocked(std::string_view interface, std::string_view other, int depth) const;
    bool conformsLocked(const ClassInfo& cls, std::string_view interface) const;

    mutable std::mutex mutex_;  // guards classes_, interfaces_, serial_
    std::vector<ClassRef> classes_;
    std::vector<InterfaceInfo> interfaces_;
    std::uint64_t serial_ = 0;
};

// Registers at static-initialisation time: `static platform::ClassRegistration r{{...}};`
struct ClassRegistration {
    explicit ClassRegistration(ClassDescription d) { ClassRegistry::shared().registerClass(std::move(d)); }
};
struct InterfaceRegistration {
    explicit InterfaceRegistration(InterfaceInfo i) { ClassRegistry::shared().registerInterface(std::move(i)); }
};

}  // namespace platform

#define PLATFORM_REGISTRY_CONCAT_(a, b) a##b
#define PLATFORM_REGISTRY_CONCAT(a, b) PLATFORM_REGISTRY_CONCAT_(a, b)

// PLATFORM_REGISTER_CLASS(Class, "Superclass", "Interface1", ...): registers a
// default-constructible class derived from platform::Object. Use at namespace
// scope in one source file of the class.
#define PLATFORM_REGISTER_CLASS(Class, Superclass, ...)                                            \
    static const ::platform::ClassRegistration PLATFORM_REGISTRY_CONCAT(platformClass_, Class){ \
        ::platform::ClassDescription{#Class, Superclass, {__VA_ARGS__}, [] {                      \
            return std::static_pointer_cast<::platform::Object>(std::make_shared<Class>());      \
        }}}

// PLATFORM_REGISTER_INTERFACE(Name, {"Adopted", ...}, {"operation", ...})
#define PLATFORM_REGISTER_INTERFACE(Name, ...)                                                       \
    static const ::platform::InterfaceRegistration PLATFORM_REGISTRY_CONCAT(platformInterface_, Name){ \
        ::platform::InterfaceInfo{#Name, __VA_ARGS__}}
