// ADMPlugInManager: finds the plug-in bundles that match a caller's matching dictionary and
// the classes they name as implementors of an interface, and caches the answers.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ADMBaseObject.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
class Bundle;
}

// Information-dictionary keys of a plug-in bundle.
inline constexpr std::string_view kDMPlugInProtocol2ImplementorMap = "DMPlugInProtocol2ImplementorMap";  // interface -> class name
inline constexpr std::string_view kDMServiceConnectionType = "DMServiceConnectionType";  // type or list of types served
inline constexpr std::string_view kDMPlugInClasses = "DMPlugInClasses";                  // class name or names provided
inline constexpr std::string_view kDMMockScheme = "DMMockScheme";                        // mock bundles: URI scheme served
inline constexpr std::string_view kDMMockIOProvider = "DMMockIOProvider";                // mock bundles: ADMIOProvider class
inline constexpr std::string_view kDMMockFactories = "DMMockFactories";  // mock bundles: {any: {interface: class}}
inline constexpr std::string_view kDMPlugInProtocolName = "DMPlugInProtocolName";          // not read
inline constexpr std::string_view kDMSystemVersionBelow = "DMSystemVersionBelow";          // not read
inline constexpr std::string_view kDMSystemVersionEqualOrAbove = "DMSystemVersionEqualOrAbove";  // not read

// Environment variable naming the mock plug-ins folder.
inline constexpr std::string_view kDMMockPlugInsPathVariable = "KPW_MOCK_PLUGINS_PATH";
// The default mock plug-ins folder inside the local caches folder.
inline constexpr std::string_view kDMDefaultMockPlugInsFolder = "KPW/MockPlugIns";
// Interfaces the mock lookups accept classes of.
inline constexpr std::string_view kDMIOProviderInterface = "ADMIOProvider";
inline constexpr std::string_view kDMInterfaceInterface = "ADMInterface";
// Classes whose instances are made for a service record (initWithServiceInfo:).
inline constexpr std::string_view kDMInterfaceInitializationInterface = "ADMInterfaceInitialization";

// Contract:
// - Regular mode scans Core's built-in plug-ins folder, mock mode (the matching dictionary
//   has "DMMockScheme") the mock folder; neither ever looks at the other folder.
// - A folder's bundles are visited in name order (stable), so the first matching bundle by
//   name wins. Successful lookups are cached for the life of the process; failed ones are
//   not, so the next call scans again.
// - Mock code is loaded only from a folder owned by root or the user and writable by no one
//   else (the bundle's code file likewise); other folders are ignored with a log line.
// - Every lookup, registration and load is serialised by the manager's lock, held while it
//   scans and loads, so concurrent first lookups of one key scan once. Any thread.
class ADMPlugInManager : public ADMBaseObject {
public:
    using ClassRef = platform::ClassRef;
    using BundleRef = std::shared_ptr<platform::Bundle>;

    static std::shared_ptr<ADMPlugInManager> sharedManager();

    // The class implementing interface for the bundles that match matching; empty when
    // interface is empty, matching is null, or no matching bundle yields a class.
    ClassRef implementorForProtocol(std::string_view interface, const platform::Dictionary* matching);
    ClassRef implementorForProtocol(std::string_view interface, const platform::Dictionary& matching) {
        return implementorForProtocol(interface, &matching);
    }

    // Loads every matching bundle of the mock folder (mock mode) or of Core's plug-ins
    // folder; true when at least one loaded.
    bool loadPlugInMatching(const platform::Dictionary& matching);
    // The same over the plug-ins folder of the bundle of cls (Core's for a class of the
    // program or for none).
    bool loadPlugInForClass(const ClassRef& cls, const platform::Dictionary& matching);
    // Loads the matching bundles of folder; in mock mode only bundles that name a scheme and
    // an IO provider, and only from a safe folder. Failures are logged; true when one loaded.
    bool loadPlugInFromBaseDir(const std::string& folder, const platform::Dictionary& matching);
    // The matching bundles of folder in visiting order; empty when there are none.
    std::vector<BundleRef> pluginsFromBaseDir(const std::string& folder, const platform::Dictionary& matching);

    // Caches the IO provider and factories of a mock information dictionary under its scheme.
    // Nothing is registered when the IO-provider class is unknown or not an ADMIOProvider.
    void registerMockImplementors(const platform::Dictionary& info);
    // Removes the cache entries of scheme (lower-cased); nothing for an empty scheme.
    void unregisterMockImplementorsForScheme(std::string_view scheme);

    std::optional<std::string> implementorNameForProtocolRegularPlugInInfo(std::string_view interface,
                                                                          const platform::Dictionary& info) const;
    std::optional<std::string> implementorNameForProtocolMockPlugInInfo(std::string_view interface,
                                                                       const platform::Dictionary& info) const;
    static bool isMockPlugInRequested(const platform::Dictionary& matching);
    // $KPW_MOCK_PLUGINS_PATH when it names a directory, else <local caches>/KPW/MockPlugIns.
    // Computed anew on every call.
    static std::string mockPlugInsPath();
    static bool allowedBySystemVersion(const platform::Dictionary&) { return true; }

    // Core's built-in plug-ins folder: <bundles>/Core.framework/Contents/PlugIns of the
    // installation, unless a test or development build set another one.
    static std::string builtInPlugInsPath();
    // Tests and development builds: use folder as Core's plug-ins folder (and allow its code).
    static void setBuiltInPlugInsPath(const std::string& folder);

    // The cached class under key, for diagnostics and tests.
    ClassRef cachedImplementor(const std::string& key) const;
    // The keys of the implementor cache.
    static std::string regularCacheKey(std::string_view interface, const platform::Dictionary& matching);
    static std::string mockCacheKey(std::string_view scheme, std::string_view interface);

private:
    ClassRef regularImplementor(std::string_view interface, const platform::Dictionary& matching);
    ClassRef mockImplementor(std::string_view interface, const platform::Dictionary& matching);
    bool isAcceptedMockClass(const ClassRef& cls) const;
    // Checks folder (and code files) before mock code is loaded from it; logs a refusal.
    bool isSafeMockFolder(const std::string& folder) const;

    mutable std::recursive_mutex lock_;  // guards cache_ and serialises scans and loads
    std::map<std::string, ClassRef, std::less<>> cache_;  // the implementor cache
};

DM_EXPORT_END
