// Directory table back end with enciphered names and documents.
#include "core/modelinfo/ADMInfoFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "DMInfoValueParsing.h"
#include "ModelInfoLog.h"
#include "core/modelinfo/ADMModelInfoHandlerFactory.h"
#include "core/modelinfo/ADMSecureData.h"

namespace fs = std::filesystem;

namespace {

// Serves documents from a directory whose file names and contents are both enciphered. A lookup
// key is lower-cased and each of its path components is enciphered and written as hex, which gives
// the relative path; the file found there is size-checked, read whole and deciphered. The
// component-to-name map is shared by all instances in the process, since a name depends on the
// component alone and not on the table. Instances come from create(), which first checks the
// directory.
std::mutex gNameCacheMutex;  // guards fileNameCache()
std::map<std::string, std::string>& fileNameCache() {
    // Allocated once and not deleted, so the map stays usable while other static objects are
    // destroyed at exit.
    static auto* cache = new std::map<std::string, std::string>();
    return *cache;
}

}  // namespace

ADMInfoFileManager::ADMInfoFileManager(std::string path) : path_(std::move(path)) {
    pathToFamily_ = path_ + "/KPW/" + realFileNameForFile("familyname").value_or("");
}

// Uses lstat() so that a link is seen as a link and followed by hand, one step only.
bool ADMInfoFileManager::isValidTableLocation(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return false;
        // A relative link target counts from the directory holding the link, not from the working
        // directory: /t/link pointing to "data" means /t/data.
        if (target.is_relative()) target = fs::path(path).parent_path() / target;
        // One level only: the target itself must be a directory, not another link.
        if (::lstat(target.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode);
}

std::shared_ptr<ADMInfoFileManager> ADMInfoFileManager::create(const std::string& path) {
    if (!isValidTableLocation(path)) return nullptr;
    return std::shared_ptr<ADMInfoFileManager>(new ADMInfoFileManager(path));
}

// Components are enciphered one by one so that the slashes survive as directory separators:
// "Model/X" becomes hex(model)/hex(x). If one component fails, the whole key fails.
std::optional<std::string> ADMInfoFileManager::realFileNameForFile(const std::string& key) {
    const std::string lower = dminfo::lowercase(key);
    std::string result;
    std::size_t start = 0;
    const ADMSecureData secure;
    for (;;) {
        const std::size_t slash = lower.find('/', start);
        const std::string component = lower.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string name;
        {
            // Held during enciphering as well, so a component is enciphered once even when threads
            // ask for it together. Failures are not stored.
            std::lock_guard<std::mutex> guard(gNameCacheMutex);
            auto it = fileNameCache().find(component);
            if (it != fileNameCache().end()) {
                name = it->second;
            } else if (auto enciphered =
                           secure.encryptData(platform::Data(component.begin(), component.end()), kDMCipherTripleDES)) {
                name = ADMSecureData::hexString(*enciphered, true);
                fileNameCache()[component] = name;
            }
        }
        // Never map a key to a shorter, different path.
        if (name.empty()) return std::nullopt;
        if (!result.empty()) result += "/";
        result += name;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return result;
}

std::optional<platform::Data> ADMInfoFileManager::loadDataForModel(const std::string& key) {
    auto relative = realFileNameForFile(key);
    if (!relative || relative->empty()) {
        modelinfo_log::error(fmt::format("ModelInfo: unknown real file name for file with name '{}'.", key));
        return std::nullopt;
    }
    const fs::path file = fs::path(path_) / *relative;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > kMaxDocumentSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    platform::Data bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken ends the read early and is rejected, not
    // returned with a zero-filled tail.
    if (!in) return std::nullopt;
    // A stored document must not be recognisable as XML or a property list before deciphering; one
    // that is gets a warning and is not returned.
    if (ADMModelInfoHandlerFactory::infoFormatForData(bytes) != kDMInfoFormatOther) {
        modelinfo_log::warning(fmt::format("ModelInfo: not encrypted contents of file '{}' in '{}' table", key, path_));
        return std::nullopt;
    }
    return ADMSecureData().decryptData(bytes, kDMCipherRC4);
}
