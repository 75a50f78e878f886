// ADMInfoFileManager: a table back end over a directory of enciphered documents.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>

#include "core/modelinfo/IDMInfoDataManager.h"

// Each lower-cased key component is a file-name component: the Triple-DES
// encryption of its UTF-8 bytes as upper-case hexadecimal. Files hold the
// document enciphered with RC4; a file that looks like a plain property list
// or XML is refused. A mapping whose encryption fails for any component fails
// as a whole. Thread-safe (the name cache has a lock of its own).
class ADMInfoFileManager final : public IDMInfoDataManager {
public:
    static constexpr std::size_t kMaxDocumentSize = 16u << 20;  // bytes

    // Empty unless path names a directory (or a symbolic link to one).
    [[nodiscard]] static std::shared_ptr<ADMInfoFileManager> create(const std::string& path);
    static bool isValidTableLocation(const std::string& path);
    // The relative file path of a key, or nothing.
    static std::optional<std::string> realFileNameForFile(const std::string& key);

    std::optional<platform::Data> loadDataForModel(const std::string& key) override;
    std::optional<std::vector<std::string>> supportedNames() override { return std::nullopt; }
    std::optional<std::vector<std::string>> supportedFamilies() override { return std::nullopt; }
    const std::string& path() const override { return path_; }
    const std::string& pathToFamily() const { return pathToFamily_; }

private:
    explicit ADMInfoFileManager(std::string path);

    std::string path_;
    std::string pathToFamily_;  // formed but not read: directory tables list no families
};

DM_EXPORT_END
