// ADMClassLoader: classes by name, preferring the copy of Core's own build, and bundle loading.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Error.h"

namespace platform {
class Bundle;
}

// Contract:
// - classFromString walks every class registered under the name, in registration order, and
//   answers the first whose bundle's "CFBundleVersion" equals Core's version (classes of the
//   program itself are of Core's build); that answer is cached for the process. Without such
//   a class it answers the first class of that name, uncached, or none.
// - Bundle loads and cache access are serialised by the loader's lock. Any thread.
class ADMClassLoader {
public:
    static platform::ClassRef classFromString(std::string_view name);
    // Loads the bundle's code; false and the load error otherwise.
    static bool loadBundle(const std::shared_ptr<platform::Bundle>& bundle, platform::Error* error = nullptr);
    // A copy of the class cache ("DMCacheKey").
    static std::map<std::string, platform::ClassRef> cache();
    // Core's bundle version ("DMBundleVersionKey").
    static const std::string& bundleVersion();
};

// +[ADMClassLoader classFromString:].
platform::ClassRef DMClassFromString(std::string_view name);

// Reflection over registered interfaces (platform::ClassRegistry). "none" is a null pointer.
// The interface's name; "" for none.
std::string DMGetObjCProtocolName(const platform::InterfaceInfo* interface);
// True when interface declares operation as a required instance operation.
bool DMObjCProtocolHasSelector(const platform::InterfaceInfo* interface, std::string_view operation);
// Two interfaces are equal when both are given and have the same name.
bool DMObjCProtocolsEqual(const platform::InterfaceInfo* a, const platform::InterfaceInfo* b);
// Required instance operations: first, recursively, those of the adopted interfaces (last
// adopted first), then its own (last declared first).
std::vector<std::string> DMGetObjCProtocolSelectors(const platform::InterfaceInfo* interface);
// Adopted interface names in declaration order, each followed at once by the names its own
// adopted interfaces give (recursively, duplicates kept); none when it adopts none.
std::optional<std::vector<std::string>> DMGetObjCAdoptedProtocols(const platform::InterfaceInfo* interface);

DM_EXPORT_END
