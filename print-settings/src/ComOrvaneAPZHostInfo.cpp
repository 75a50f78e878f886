// Host information: the settings plug-in search and the checks on code folders.
#include "print-settings/ComOrvaneAPZHostInfo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "print-settings/ComOrvaneAPZPPDReader.h"

namespace {

// Finds the settings plug-in that belongs to a printer and opens it as a bundle. The search in
// plugInBundle reads PPD attributes through PPDAttributeForName, turns them into paths and lets
// usableFolder accept or refuse them before a bundle is opened. The extension path is shared
// through cachedData_: the search both reads it as a starting point and records it on a match. The
// two host info classes at the end supply the printer and the PPD, one from a print dialog host
// and one from a printer it retains.
constexpr std::string_view kDriverBundlePathKey = "DriverBundlePath";
constexpr std::string_view kPDEPathKey = "PDEPath";
constexpr std::string_view kPlugInIdentifierPrefix = "com.orvane.presetta.plugin";

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    // realpath fails for a path that does not exist, and the empty string returned then is what
    // callers treat as a refusal.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Drops the last n components ("/a/b/c/d", 3 -> "/a").
std::string withoutLastComponents(std::string path, int n) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Stops with an empty result rather than reaching the root: "/a/b" with n = 2 becomes "/a",
    // then the slash at index 0 ends the loop. Callers can therefore test for empty alone.
    for (int i = 0; i < n; ++i) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        path.erase(slash);
    }
    return path;
}

// Every folder from the root down to path (canonical) is owned by root or us and
// writable by nobody else, except a root-owned sticky folder (others cannot replace
// what we own there).
bool safeComponents(const std::string& real) {
    if (real.empty() || real.front() != '/') return false;
    const uid_t me = ::geteuid();
    // Judges one entry with lstat, so a link would be judged itself and not its target.
    auto safe = [me](const std::string& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return false;
        const bool stickyRootFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
        if (st.st_uid != 0 && st.st_uid != me) return false;
        // A root-owned folder with mode 1777 passes through the sticky exception, while one with
        // mode 0775 is refused although root owns it.
        return !(st.st_mode & (S_IWGRP | S_IWOTH)) || stickyRootFolder;
    };
    // The loop below starts looking at index 1 and so would skip the root for any longer path.
    if (!safe("/")) return false;
    // For "/a/b" the first slash found is at index 2, so "/a" is checked; the next search finds
    // none, so the whole path is checked and the walk ends.
    for (std::size_t pos = real.find('/', 1);; pos = real.find('/', pos + 1)) {
        if (!safe(pos == std::string::npos ? real : real.substr(0, pos))) return false;
        if (pos == std::string::npos) return true;
    }
}

}  // namespace

// stat follows links, so a link to a folder counts as a folder.
bool ComOrvaneAPZHostInfo::directoryExistsAtPath(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows one link, in the last component. A path that is no link, or that cannot be read, comes
// back unchanged.
std::string ComOrvaneAPZHostInfo::resolvedPathForPath(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // Some file systems report size 0 for a link, hence the PATH_MAX fallback. readlink adds no
    // terminator, so the string below is built from the returned length.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return path;
    std::string target(buf.data(), static_cast<std::size_t>(n));
    // A relative target is relative to the folder holding the link: "/a/b/link" pointing to "../c"
    // gives "/a/b/../c", with the dots left in place.
    if (target.front() != '/') {
        const std::size_t slash = path.rfind('/');
        target = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + target;
    }
    return target;
}

bool ComOrvaneAPZHostInfo::isTrustedCodeFolder(const std::string& path) {
    const std::string real = canonical(path);
    if (real.empty() || !platform::Bundle::isInCodeFolder(real) || !safeComponents(real)) return false;
    // The folder holding a link counts too: whoever may write there may re-point it.
    const std::size_t slash = path.rfind('/');
    // With the slash at index 0 the parent is the root, which safeComponents has already checked
    // for the real path.
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = canonical(path.substr(0, slash));
        if (parent.empty() || !safeComponents(parent)) return false;
    }
    return true;
}

// Refuses every folder when the printer is remote, so plugInBundle finds nothing for such a
// printer.
bool ComOrvaneAPZHostInfo::usableFolder(const std::string& path, bool remote) const {
    return !remote && directoryExistsAtPath(path) && isTrustedCodeFolder(path);
}

