// ADMPrivateModelInfoManager and its public front ADMModelInfoManager: table
// back ends, the counted handler cache, families and table registration.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ADMModelInfoHandler;
class ADMModelInfoImp;
class IDMInfoDataManager;

// Contract:
// - One shared instance per process, made on the first sharedManager() call
//   that finds Core's core.dmi readable; until then every call tries again
//   and answers empty.
// - Handlers are shared by every holder through a cache per table and key;
//   each acquire counts one hold, each relinquish gives one back, and the
//   handler leaves the cache with its last hold.
// - registerTable() posts kDMModelInfoTableLocationDidChangeNotification on
//   the calling thread after the manager's lock is released.
// - Thread-safe under one recursive lock; lock order: model-information
//   object, handler build, manager, back end, store context.
class ADMPrivateModelInfoManager : public std::enable_shared_from_this<ADMPrivateModelInfoManager> {
public:
    [[nodiscard]] static std::shared_ptr<ADMPrivateModelInfoManager> sharedManager();

    // A new model-information object; empty for an empty name.
    std::shared_ptr<ADMModelInfoImp> modelInfoWithModelName(const std::string& modelName);
    // Registers <location>/<table>.dmi, else the directory <location>/<table>.
    bool registerTable(const std::string& table, const std::string& location);

    // A handler for key in table, counted once more for the caller; or empty.
    std::shared_ptr<ADMModelInfoHandler> acquireModelInfoHandlerForFile(const std::string& key,
                                                                        const std::string& table);
    void acquireModelInfoHandler(const std::shared_ptr<ADMModelInfoHandler>& handler);
    void relinquishModelInfoHandler(std::shared_ptr<ADMModelInfoHandler> handler);

    // The first core family (row order) contained in the model name, case-insensitively.
    std::optional<std::string> familyNameForModel(const std::string& normalizedModelName);
    std::optional<std::vector<std::string>> supportedNamesInTable(const std::string& table);
    // A database back end for <path>.dmi, else a directory back end for <path>.
    static std::shared_ptr<IDMInfoDataManager> managerForPath(const std::string& path);
    void postTableLocationChangeNotification(const std::string& table);

    // How many holds the handler has (0 when not cached); for tests.
    int holdCount(const ADMModelInfoHandler* handler) const;

    ADMPrivateModelInfoManager(const ADMPrivateModelInfoManager&) = delete;
    ADMPrivateModelInfoManager& operator=(const ADMPrivateModelInfoManager&) = delete;

private:
    explicit ADMPrivateModelInfoManager(std::shared_ptr<IDMInfoDataManager> core);

    mutable std::recursive_mutex lock_;  // guards the three maps
    std::map<std::string, std::shared_ptr<IDMInfoDataManager>> infoManagers_;
    std::map<std::string, std::map<std::string, std::shared_ptr<ADMModelInfoHandler>>> infoHandlerCache_;
    std::map<const ADMModelInfoHandler*, int> handlersCounter_;
};

// The public front: sharedManager() is the private manager.
class ADMModelInfoManager {
public:
    ADMModelInfoManager() = delete;
    [[nodiscard]] static std::shared_ptr<ADMPrivateModelInfoManager> sharedManager() {
        return ADMPrivateModelInfoManager::sharedManager();
    }
};

DM_EXPORT_END
