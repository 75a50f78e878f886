// platform::ClassRegistry: the process's classes and interfaces.
#include "platform/foundation/ClassRegistry.h"

#include "platform/foundation/Bundle.h"

namespace platform {
namespace {
constexpr int kMaxDepth = 64;  // guards against cyclic adoption or inheritance in registered data
}

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry* r = new ClassRegistry;  // lives through static destructors of plug-ins
    return *r;
}

// A class registered while dlopen runs on this thread gets the bundle being loaded; one registered
// at other times gets null. Equal names are all kept, and serial rises in the order of classes_.
ClassRef ClassRegistry::registerClass(ClassDescription d) {
    auto info = std::make_shared<ClassInfo>();
    info->name = std::move(d.name);
    info->superclass = std::move(d.superclass);
    info->interfaces = std::move(d.interfaces);
    info->factory = std::move(d.factory);
    info->bundle = Bundle::loadingBundle();
    std::lock_guard lock(mutex_);
    info->serial = ++serial_;
    classes_.push_back(info);
    return info;
}

void ClassRegistry::registerInterface(InterfaceInfo i) {
    std::lock_guard lock(mutex_);
    // The first registration of a name wins, so names in interfaces_ stay unique.
    for (const auto& existing : interfaces_)
        if (existing.name == i.name) return;
    interfaces_.push_back(std::move(i));
}

// Returns a copy, so callers can go through it without the lock while other threads register
// classes.
std::vector<ClassRef> ClassRegistry::classes() const {
    std::lock_guard lock(mutex_);
    return classes_;
}

std::vector<ClassRef> ClassRegistry::classesNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<ClassRef> out;
    for (const auto& c : classes_)
        if (c->name == name) out.push_back(c);
    return out;
}

// With several classes of one name, the earliest registered is returned.
ClassRef ClassRegistry::classNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : classes_)
        if (c->name == name) return c;
    return nullptr;
}

std::optional<InterfaceInfo> ClassRegistry::interfaceNamed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& i : interfaces_)
        if (i.name == name) return i;
    return std::nullopt;
}

std::vector<InterfaceInfo> ClassRegistry::interfaces() const {
    std::lock_guard lock(mutex_);
    return interfaces_;
}

// Superclasses are kept by name and looked up on each query, so a superclass may be registered
// after its subclass. If two bundles both register "Base", a subclass gets the one from its own
// bundle; failing that, the first registered. Null for a root class or an unknown name. The caller
// holds mutex_.
ClassRef ClassRegistry::superclassOfLocked(const ClassInfo& cls) const {
    if (cls.superclass.empty()) return nullptr;
    ClassRef any;
    for (const auto& c : classes_) {
        if (c->name != cls.superclass) continue;
        if (c->bundle == cls.bundle) return c;
        if (!any) any = c;
    }
    return any;
}

// Depth-first search through adopted interfaces. If A adopts B and B adopts C, A reaches C at
// depth 2. Equal names match at once, even when not registered. A cycle ends at the depth limit
// with false.
bool ClassRegistry::interfaceAdoptsLocked(std::string_view interface, std::string_view other, int depth) const {
    if (interface == other) return true;
    if (depth > kMaxDepth) return false;
    for (const auto& i : interfaces_) {
        if (i.name != interface) continue;
        for (const auto& a : i.adopted)
            if (interfaceAdoptsLocked(a, other, depth + 1)) return true;
        return false;
    }
    return false;
}

// Tests each class from cls upwards, with everything its interfaces adopt, so conformance is
// inherited. The caller holds mutex_.
bool ClassRegistry::conformsLocked(const ClassInfo& cls, std::string_view interface) const {
    const ClassInfo* c = &cls;
    ClassRef hold;
    for (int depth = 0; c && depth <= kMaxDepth; ++depth) {
        for (const auto& i : c->interfaces)
            if (interfaceAdoptsLocked(i, interface, 0)) return true;
        // hold owns the class c points to; the next superclass is looked up before the old
        // reference is replaced.
        hold = superclassOfLocked(*c);
        c = hold.get();
    }
    return false;
}

bool ClassRegistry::interfaceAdopts(std::string_view interface, std::string_view other) const {
    std::lock_guard lock(mutex_);
    return interfaceAdoptsLocked(interface, other, 0);
}

bool ClassRegistry::conformsTo(const ClassInfo& cls, std::string_view interface) const {
    std::lock_guard lock(mutex_);
    return conformsLocked(cls, interface);
}

// classNamed() releases the lock before the overload takes it again, and the ClassRef keeps the
// class alive in between. An unknown name conforms to nothing.
bool ClassRegistry::conformsTo(std::string_view className, std::string_view interface) const {
    ClassRef c = classNamed(className);
    return c && conformsTo(*c, interface);
}

// A class counts as a subclass of itself, because the name is compared before the first step up.
bool ClassRegistry::isSubclass(const ClassInfo& cls, std::string_view ancestor) const {
    std::lock_guard lock(mutex_);
    const ClassInfo* c = &cls;
    ClassRef hold;
    for (int depth = 0; c && depth <= kMaxDepth; ++depth) {
        if (c->name == ancestor) return true;
        hold = superclassOfLocked(*c);
        c = hold.get();
    }
    return false;
}

bool ClassRegistry::isSubclass(std::string_view className, std::string_view ancestor) const {
    ClassRef c = classNamed(className);
    return c && isSubclass(*c, ancestor);
}

// Uses the Locked helper under a single lock, so the whole result, in registration order, reflects
// one state of the registry.
std::vector<ClassRef> ClassRegistry::classesConformingTo(std::string_view interface) const {
    std::lock_guard lock(mutex_);
    std::vector<ClassRef> out;
    for (const auto& c : classes_)
        if (conformsLocked(*c, interface)) out.push_back(c);
    return out;
}

// The object is made after the lock is released, so code run by make() can query or extend the
// registry.
std::shared_ptr<Object> ClassRegistry::make(std::string_view className) const {
    ClassRef c = classNamed(className);
    return c ? c->make() : nullptr;
}

}  // namespace platform