std::string ComOrvaneAPZHostInfo::cachedPDEPath() const {
    const platform::Value* v = cachedData_.find(kPDEPathKey);
    return v ? v->stringOr() : std::string();
}

// An empty path removes the entry instead of storing an empty string.
void ComOrvaneAPZHostInfo::setCachedPDEPath(const std::string& path) {
    if (path.empty())
        cachedData_.erase(kPDEPathKey);
    else
        cachedData_.set(std::string(kPDEPathKey), path);
}

// An open PPD file takes precedence; the reader for the printer is asked when there is none.
// Without a printer the result is a null value.
platform::Value ComOrvaneAPZHostInfo::PPDAttributeForName(std::string_view keyword) {
    if (ppd_file_s* ppd = PPDFile()) return ComOrvaneAPZPPDReader::attributeInPPD(ppd, keyword, true);
    PMPrinter p = printer();
    if (!p) return {};
    auto reader = ComOrvaneAPZPPDReader::PPDReaderForPrinter(p);
    return reader ? reader->attributeForName(keyword) : platform::Value();
}

std::string ComOrvaneAPZHostInfo::PPDString(std::string_view keyword) {
    return PPDAttributeForName(keyword).stringOr();
}

std::string ComOrvaneAPZHostInfo::printerModelName() { return PPDString("ModelName"); }
std::string ComOrvaneAPZHostInfo::driverVersion() { return PPDString("FileVersion"); }

// Falls back on the extension path when the PPD names no bundle:
// "/P/X.bundle/Contents/PlugIns/E.plugin" less three components is "/P/X.bundle". An empty result
// is not cached, so the next call tries again.
std::string ComOrvaneAPZHostInfo::driverBundlePath() {
    if (const platform::Value* v = cachedData_.find(kDriverBundlePathKey)) return v->stringOr();
    std::string path = PPDString("OVNDriverLocalizationBundlePath");
    if (path.empty()) {
        const std::string pde = PDEPath();
        if (!pde.empty()) path = withoutLastComponents(pde, 3);
    }
    if (!path.empty()) cachedData_.set(std::string(kDriverBundlePathKey), path);
    return path;
}

// Tries paths named directly by the PPD, then the driver bundle, then the extensions, and keeps
// the first match. A failed search leaves interactionBundle_ empty and is repeated on the next
// call.
std::shared_ptr<platform::Bundle> ComOrvaneAPZHostInfo::plugInBundle() {
    if (interactionBundle_) return interactionBundle_;
    const bool remote = PMPrinterIsRemote(printer());
    const platform::Value extensions = PPDAttributeForName("APDialogExtension");
    const std::string singleExtension = extensions.stringOr();
    std::string found;

    for (std::string_view key : {"OVNPresettaPlugInPath", "QzSettingsBundlePath"}) {
        const std::string path = PPDString(key);
        if (usableFolder(path, remote)) {
            found = path;
            break;
        }
    }
    if (found.empty()) {
        std::string driver = PPDString("OVNDriverLocalizationBundlePath");
        if (driver.empty() && !singleExtension.empty()) driver = withoutLastComponents(singleExtension, 3);
        if (!driver.empty() && usableFolder(driver + "/Contents/PlugIns/Presetta.plugin", remote))
            found = driver + "/Contents/PlugIns/Presetta.plugin";
    }
    // A direct match bypasses the extension search below, so the extension path is recorded here,
    // unless one is already known.
    if (!found.empty() && cachedPDEPath().empty()) {
        std::string pde = PPDString("OVNPDELocalizationBundlePath");
        if (pde.empty()) pde = singleExtension;
        setCachedPDEPath(pde);
    }
    if (found.empty()) {
        std::vector<std::string> candidates;
        // A known extension path is the sole candidate; the array form of the attribute is used
        // when there is neither a known path nor a single one.
        if (!cachedPDEPath().empty())
            candidates.push_back(cachedPDEPath());
        else if (!singleExtension.empty())
            candidates.push_back(singleExtension);
        else if (const platform::Array* all = extensions.array())
            for (const platform::Value& v : *all)
                if (v.string()) candidates.push_back(*v.string());
        for (const std::string& candidate : candidates) {
            const std::string plugIns = candidate + "/Contents/PlugIns";
            if (DIR* dir = ::opendir(plugIns.c_str())) {
                while (dirent* e = ::readdir(dir)) {
                    const std::string name = e->d_name;
                    if (name == "." || name == "..") continue;
                    const std::string path = plugIns + "/" + name;
                    if (!usableFolder(path, remote)) continue;
                    auto b = platform::Bundle::open(path);
                    // Folder entries are matched by identifier prefix, so their file names do not
                    // matter. The break leaves only the reading loop, and the folder is still
                    // closed.
                    if (b && b->bundleIdentifier().starts_with(kPlugInIdentifierPrefix)) {
                        found = path;
                        break;
                    }
                }
                ::closedir(dir);
            }
            // Fixed names are a fallback for when the scan matched nothing; their identifier is
            // not compared.
            for (const std::string& path : {plugIns + "/Presetta.plugin", plugIns + "/QzPrintSettings.bundle",
                                            candidate + "/Contents/Resources/QzPrintSettings.bundle"}) {
                if (!found.empty()) break;
                if (usableFolder(path, remote)) found = path;
            }
            if (!found.empty()) {
                // Every kind of match records its extension: objects for applications need one.
                setCachedPDEPath(candidate);
                break;
            }
        }
    }
    if (found.empty()) return nullptr;
    const std::string resolved = resolvedPathForPath(found);
    // The link target is another path with another parent folder, so it goes through the same
    // checks before being opened.
    if (!usableFolder(resolved, remote)) return nullptr;
    auto bundle = platform::Bundle::open(resolved);
    // The code file counts too: a writable one could be swapped under the trusted folder.
    if (bundle) {
        struct stat st {};
        const std::string code = bundle->executablePath();
        // A code file that is a dangling link has an empty canonical path, which safeComponents
        // refuses.
        if (::lstat(code.c_str(), &st) == 0 && !safeComponents(canonical(code))) return nullptr;
    }
    interactionBundle_ = bundle;
    return interactionBundle_;
}

