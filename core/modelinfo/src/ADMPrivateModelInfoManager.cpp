// The shared model-information manager.
#include "core/modelinfo/ADMPrivateModelInfoManager.h"

#include "DMInfoValueParsing.h"
#include "ModelInfoLog.h"
#include "core/modelinfo/ADMInfoFileManager.h"
#include "core/modelinfo/ADMInfoSQLManager.h"
#include "core/modelinfo/ADMModelInfoHandler.h"
#include "core/modelinfo/ADMModelInfoHandlerFactory.h"
#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/DMModelInfoConstants.h"
#include "platform/foundation/NotificationCenter.h"

namespace {
std::mutex gSharedMutex;  // guards sharedSlot()
// Never destroyed: handlers released during exit still reach the manager.
std::shared_ptr<ADMPrivateModelInfoManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<ADMPrivateModelInfoManager>();
    return *slot;
}
}  // namespace

ADMPrivateModelInfoManager::ADMPrivateModelInfoManager(std::shared_ptr<IDMInfoDataManager> core) {
    // The core back end sits under the reserved key. registerTable() refuses that key, so a
    // registration can't replace it.
    infoManagers_[std::string(kKPWKey)] = std::move(core);
}

// Creates the manager on first demand. If the core back end can't be opened, nothing is stored,
// the caller gets null and the next call tries again. Callers therefore have to check the result.
std::shared_ptr<ADMPrivateModelInfoManager> ADMPrivateModelInfoManager::sharedManager() {
    std::lock_guard<std::mutex> guard(gSharedMutex);
    std::shared_ptr<ADMPrivateModelInfoManager>& shared = sharedSlot();
    if (!shared) {
        if (auto core = ADMInfoSQLManager::coreInfoDataManager())
            shared.reset(new ADMPrivateModelInfoManager(std::move(core)));
    }
    return shared;
}

std::shared_ptr<ADMModelInfoImp> ADMPrivateModelInfoManager::modelInfoWithModelName(const std::string& modelName) {
    return ADMModelInfoImp::modelInfoWithModelName(modelName);
}

// The order decides which back end serves a path that both could open: the database is tried
// first, the directory second.
std::shared_ptr<IDMInfoDataManager> ADMPrivateModelInfoManager::managerForPath(const std::string& path) {
    if (auto database = ADMInfoSQLManager::create(path)) return database;
    if (auto directory = ADMInfoFileManager::create(path)) return directory;
    return nullptr;
}

// Connects a table name with a back end found under the location. True means the table is served
// from there, including the case where it already was, and then no notification is sent. If no
// back end can be opened, an earlier registration stays in use.
bool ADMPrivateModelInfoManager::registerTable(const std::string& table, const std::string& location) {
    if (table.empty() || location.empty()) {
        modelinfo_log::error("ModelInfo: Invalid parameters for registering table location");
        return false;
    }
    if (table == kKPWKey) {
        modelinfo_log::warning("ModelInfo: attempt to register location of table with the reserved name.");
        return false;
    }
    const std::string base = location + "/" + table;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto existing = infoManagers_.find(table);
        // A back end's path may or may not carry the ".dmi" suffix, so both forms count as the
        // same place. For location "/data" and table "maps" these are "/data/maps.dmi" and
        // "/data/maps".
        if (existing != infoManagers_.end() &&
            (existing->second->path() == base + ".dmi" || existing->second->path() == base))
            return true;
        auto backEnd = managerForPath(base);
        if (!backEnd) {
            modelinfo_log::warning(
                fmt::format("ModelInfo: attempt to register invalid location '{}' of the table '{}'", location, table));
            return false;
        }
        infoManagers_[table] = std::move(backEnd);
    }
    // Posted after the lock is released. Model infos call the manager while holding their own lock
    // and take that same lock when notified, so posting under the manager's lock could make two
    // threads wait for each other.
    postTableLocationChangeNotification(table);
    return true;
}

void ADMPrivateModelInfoManager::postTableLocationChangeNotification(const std::string& table) {
    platform::NotificationCenter::defaultCenter().post(kDMModelInfoTableLocationDidChangeNotification, nullptr,
                                                       platform::Dictionary{{std::string(kDMModelInfoChangedTableKey),
                                                                             platform::Value(table)}});
}

