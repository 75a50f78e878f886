// Plug-in bundle selection, implementor lookup with its process-wide cache, mock plug-ins.
#include "core/foundation/ADMPlugInManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "CoreWorkLog.h"
#include "core/foundation/ADMClassLoader.h"
#include "core/foundation/DMDictionaryExtension.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"

namespace {

// A function-local static is constructed on first use, so the lock is ready even if it is needed
// during another file's static initialisation.
std::mutex& pathLock() {
    static std::mutex lock;
    return lock;
}
std::string& builtInPathOverride() {  // guarded by pathLock()
    static std::string path;
    return path;
}

// 64-bit FNV-1a: a stable hash of the matching dictionary's canonical printed form.
unsigned long long stableHash(std::string_view text) {
    unsigned long long hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Owned by root or the user and writable by nobody else; symlinks are judged by their target
// only when they belong to the same trusted owners.
bool isTrustedPath(const std::string& path, bool mustBeDirectory) {
    struct stat st {};
    // lstat looks at a link itself, so its owner can be judged before stat below replaces st with
    // the target's data.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
        if (::stat(path.c_str(), &st) != 0) return false;
    }
    if (mustBeDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    // Mode 0755 passes; 0775 fails on the group write bit and 0757 on the one for others.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::shared_ptr<ADMPlugInManager> ADMPlugInManager::sharedManager() {
    return ADMBaseObject::createSharedInstance<ADMPlugInManager>();
}

// A non-empty override wins over the framework's own folder. The string is copied out under the
// lock, as another thread may replace it.
std::string ADMPlugInManager::builtInPlugInsPath() {
    {
        std::lock_guard guard(pathLock());
        if (!builtInPathOverride().empty()) return builtInPathOverride();
    }
    return platform::paths::bundles() + "/Core.framework/Contents/PlugIns";
}

// The folder is allowed for code loading before it is published, so no reader of the override sees
// it too early. An empty string brings back the default folder. Classes already cached are left as
// they are.
void ADMPlugInManager::setBuiltInPlugInsPath(const std::string& folder) {
    if (!folder.empty()) platform::Bundle::allowCodeFolder(folder);
    std::lock_guard guard(pathLock());
    builtInPathOverride() = folder;
}

// The environment variable counts only when it names an existing directory. The fallback is
// returned unchecked, so callers test that it exists.
std::string ADMPlugInManager::mockPlugInsPath() {
    if (const char* env = std::getenv(std::string(kDMMockPlugInsPathVariable).c_str()); env && *env) {
        std::error_code ec;
        if (std::filesystem::is_directory(env, ec)) return env;
    }
    return platform::paths::localCaches() + "/" + std::string(kDMDefaultMockPlugInsFolder);
}

// The presence of the key decides, whatever its value.
bool ADMPlugInManager::isMockPlugInRequested(const platform::Dictionary& matching) {
    return matching.contains(kDMMockScheme);
}

// The precision in the format is needed because a string_view need not end in a null byte.
// Interface "Foo" with hash 0x1a2b gives "Foo_1a2b". The whole matching dictionary goes into the
// hash, so different criteria are cached apart.
std::string ADMPlugInManager::regularCacheKey(std::string_view interface, const platform::Dictionary& matching) {
    const std::string printed = platform::Value(matching).description();
    return platform::formatC("%.*s_%llx", static_cast<int>(interface.size()), interface.data(), stableHash(printed));
}

// Scheme "mock" and interface "Foo" give "mock_Foo". The rest of the matching dictionary has no
// part in the key, so requests that differ elsewhere share one entry.
std::string ADMPlugInManager::mockCacheKey(std::string_view scheme, std::string_view interface) {
    return std::string(scheme) + "_" + std::string(interface);
}

// Null means not cached yet, as null classes are not stored. The two implementor lookups search
// cache_ directly because they already hold lock_.
platform::ClassRef ADMPlugInManager::cachedImplementor(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : it->second;
}

// Reads the class name from the map in the bundle's info dictionary. A missing map, a wrong type
// and an empty name all give nullopt, so the caller moves on to the next bundle.
std::optional<std::string> ADMPlugInManager::implementorNameForProtocolRegularPlugInInfo(
    std::string_view interface, const platform::Dictionary& info) const {
    const platform::Value* map = info.find(kDMPlugInProtocol2ImplementorMap);
    if (!map || !map->dictionary()) return std::nullopt;
    const platform::Value* name = map->dictionary()->find(interface);
    if (!name || !name->string() || name->string()->empty()) return std::nullopt;
    return *name->string();
}

std::optional<std::string> ADMPlugInManager::implementorNameForProtocolMockPlugInInfo(
    std::string_view interface, const platform::Dictionary& info) const {
    // The provider has an entry of its own in the info dictionary; other interfaces are looked up
    // in the factories.
    if (interface == kDMIOProviderInterface) {
        const platform::Value* name = info.find(kDMMockIOProvider);
        if (name && name->string() && !name->string()->empty()) return *name->string();
        return std::nullopt;
    }
    const platform::Value* factories = info.find(kDMMockFactories);
    if (!factories || !factories->dictionary()) return std::nullopt;
    // Factories are nested: a group maps to a dictionary of interface to class name. The first
    // group with a usable name wins, and malformed groups are passed over.
    for (const auto& [key, value] : *factories->dictionary()) {
        if (!value.dictionary()) continue;
        const platform::Value* name = value.dictionary()->find(interface);
        if (name && name->string() && !name->string()->empty()) return *name->string();
    }
    return std::nullopt;
}

// Opens the folder's bundles and keeps those that allow this system version and whose info
// dictionary contains the matching entries. Nothing is loaded here. A missing folder gives an
// empty list.
std::vector<ADMPlugInManager::BundleRef> ADMPlugInManager::pluginsFromBaseDir(const std::string& folder,
                                                                            const platform::Dictionary& matching) {
    std::vector<BundleRef> selected;
    std::error_code ec;
    if (folder.empty() || !std::filesystem::exists(folder, ec)) return selected;
    // Name order instead of the file system's: which of two matching bundles wins must not
    // depend on how the directory happens to be stored.
    std::vector<std::string> entries;
    // The error_code overloads do not throw on file system errors; one stops the walk, and the
    // entries read so far are still used.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path().string());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        auto bundle = platform::Bundle::open(path);
        if (!bundle || !allowedBySystemVersion(bundle->infoDictionary())) continue;
        if (com_qz_kpw_containsObjectsFromDictionary(bundle->infoDictionary(), matching)) selected.push_back(std::move(bundle));
    }
    return selected;
}

// Logs the refusal itself, so callers can just give up.
bool ADMPlugInManager::isSafeMockFolder(const std::string& folder) const {
    if (isTrustedPath(folder, true)) return true;
    CORE_WORK_LOG(kCoreWorkLogErrors,
                platform::formatC("Mock plug-ins folder %s is not owned by root or the user or is writable by "
                                  "others; its plug-ins are ignored",
                                  folder.c_str()));
    return false;
}

namespace {

// An interface class whose instances answer initWithServiceInfo: (mock factories make them so).
bool isInterfaceClassForServiceRecords(const platform::ClassInfo& cls) {
    auto& registry = platform::ClassRegistry::shared();
    return registry.conformsTo(cls, kDMInterfaceInterface) && registry.conformsTo(cls, kDMInterfaceInitializationInterface);
}

}  // namespace

// Takes null, so a failed class lookup can be passed straight in. A class qualifies either as a
// provider or as an interface class that can be initialised from a service record.
bool ADMPlugInManager::isAcceptedMockClass(const ClassRef& cls) const {
    if (!cls) return false;
    auto& registry = platform::ClassRegistry::shared();
    return registry.conformsTo(*cls, kDMIOProviderInterface) || isInterfaceClassForServiceRecords(*cls);
}

// The mock key in the matching dictionary selects one of two separate searches, which differ in
// folder, cache key and checks. A null dictionary or empty interface gives null.
platform::ClassRef ADMPlugInManager::implementorForProtocol(std::string_view interface,
                                                            const platform::Dictionary* matching) {
    if (interface.empty() || !matching) return nullptr;
    return isMockPlugInRequested(*matching) ? mockImplementor(interface, *matching)
                                            : regularImplementor(interface, *matching);
}

platform::ClassRef ADMPlugInManager::regularImplementor(std::string_view interface,
                                                        const platform::Dictionary& matching) {
    const std::string key = regularCacheKey(interface, matching);
    // Held through scan and load, so two threads asking for the same interface do not both search
    // and load.
    std::lock_guard guard(lock_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    for (const auto& bundle : pluginsFromBaseDir(builtInPlugInsPath(), matching)) {
        const auto name = implementorNameForProtocolRegularPlugInInfo(interface, bundle->infoDictionary());
        // The name is read from the info dictionary first, so a bundle that does not offer the
        // interface is not loaded.
        if (!name || !ADMClassLoader::loadBundle(bundle)) continue;
        // Looked up after loading, since the class may come from that bundle. If it is not found,
        // the next bundle gets a turn.
        if (auto cls = DMClassFromString(*name)) {
            cache_.emplace(key, cls);
            return cls;
        }
    }
    // Misses are not cached: a later call scans the folder again and can find a bundle added
    // since.
    return nullptr;
}

platform::ClassRef ADMPlugInManager::mockImplementor(std::string_view interface, const platform::Dictionary& matching) {
    const platform::Value* schemeValue = matching.find(kDMMockScheme);
    const std::string scheme = schemeValue ? schemeValue->stringOr() : std::string();
    const std::string key = mockCacheKey(scheme, interface);
    std::lock_guard guard(lock_);
    // A hit skips the folder entirely, so classes entered by registerMockImplementors are found
    // even when no mock folder exists.
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const std::string folder = mockPlugInsPath();
    std::error_code ec;
    // Must come before allowCodeFolder, so that a refused folder is not opened up for code
    // loading.
    if (!std::filesystem::exists(folder, ec) || !isSafeMockFolder(folder)) return nullptr;
    platform::Bundle::allowCodeFolder(folder);
    for (const auto& bundle : pluginsFromBaseDir(folder, matching)) {
        const auto name = implementorNameForProtocolMockPlugInInfo(interface, bundle->infoDictionary());
        // The folder's check says nothing about the files inside it, so the executable is checked
        // as well, before it is loaded.
        if (!name || !isTrustedPath(bundle->executablePath(), false)) continue;
        if (!ADMClassLoader::loadBundle(bundle)) continue;
        auto cls = DMClassFromString(*name);
        // The info dictionary only claims a class; whether it conforms can be asked once it is
        // loaded. A rejected class is not cached and the search continues.
        if (isAcceptedMockClass(cls)) {
            cache_.emplace(key, cls);
            return cls;
        }
    }
    return nullptr;
}

bool ADMPlugInManager::loadPlugInMatching(const platform::Dictionary& matching) {
    return loadPlugInFromBaseDir(isMockPlugInRequested(matching) ? mockPlugInsPath() : builtInPlugInsPath(),
                                 matching);
}

// Looks in the PlugIns folder of the class's own bundle. Without a class or bundle it falls back
// to the built-in folder, even for a mock request.
bool ADMPlugInManager::loadPlugInForClass(const ClassRef& cls, const platform::Dictionary& matching) {
    if (cls && cls->bundle) return loadPlugInFromBaseDir(cls->bundle->plugInsPath(), matching);
    return loadPlugInFromBaseDir(builtInPlugInsPath(), matching);
}

// Loads all suitable bundles instead of stopping at the first, and returns true if at least one
// loaded. One failure is logged and does not hold up the others. cache_ is not touched.
bool ADMPlugInManager::loadPlugInFromBaseDir(const std::string& folder, const platform::Dictionary& matching) {
    const bool mock = isMockPlugInRequested(matching);
    std::lock_guard guard(lock_);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::exists(folder, ec)) return false;
    if (mock) {
        if (!isSafeMockFolder(folder)) return false;
        platform::Bundle::allowCodeFolder(folder);
    }
    bool loaded = false;
    for (const auto& bundle : pluginsFromBaseDir(folder, matching)) {
        const auto& info = bundle->infoDictionary();
        // A mock bundle has to declare both a scheme and a provider to be loaded this way.
        if (mock && (!info.contains(kDMMockScheme) || !info.contains(kDMMockIOProvider))) continue;
        if (mock && !isTrustedPath(bundle->executablePath(), false)) {
            CORE_WORK_LOG(kCoreWorkLogErrors, platform::formatC("Could not load plugin: %s error: %s",
                                                              bundle->path().c_str(), "unsafe code file"));
            continue;
        }
        platform::Error error;
        if (ADMClassLoader::loadBundle(bundle, &error)) {
            loaded = true;
        } else {
            CORE_WORK_LOG(kCoreWorkLogErrors, platform::formatC("Could not load plugin: %s error: %s",
                                                              bundle->path().c_str(),
                                                              error.localizedDescription().c_str()));
        }
    }
    return loaded;
}

// Enters classes into the cache under mock keys, where mockImplementor finds them. The classes
// must already be resolvable, since no bundle is loaded here. Scheme and provider are required;
// with an unsuitable provider nothing is registered, the factories included.
void ADMPlugInManager::registerMockImplementors(const platform::Dictionary& info) {
    const platform::Value* schemeValue = info.find(kDMMockScheme);
    const platform::Value* providerValue = info.find(kDMMockIOProvider);
    if (!schemeValue || !providerValue || !schemeValue->string() || !providerValue->string()) return;
    const std::string& scheme = *schemeValue->string();
    auto& registry = platform::ClassRegistry::shared();
    auto provider = DMClassFromString(*providerValue->string());
    if (!provider || !registry.conformsTo(*provider, kDMIOProviderInterface)) return;

    std::lock_guard guard(lock_);
    // Assignment replaces an earlier entry for the same key, whereas the emplace in the lookups
    // would keep it.
    cache_[mockCacheKey(scheme, kDMIOProviderInterface)] = provider;
    const platform::Value* factories = info.find(kDMMockFactories);
    if (!factories || !factories->dictionary()) return;
    for (const auto& [group, map] : *factories->dictionary()) {
        if (!map.dictionary()) continue;
        for (const auto& [interface, className] : *map.dictionary()) {
            if (!className.string()) continue;
            auto cls = DMClassFromString(*className.string());
            // Factory classes that are missing or do not conform are skipped one by one, and the
            // rest are still registered.
            if (cls && isInterfaceClassForServiceRecords(*cls)) cache_[mockCacheKey(scheme, interface)] = cls;
        }
    }
}

void ADMPlugInManager::unregisterMockImplementorsForScheme(std::string_view scheme) {
    if (scheme.empty()) return;
    // The separator is part of the prefix: "mock" must not drop the entries of "mock2".
    const std::string prefix = lowerCased(scheme) + "_";
    std::lock_guard guard(lock_);
    // erase returns the following element, so the iterator is advanced by hand only when the entry
    // stays.
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}
