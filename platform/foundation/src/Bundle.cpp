// platform::Bundle: bundle folders, their information dictionary and dlopen of their code.
#include "platform/foundation/Bundle.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringTable.h"

namespace platform {
namespace {

constexpr std::size_t kMaxInfoPlist = 1u << 20;

// Resolves symbolic links, "." and "..", so two spellings of one place compare equal as text.
// Empty when realpath fails, for instance on a missing path.
std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return {};
    return buf;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A text comparison by whole components, so both paths must be canonical already. "/a/bc" is not
// below "/a/b", since "c" and not "/" follows the prefix, and a folder is not below itself. An
// empty folder, which canonical() gives on failure, contains nothing.
bool isBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// bundles maps a real path to its one object; keepAlive is changed under the same mutex. loadMutex
// is recursive because dlopen runs a library's static initialisers, and these may load another
// bundle on the same thread.
struct Registry {
    std::mutex mutex;  // guards bundles and allowedFolders
    std::map<std::string, std::weak_ptr<Bundle>> bundles;
    std::vector<std::shared_ptr<Bundle>> keepAlive;  // bundles live for the process
    std::vector<std::string> allowedFolders;
    std::recursive_mutex loadMutex;  // serialises dlopen, so registrations see one loading bundle
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: bundles outlive static destructors
    return *r;
}

// The bundle whose dlopen is running on this thread, null otherwise. registerClass() reads it
// through loadingBundle() to note which bundle a class came from.
thread_local std::shared_ptr<Bundle> tLoading;

Error bundleError(int code, std::string text) {
    return Error::withDescription(std::string(kPOSIXErrorDomain), code, std::move(text));
}

}  // namespace

Bundle::Bundle(std::string path, Dictionary info) : path_(std::move(path)), info_(std::move(info)) {}

Bundle::~Bundle() = default;  // code stays loaded: classes and their vtables may still be in use

// Gives one object per real folder, however the path is spelled. The table is searched twice:
// Info.plist is read without the mutex, so another thread may store the same bundle meanwhile. The
// object stored first wins and the later one is dropped.
std::shared_ptr<Bundle> Bundle::open(const std::string& path, Error* error) {
    const std::string real = canonical(path);
    if (real.empty() || !isDirectory(real)) {
        setError(error, bundleError(ENOENT, path + " is not a folder"));
        return nullptr;
    }
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.bundles.find(real); it != r.bundles.end())
            if (auto b = it->second.lock()) return b;
    }
    Error readError;
    auto info = PropertyList::readFile(real + "/Contents/Info.plist", &readError, kMaxInfoPlist);
    if (!info || !info->dictionary()) {
        Error e = bundleError(EINVAL, path + " is not a bundle: " +
                                          (info ? std::string("Info.plist is not a dictionary")
                                                : readError.localizedDescription()));
        // An Info.plist that was read but holds no dictionary leaves readError empty, so there is
        // no cause to attach.
        if (readError) e.setUnderlying(readError);
        setError(error, e);
        return nullptr;
    }
    std::shared_ptr<Bundle> b(new Bundle(real, *info->dictionary()));
    std::lock_guard lock(r.mutex);
    if (auto it = r.bundles.find(real); it != r.bundles.end())
        if (auto existing = it->second.lock()) return existing;
    r.bundles[real] = b;
    // The table holds only weak references; this strong one keeps the entry from expiring when
    // callers drop theirs.
    r.keepAlive.push_back(b);
    return b;
}

std::vector<std::shared_ptr<Bundle>> Bundle::bundlesInFolder(const std::string& folder) {
    std::vector<std::shared_ptr<Bundle>> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // No error is passed, so plain files and folders that are not bundles are skipped
        // silently. The result has readdir's order, which is not sorted.
        if (auto b = open(folder + "/" + name)) out.push_back(std::move(b));
    }
    ::closedir(dir);
    return out;
}

std::vector<std::string> Bundle::allowedCodeFolders() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.allowedFolders;
}

