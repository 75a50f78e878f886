// Classes by name with the same-build rule, bundle loading, and interface reflection.
#include "core/foundation/ADMClassLoader.h"

#include <mutex>

#include "platform/foundation/Bundle.h"

#ifndef ORVANE_CORE_BUNDLE_VERSION
// Fallback for builds that define no version. classFromString() compares version strings for exact
// equality, so "1.0" would not match "1.0.0".
#define ORVANE_CORE_BUNDLE_VERSION "1.0.0"
#endif

namespace {

// The loader's class lock: cache and loads. Recursive, because a bundle's static
// initialisers may look classes up while their bundle loads.
std::recursive_mutex& loaderLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Hands out the map itself, so a caller must hold loaderLock() for as long as it uses the
// reference.
std::map<std::string, platform::ClassRef>& classCache() {
    static std::map<std::string, platform::ClassRef> cache;
    return cache;
}

std::string versionOf(const platform::ClassInfo& cls) {
    // Core is linked into the program, so the program's own classes are of Core's build.
    return cls.bundle ? cls.bundle->version() : ADMClassLoader::bundleVersion();
}

constexpr int kMaxInterfaceDepth = 64;  // registrations could form a cycle

// Appends depth first and back to front: the adopted interfaces from last to first, then the
// interface's own operations from last to first. An interface with operations a, b that adopts one
// with x, y gives y, x, b, a. An operation reached along two paths is listed twice.
void collectSelectors(const platform::InterfaceInfo& interface, std::vector<std::string>& out, int depth) {
    // Depths 0 to 64 are visited. A cycle is cut here without an error, after its names have been
    // appended repeatedly.
    if (depth > kMaxInterfaceDepth) return;
    auto& registry = platform::ClassRegistry::shared();
    for (auto it = interface.adopted.rbegin(); it != interface.adopted.rend(); ++it) {
        if (auto adopted = registry.interfaceNamed(*it)) collectSelectors(*adopted, out, depth + 1);
    }
    for (auto it = interface.requiredOperations.rbegin(); it != interface.requiredOperations.rend(); ++it) {
        out.push_back(*it);
    }
}

// Appends each adopted name in declared order, followed at once by what that one adopts: adopting
// P and Q, where P adopts R, gives P, R, Q. A name with no registered interface is still listed
// but leads no further.
void collectAdopted(const platform::InterfaceInfo& interface, std::vector<std::string>& out, int depth) {
    if (depth > kMaxInterfaceDepth) return;
    auto& registry = platform::ClassRegistry::shared();
    for (const auto& name : interface.adopted) {
        out.push_back(name);
        if (auto adopted = registry.interfaceNamed(name)) collectAdopted(*adopted, out, depth + 1);
    }
}

}  // namespace

const std::string& ADMClassLoader::bundleVersion() {
    static const std::string version = ORVANE_CORE_BUNDLE_VERSION;
    return version;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add entries.
std::map<std::string, platform::ClassRef> ADMClassLoader::cache() {
    std::lock_guard guard(loaderLock());
    return classCache();
}

// Answers from the cache, then from the first registered class of that name whose version equals
// Core's, and last from the registry's own choice for the name.
platform::ClassRef ADMClassLoader::classFromString(std::string_view name) {
    if (name.empty()) return nullptr;
    {
        std::lock_guard guard(loaderLock());
        auto& cache = classCache();
        if (auto it = cache.find(std::string(name)); it != cache.end()) return it->second;
    }
    auto& registry = platform::ClassRegistry::shared();
    for (const auto& cls : registry.classesNamed(name)) {
        if (versionOf(*cls) == bundleVersion()) {
            std::lock_guard guard(loaderLock());
            // Another thread may have cached the same answer meanwhile; the first stays.
            return classCache().emplace(std::string(name), cls).first->second;
        }
    }
    // This fallback is not cached, so a class of Core's version registered later can still be
    // found and take its place.
    return registry.classNamed(name);
}

// Holds the loader lock for the whole load, so cache lookups on other threads wait until it ends.
bool ADMClassLoader::loadBundle(const std::shared_ptr<platform::Bundle>& bundle, platform::Error* error) {
    if (!bundle) {
        platform::setError(error, platform::Error::withDescription(std::string(platform::kPlatformErrorDomain), 2,
                                                                   "No bundle to load"));
        return false;
    }
    std::lock_guard guard(loaderLock());
    return bundle->load(error);
}

platform::ClassRef DMClassFromString(std::string_view name) { return ADMClassLoader::classFromString(name); }

std::string DMGetObjCProtocolName(const platform::InterfaceInfo* interface) {
    return interface ? interface->name : std::string();
}

// Looks only at the interface's own required operations. One inherited from an adopted interface
// gives false here although DMGetObjCProtocolSelectors() lists it.
bool DMObjCProtocolHasSelector(const platform::InterfaceInfo* interface, std::string_view operation) {
    if (!interface) return false;
    for (const auto& op : interface->requiredOperations) {
        if (op == operation) return true;
    }
    return false;
}

// Equality goes by name alone, and two null pointers are not equal.
bool DMObjCProtocolsEqual(const platform::InterfaceInfo* a, const platform::InterfaceInfo* b) {
    return a && b && a->name == b->name;
}

std::vector<std::string> DMGetObjCProtocolSelectors(const platform::InterfaceInfo* interface) {
    std::vector<std::string> out;
    if (interface) collectSelectors(*interface, out, 0);
    return out;
}

std::optional<std::vector<std::string>> DMGetObjCAdoptedProtocols(const platform::InterfaceInfo* interface) {
    if (!interface || interface->adopted.empty()) return std::nullopt;
    std::vector<std::string> out;
    collectAdopted(*interface, out, 0);
    return out;
}
