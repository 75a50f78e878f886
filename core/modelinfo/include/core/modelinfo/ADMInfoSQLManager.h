// ADMInfoSQLManager: a table back end over a model database (<path>.dmi).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>

#include "core/modelinfo/IDMInfoDataManager.h"

class ADMSQLObjectContext;

// Contract:
// - The store is opened read-only through the compressed file system on first
//   use and kept; a failed open is retried on the next call.
// - Key to row: the lower-cased key split at "/"; one component names a row of
//   `main`, several name the row (last component) of the table named by the
//   first. Tables not in the store answer nothing; names are quoted.
// - Every statement runs under the object context's lock (BEGIN ... COMMIT).
// - Thread-safe; lock order: back end, then object context.
class ADMInfoSQLManager final : public IDMInfoDataManager {
public:
    // Empty unless <path>.dmi exists, is not a directory and is readable.
    [[nodiscard]] static std::shared_ptr<ADMInfoSQLManager> create(const std::string& path);
    // The core table: core.dmi in Core's resource folder.
    [[nodiscard]] static std::shared_ptr<ADMInfoSQLManager> coreInfoDataManager();
    // <data>/core/Resources: Core's resource folder (platform::paths::data()).
    static std::string coreResourceFolder();
    static bool isValidDatabaseLocation(const std::string& file);
    // Registers the compressed file system once per process.
    static void initialize();

    std::optional<platform::Data> loadDataForModel(const std::string& key) override;
    std::optional<std::vector<std::string>> supportedNames() override;
    std::optional<std::vector<std::string>> supportedFamilies() override;
    const std::string& path() const override { return path_; }

    // The opened store, or empty when it cannot be opened.
    std::shared_ptr<ADMSQLObjectContext> database();
    void preloadDatabase();
    std::optional<std::vector<std::string>> families() const;

private:
    explicit ADMInfoSQLManager(std::string file) : path_(std::move(file)) {}

    std::string path_;
    mutable std::mutex lock_;                       // guards database_ and families_
    std::shared_ptr<ADMSQLObjectContext> database_;
    std::optional<std::vector<std::string>> families_;
};

DM_EXPORT_END
