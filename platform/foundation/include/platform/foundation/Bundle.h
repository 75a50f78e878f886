// platform::Bundle: a folder <Name>.<ext>/Contents/ with Info.plist, Resources/, PlugIns/
// and the code Linux/<Name>.so.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

inline constexpr std::string_view kCFBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kCFBundleVersionKey = "CFBundleVersion";
inline constexpr std::string_view kCFBundleExecutableKey = "CFBundleExecutable";

// Contract:
// - open() returns one shared object per bundle folder (by canonical path) for the
//   life of the process; the information dictionary is read once, when opened.
// - load() dlopens the code with RTLD_NOW | RTLD_LOCAL, once; a loaded bundle stays
//   loaded. Code is loaded only from inside paths::bundles() or a folder named with
//   allowCodeFolder(); anything else fails with EPERM. Loads are serialised
//   process-wide; classes registered by the code's static initialisers are
//   attributed to the bundle being loaded (see ClassRegistry).
// - The code's name is "CFBundleExecutable" when that is a plain name, else the
//   folder name without its extension.
// - Plug-in code must not link platform_foundation itself: it uses the host's
//   copy, so hosts that load bundles export their symbols (ENABLE_EXPORTS).
// - All functions are thread-safe.
class Bundle : public std::enable_shared_from_this<Bundle> {
public:
    // The bundle at path, or empty when path is not a bundle folder with a
    // readable Info.plist dictionary.
    [[nodiscard]] static std::shared_ptr<Bundle> open(const std::string& path, Error* error = nullptr);
    // The bundles directly inside folder, in the order the file system lists them.
    static std::vector<std::shared_ptr<Bundle>> bundlesInFolder(const std::string& folder);
    // The folders named with allowCodeFolder() (canonical), in the order they were named.
    static std::vector<std::string> allowedCodeFolders();

    // Lets code load from bundles below folder (tests and development builds).
    static void allowCodeFolder(const std::string& folder);

    // True when path (canonical) lies below paths::bundles() or a folder named with
    // allowCodeFolder(): the only places code is loaded from.
    static bool isInCodeFolder(const std::string& path);

    // The bundle whose code is being loaded on this thread, or empty.
    static std::shared_ptr<Bundle> loadingBundle();

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& path() const { return path_; }          // canonical bundle folder
    std::string name() const;                                  // folder name without extension
    const Dictionary& infoDictionary() const { return info_; }
    Value objectForInfoDictionaryKey(std::string_view key) const;
    std::string bundleIdentifier() const;                      // "CFBundleIdentifier" or ""
    std::string version() const;                               // "CFBundleVersion" or ""

    std::string resourcesPath() const;   // Contents/Resources
    std::string plugInsPath() const;     // Contents/PlugIns
    std::string executablePath() const;  // Contents/Linux/<Name>.so
    // Resources/<name>.<type> (or <name> when type is empty) when it exists, else "".
    // name and type must be plain names.
    std::string resourcePath(std::string_view name, std::string_view type) const;

    // A text of Resources/<lang>.lproj/<table>.strings (see StringTable); the key when missing.
    std::string localizedString(std::string_view key, std::string_view table,
                                const std::vector<std::string>& languages = {}) const;

    bool load(Error* error = nullptr);
    bool isLoaded() const;
    // The address of an exported symbol of the code, loading it when needed; null
    // when the code cannot be loaded or does not export name.
    void* functionPointerForName(const std::string& name, Error* error = nullptr);

    ~Bundle();

private:
    Bundle(std::string path, Dictionary info);

    std::string path_;
    Dictionary info_;
    mutable std::mutex mutex_;  // guards handle_
    void* handle_ = nullptr;
};

}  // namespace platform