std::shared_ptr<ComOrvaneAPZPDEHostInfo> ComOrvaneAPZPDEHostInfo::hostInfoWithHostInfo(
    ComOrvaneAPZPrintDialogHost* host, const std::string& PDEPath) {
    // The getters below use host_ without a null check and rely on this test.
    if (!host || PDEPath.empty()) return nullptr;
    return std::shared_ptr<ComOrvaneAPZPDEHostInfo>(new ComOrvaneAPZPDEHostInfo(host, PDEPath));
}

ComOrvaneAPZPDEHostInfo::ComOrvaneAPZPDEHostInfo(ComOrvaneAPZPrintDialogHost* host, const std::string& path)
    : host_(host) {
    // Filling the cache first makes this extension the one candidate of the plug-in search.
    cachedData_.set(std::string(kPDEPathKey), path);
}

PMPrinter ComOrvaneAPZPDEHostInfo::printer() const { return host_->PMPrinter(); }
PMPrintSession ComOrvaneAPZPDEHostInfo::printSession() const { return host_->printSession(); }
PMPrintSettings ComOrvaneAPZPDEHostInfo::printSettings() const { return host_->printSettings(); }
PMPageFormat ComOrvaneAPZPDEHostInfo::pageFormat() const { return host_->pageFormat(); }
ppd_file_s* ComOrvaneAPZPDEHostInfo::PPDFile() const { return host_->ppdFile(); }
std::string ComOrvaneAPZPDEHostInfo::PDEPath() { return cachedPDEPath(); }

std::shared_ptr<ComOrvaneAPZCalveraHostInfo> ComOrvaneAPZCalveraHostInfo::hostInfoWithPrinter(PMPrinter printer) {
    // The reference taken here is the one the destructor releases.
    if (!printer || !PMRetain(printer)) return nullptr;
    return std::shared_ptr<ComOrvaneAPZCalveraHostInfo>(new ComOrvaneAPZCalveraHostInfo(printer));
}

ComOrvaneAPZCalveraHostInfo::~ComOrvaneAPZCalveraHostInfo() { PMRelease(printer_); }

std::string ComOrvaneAPZCalveraHostInfo::PDEPath() {
    // The search has to run first, because it is what records the extension path.
    if (!plugInBundle()) return {};
    return cachedPDEPath();
}