// The folder is resolved now, so it must exist already; otherwise the call changes nothing.
void Bundle::allowCodeFolder(const std::string& folder) {
    const std::string real = canonical(folder);
    if (real.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.allowedFolders.push_back(real);
}

// path must be canonical. The list is copied so that resolving and comparing happen without the
// mutex, and the standard bundles folder is resolved afresh on each call, so it counts even if it
// was created late.
bool Bundle::isInCodeFolder(const std::string& path) {
    Registry& r = registry();
    std::vector<std::string> folders;
    {
        std::lock_guard lock(r.mutex);
        folders = r.allowedFolders;
    }
    folders.push_back(canonical(paths::bundles()));
    for (const std::string& f : folders)
        if (isBelow(path, f)) return true;
    return false;
}

std::shared_ptr<Bundle> Bundle::loadingBundle() { return tLoading; }

// "/x/Foo.bundle" gives "Foo" and "/x/A.b.c" gives "A.b"; a name whose only dot comes first, such
// as ".foo", is kept whole.
std::string Bundle::name() const {
    std::string base = path_.substr(path_.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    const Value* v = info_.find(key);
    return v ? *v : Value();
}

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey(kCFBundleIdentifierKey).stringOr(); }
std::string Bundle::version() const { return objectForInfoDictionaryKey(kCFBundleVersionKey).stringOr(); }
std::string Bundle::resourcesPath() const { return path_ + "/Contents/Resources"; }
std::string Bundle::plugInsPath() const { return path_ + "/Contents/PlugIns"; }

std::string Bundle::executablePath() const {
    std::string exec = objectForInfoDictionaryKey(kCFBundleExecutableKey).stringOr();
    // A missing or rejected executable name falls back to the folder's, so "/x/Foo.bundle" gives
    // "/x/Foo.bundle/Contents/Linux/Foo.so".
    if (!paths::isPlainName(exec)) exec = name();
    return path_ + "/Contents/Linux/" + exec + ".so";
}

// The type comes without its dot: "icon" and "png" look for "icon.png" in the resources folder. A
// folder counts as a resource too; empty means a rejected name or nothing there.
std::string Bundle::resourcePath(std::string_view name, std::string_view type) const {
    if (!paths::isPlainName(name) || (!type.empty() && !paths::isPlainName(type))) return {};
    std::string file = resourcesPath() + "/" + std::string(name);
    if (!type.empty()) file += "." + std::string(type);
    return isFile(file) || isDirectory(file) ? file : std::string();
}

std::string Bundle::localizedString(std::string_view key, std::string_view table,
                                    const std::vector<std::string>& languages) const {
    return StringTable::load(resourcesPath(), table, languages).text(key);
}

bool Bundle::isLoaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

// loadMutex is held to the end, so a second caller waits and then finds the code loaded. mutex_ is
// taken only after dlopen, which lets initialisers in the library call isLoaded() on this bundle.
bool Bundle::load(Error* error) {
    Registry& r = registry();
    std::lock_guard loadLock(r.loadMutex);
    if (isLoaded()) return true;
    const std::string exec = canonical(executablePath());
    if (exec.empty() || !isFile(exec)) {
        setError(error, bundleError(ENOENT, "bundle " + path_ + " has no code at " + executablePath()));
        return false;
    }
    // exec has its links resolved, so a link inside the bundle is judged by the file it leads to.
    if (!isInCodeFolder(exec)) {
        setError(error, bundleError(EPERM, "code of " + path_ + " is outside the plug-in folders"));
        return false;
    }
    // Saved for nested loads: when an initialiser loads a second bundle, the first becomes the
    // loading bundle again afterwards.
    auto previous = tLoading;
    tLoading = shared_from_this();
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here and not at their first call. RTLD_LOCAL keeps
    // the symbols out of the global scope, so several bundles can export the same function name.
    void* handle = ::dlopen(exec.c_str(), RTLD_NOW | RTLD_LOCAL);
    tLoading = previous;
    if (!handle) {
        const char* why = ::dlerror();
        setError(error, bundleError(ENOEXEC, "cannot load " + exec + ": " + (why ? why : "unknown error")));
        return false;
    }
    std::lock_guard lock(mutex_);
    handle_ = handle;
    return true;
}

// Loads the code on first use; once load() succeeds, handle_ is set and nothing here clears it.
void* Bundle::functionPointerForName(const std::string& name, Error* error) {
    if (name.empty() || !load(error)) return nullptr;
    std::lock_guard lock(mutex_);
    ::dlerror();
    void* address = ::dlsym(handle_, name.c_str());
    if (!address) setError(error, bundleError(ENOENT, path_ + " does not export " + name));
    return address;
}

}  // namespace platform