// Returns the shared handler of one document and adds one hold to it. The caller must give each
// successful result back once through relinquishModelInfoHandler(), or the handler stays cached.
// Null carries no hold.
std::shared_ptr<ADMModelInfoHandler> ADMPrivateModelInfoManager::acquireModelInfoHandlerForFile(
    const std::string& key, const std::string& table) {
    if (key.empty() || table.empty()) {
        modelinfo_log::error(fmt::format("ModelInfo: model info manager cannot create a mode info handler for unknown "
                                         "file or table (file '{}', table '{}')",
                                         key, table));
        return nullptr;
    }
    // Tables lower-case keys, so one document has one cache entry.
    const std::string cacheKey = dminfo::lowercase(key);
    // The lock is kept while the document is loaded, so two threads asking for the same one can't
    // build two handlers for it.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto tableCache = infoHandlerCache_.find(table);
    if (tableCache != infoHandlerCache_.end()) {
        auto cached = tableCache->second.find(cacheKey);
        if (cached != tableCache->second.end()) {
            ++handlersCounter_[cached->second.get()];
            return cached->second;
        }
    }
    std::shared_ptr<ADMModelInfoHandler> handler;
    auto backEnd = infoManagers_.find(table);
    if (backEnd != infoManagers_.end()) {
        if (auto data = backEnd->second->loadDataForModel(key))
            handler = ADMModelInfoHandlerFactory::handlerForData(*data, table);
        else
            modelinfo_log::warning(
                fmt::format("ModelInfo: unknown format of the model info file in '{}' table", table));
    }
    // An unregistered table, a document that can't be loaded and data the factory can't handle all
    // end here. The failure isn't remembered, so a later call loads again.
    if (!handler) {
        modelinfo_log::error(
            fmt::format("ModelInfo: cannot get an info file handler for file '{}' in '{}' table", key, table));
        return nullptr;
    }
    infoHandlerCache_[table][cacheKey] = handler;
    // The count is keyed by the raw address. That works because the cache entry made just above
    // keeps the handler alive until its count is removed.
    ++handlersCounter_[handler.get()];
    return handler;
}

// Adds a hold for a caller who already has the handler. It needs a matching relinquish, just like
// a hold from acquireModelInfoHandlerForFile().
void ADMPrivateModelInfoManager::acquireModelInfoHandler(const std::shared_ptr<ADMModelInfoHandler>& handler) {
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++handlersCounter_[handler.get()];
}

// Gives back one hold, and the last one also removes the handler from the cache. After two
// acquires the first call lowers the count from 2 to 1 and returns, and the second reaches 0 and
// clears the entries. A handler without a count is ignored.
void ADMPrivateModelInfoManager::relinquishModelInfoHandler(std::shared_ptr<ADMModelInfoHandler> handler) {
    if (!handler) return;
    std::vector<std::shared_ptr<ADMModelInfoHandler>> released;  // destroyed after the maps are consistent
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto counted = handlersCounter_.find(handler.get());
        if (counted == handlersCounter_.end()) return;
        if (--counted->second > 0) return;
        handlersCounter_.erase(counted);
        auto tableCache = infoHandlerCache_.find(handler->table());
        if (tableCache != infoHandlerCache_.end()) {
            for (auto it = tableCache->second.begin(); it != tableCache->second.end();) {
                // Entries are matched by handler and not by key, so each key in the table that
                // leads to this handler is removed.
                if (it->second == handler) {
                    released.push_back(std::move(it->second));
                    it = tableCache->second.erase(it);
                } else {
                    ++it;
                }
            }
        }
        released.push_back(std::move(handler));
        // Releasing may destroy the handler, which gives back its parent: this
        // re-enters the (recursive) lock with the maps already consistent.
        released.clear();
    }
}

int ADMPrivateModelInfoManager::holdCount(const ADMModelInfoHandler* handler) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = handlersCounter_.find(handler);
    return it == handlersCounter_.end() ? 0 : it->second;
}

std::optional<std::string> ADMPrivateModelInfoManager::familyNameForModel(const std::string& normalizedModelName) {
    std::shared_ptr<IDMInfoDataManager> core;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Only the pointer is copied under the lock. The copy keeps the back end alive while the
        // query runs without the lock.
        core = infoManagers_[std::string(kKPWKey)];
    }
    auto families = core ? core->supportedFamilies() : std::nullopt;
    const std::string model = dminfo::lowercase(normalizedModelName);
    if (families) {
        for (const std::string& family : *families)
            if (!family.empty() && model.find(dminfo::lowercase(family)) != std::string::npos) return family;
    }
    modelinfo_log::debug(fmt::format("ModelInfo: unknown family name of device '{}'", normalizedModelName));
    return std::nullopt;
}

std::optional<std::vector<std::string>> ADMPrivateModelInfoManager::supportedNamesInTable(const std::string& table) {
    std::shared_ptr<IDMInfoDataManager> backEnd;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The core table is stored under the reserved key, so its public name has to be
        // translated, as in infoFromTable(). A table that isn't registered gives nullopt.
        auto it = infoManagers_.find(table == kKPWTableName ? std::string(kKPWKey) : table);
        if (it != infoManagers_.end()) backEnd = it->second;
    }
    return backEnd ? backEnd->supportedNames() : std::nullopt;
}
