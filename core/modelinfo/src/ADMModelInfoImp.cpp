// Per-model lookups over the model-information tables.
#include "core/modelinfo/ADMModelInfoImp.h"

#include "DMInfoValueParsing.h"
#include "ModelInfoLog.h"
#include "core/modelinfo/ADMFunctionalInfo.h"
#include "core/modelinfo/ADMModelInfoHandler.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/modelinfo/DMModelInfoConstants.h"

using platform::Value;

namespace {

// Case-insensitive search for a word at a word start: the position or npos.
std::size_t findWordStart(const std::string& text, std::string_view word) {
    // The search runs on a lower-case copy, so the word must be passed in lower case already. The
    // position found is then used on the caller's own text.
    const std::string lower = dminfo::lowercase(text);
    std::size_t at = lower.find(word);
    while (at != std::string::npos) {
        // The first test keeps lower[at - 1] from reading before the text. For "Fooqz 3000" the
        // hit at 3 follows the letter 'o', so the search goes on and ends in npos.
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1]))) return at;
        at = lower.find(word, at + 1);
    }
    return std::string::npos;
}

}  // namespace

// Turns a reported device name into the form used for table keys and family matching. At most one
// vendor word goes, then the tail from " (" on, then the tail from "_bt" in either case. "QZ Tovra
// 3000_BT (A1)" becomes "Tovra 3000_BT (A1)", then "Tovra 3000_BT", then "Tovra 3000". A name with
// none of these parts comes back unchanged.
std::string ADMModelInfoImp::normalizeModelName(const std::string& name) {
    std::string result = name;
    // Only at a word start: "Tovra qz 3000" loses "qz ", "Fooqz 3000" keeps it.
    std::size_t at = findWordStart(result, "qz ");
    if (at != std::string::npos) {
        result.erase(at, 3);
    } else if ((at = findWordStart(result, "orvane ")) != std::string::npos) {
        result.erase(at, 7);
    }
    if (std::size_t paren = result.find(" ("); paren != std::string::npos) result.erase(paren);
    if (std::size_t bt = dminfo::lowercase(result).find("_bt"); bt != std::string::npos) result.erase(bt);
    return result;
}

// The observer is added here and not in the constructor because it needs a weak pointer to an
// object that a shared_ptr already owns. The callback holds only that weak pointer, so the
// subscription doesn't keep the model info alive, and a notification that comes too late finds
// nothing to lock. An empty name gives null.
std::shared_ptr<ADMModelInfoImp> ADMModelInfoImp::modelInfoWithModelName(const std::string& modelName) {
    if (modelName.empty()) return nullptr;
    std::shared_ptr<ADMModelInfoImp> info(new ADMModelInfoImp(modelName));
    std::weak_ptr<ADMModelInfoImp> weak = info;
    info->tableObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kDMModelInfoTableLocationDidChangeNotification, nullptr, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->tableLocationDidChange(notification);
        });
    return info;
}

ADMModelInfoImp::~ADMModelInfoImp() {
    // The subscription is dropped before the cache is emptied, and the handlers still held then go
    // back to the manager, which counts its holders.
    tableObserver_.reset();
    invalidateModelInfoCache();
}

// Finds the tree that serves this model in one table. The core table is asked for as kKPWTableName
// but cached and acquired as kKPWKey, and a caller who passes the reserved key directly gets null.
// The cache keeps the handler, not the tree, and each cached handler stands for one hold in the
// manager.
std::shared_ptr<ADMInfo> ADMModelInfoImp::infoFromTable(const std::string& table) {
    if (table.empty() || table == kKPWKey) return nullptr;
    const bool core = table == kKPWTableName;
    const std::string cacheTable = core ? std::string(kKPWKey) : table;
    std::shared_ptr<ADMInfo> found;
    {
        // The lock must be recursive: information() and functionalInfo() call in here while they
        // already hold it. It is kept during the calls to the manager, so the lock order is this
        // object first, manager second.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto cached = modelInfoCache_.find(cacheTable);
        // A cached handler that no longer yields a tree doesn't end the lookup. The code falls
        // through and searches the keys again.
        if (cached != modelInfoCache_.end())
            if (auto tree = cached->second->info()) return tree;
        auto manager = ADMPrivateModelInfoManager::sharedManager();
        if (!manager) return nullptr;
        const std::string name = normalizeModelName(modelName_);
        const std::string modelKey = std::string(kDMModelName) + "/" + name;
        const std::string defaultKey = std::string(kDMModelName) + "/" + std::string(kDMDefaultModelName);
        std::vector<std::string> keys;
        // The order of the keys is the order of preference, since the first one that yields a tree
        // wins. The core table goes from the exact model to its family, if one is known, and then
        // to the default model. The other tables try the two bare names before the two prefixed
        // ones.
        if (core) {
            keys.push_back(modelKey);
            if (auto family = manager->familyNameForModel(name))
                keys.push_back(std::string(kDMFamilyName) + "/" + *family);
            keys.push_back(defaultKey);
        } else {
            keys = {name, std::string(kDMDefaultModelName), modelKey, defaultKey};
        }
        for (const std::string& key : keys) {
            auto handler = manager->acquireModelInfoHandlerForFile(key, cacheTable);
            if (!handler) continue;
            if (auto tree = handler->info()) {
                // The entry being replaced gives up its hold here, otherwise the manager's count
                // would stay too high. The new handler was acquired first, so if both are the same
                // object its count doesn't drop to zero in between.
                auto previous = modelInfoCache_.find(cacheTable);
                if (previous != modelInfoCache_.end()) manager->relinquishModelInfoHandler(previous->second);
                modelInfoCache_[cacheTable] = handler;
                found = tree;
                break;
            }
            // A handler without a tree was still acquired, so its hold has to go back before the
            // next key is tried.
            manager->relinquishModelInfoHandler(std::move(handler));
        }
    }
    if (!found)
        modelinfo_log::error(
            fmt::format("ModelInfo: not found {} model info for device '{}'", table, modelName_));
    return found;
}

std::shared_ptr<ADMInfo> ADMModelInfoImp::information() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only a successful lookup is kept. While the section can't be found, information_ stays null
    // and the next call tries again.
    if (!information_)
        if (auto root = infoFromTable(std::string(kKPWTableName))) information_ = root->infoNamed("Information");
    return information_;
}

std::optional<std::string> ADMModelInfoImp::informationText(const char* key) {
    auto info = information();
    auto element = info ? info->infoNamed(key) : nullptr;
    if (!element) return std::nullopt;
    // The Value must stay in a local variable, because the pointer taken from it on the next line
    // refers to the string inside it. A missing section, a missing element and an element without
    // text all end as nullopt.
    const Value text = element->stringValue();
    if (const std::string* s = text.string()) return *s;
    return std::nullopt;
}

ADMInfoList ADMModelInfoImp::infoForPath(const std::string& path, const std::string& table) {
    auto root = infoFromTable(table);
    return root ? root->infoForPath(path) : ADMInfoList{};
}

Value ADMModelInfoImp::valueForInfoPath(const std::string& path, const std::string& table) {
    ADMInfoList list = infoForPath(path, table);
    // Only the first match counts. No match, or a null first entry, gives an empty Value.
    return list.empty() || !list.front() ? Value() : list.front()->value();
}

// Splits at the last dot, so "a.b.Scan" means class "a.b" and interface "scan". Names without a
// dot, or with nothing before or after the last one, are rejected. Both halves are lower-cased
// before they are compared with the "name" property, so that property has to be lower case in the
// table.
std::shared_ptr<ADMInfo> ADMModelInfoImp::functionalInterfaceInfoWithName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return nullptr;
    const std::string deviceClass = dminfo::lowercase(name.substr(0, dot));
    const std::string interface = dminfo::lowercase(name.substr(dot + 1));
    auto root = infoFromTable(std::string(kKPWTableName));
    auto classInfo = root ? root->infoNamedWithPropertyValue("DeviceClass", deviceClass, "name") : nullptr;
    return classInfo ? classInfo->infoNamedWithPropertyValue("FunctionalInterface", interface, "name") : nullptr;
}

std::shared_ptr<ADMFunctionalInfo> ADMModelInfoImp::functionalInfo(const std::string& name,
                                                                   const std::string& connectionType) {
    if (name.empty() || connectionType.empty()) return nullptr;
    std::shared_ptr<ADMFunctionalInfo> answer;
    {
        // The lock covers the search, the creation and the insertion, so two threads asking for
        // the same pair get the same object. Failures are not cached and are looked up again on
        // the next call.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto byName = functionalInfoCache_.find(name);
        if (byName != functionalInfoCache_.end()) {
            auto byType = byName->second.find(connectionType);
            if (byType != byName->second.end()) return byType->second;
        }
        if (auto interface = functionalInterfaceInfoWithName(name)) {
            answer = ADMFunctionalInfo::create(interface, connectionType);
            if (answer) functionalInfoCache_[name][connectionType] = answer;
        }
    }
    if (!answer)
        modelinfo_log::debug(fmt::format("ModelInfo: the model info file of device '{}' doesn't contain the "
                                         "functional info '{}' for '{}' connection",
                                         modelName_, name, connectionType));
    return answer;
}

// The device class is matched in lower case, while the interface names are returned as the table
// spells them. Interfaces without a name are left out, and an empty result is reported as nullopt,
// so a returned list has at least one entry.
std::optional<std::vector<std::string>> ADMModelInfoImp::availableFunctionalInterfacesForServiceName(
    const std::string& deviceClass) {
    std::vector<std::string> names;
    auto root = infoFromTable(std::string(kKPWTableName));
    auto classInfo =
        root ? root->infoNamedWithPropertyValue("DeviceClass", dminfo::lowercase(deviceClass), "name") : nullptr;
    if (classInfo) {
        for (std::uint64_t i = 0; i < classInfo->count(); ++i) {
            auto interface = classInfo->infoNamedAtIndex("FunctionalInterface", i);
            if (!interface) continue;
            if (auto name = interface->property("name")) names.push_back(*name);
        }
    }
    if (names.empty()) {
        modelinfo_log::debug(fmt::format(
            "ModelInfo: the model info file of device '{}' doesn't contain functional interfaces for '{}' service",
            modelName_, deviceClass));
        return std::nullopt;
    }
    return names;
}

std::optional<std::vector<std::string>> ADMModelInfoImp::availableProtocolsForFunctionalInterface(
    const std::string& interfaceName) {
    std::vector<std::string> names;
    if (auto root = infoFromTable(std::string(kKPWTableName))) {
        const std::string wanted = dminfo::lowercase(interfaceName);
        for (std::uint64_t i = 0;; ++i) {
            auto classInfo = root->infoNamedAtIndex("DeviceClass", i);
            if (!classInfo) break;
            // The interface name comes without its class here, so protocols are collected from
            // each device class that offers it. A name listed under two classes appears twice in
            // the result.
            auto interface = classInfo->infoNamedWithPropertyValue("FunctionalInterface", wanted, "name");
            auto services = interface ? interface->infoNamed(std::string("ServiceList")) : nullptr;
            if (!services) continue;
            for (const auto& service : services->allInfos())
                if (auto name = service->property("name")) names.push_back(*name);
        }
    }
    if (names.empty()) {
        modelinfo_log::debug(fmt::format(
            "ModelInfo: the functional interface '{}' of device '{}' doesn't contain available protocols",
            interfaceName, modelName_));
        return std::nullopt;
    }
    return names;
}

std::shared_ptr<ADMTransportInfo> ADMModelInfoImp::transportInfo() {
    auto root = infoFromTable(std::string(kKPWTableName));
    // A missing transport section needs no check of its own, since create() turns a null element
    // into a null result. Each successful call makes a new wrapper.
    return root ? ADMTransportInfo::create(root->infoNamed(std::string(kDMTransportKey))) : nullptr;
}

// Drops the cached handler of a table whose location changed, so that the next infoFromTable()
// asks the manager again. Tables this model has not cached need no work.
void ADMModelInfoImp::tableLocationDidChange(const platform::Notification& notification) {
    const std::string* table = notification.userInfo.find(kDMModelInfoChangedTableKey)
                                   ? notification.userInfo.find(kDMModelInfoChangedTableKey)->string()
                                   : nullptr;
    if (!table) return;
    std::shared_ptr<ADMModelInfoHandler> handler;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto cached = modelInfoCache_.find(*table);
        if (cached == modelInfoCache_.end()) return;
        // The handler is moved out under the lock but given back after it is released, so the
        // manager's work on it doesn't run while this object is locked.
        handler = std::move(cached->second);
        modelInfoCache_.erase(cached);
    }
    if (auto manager = ADMPrivateModelInfoManager::sharedManager())
        manager->relinquishModelInfoHandler(std::move(handler));
}

void ADMModelInfoImp::invalidateModelInfoCache() {
    std::map<std::string, std::shared_ptr<ADMModelInfoHandler>> handlers;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The swap empties the cache in one step. The handlers are then returned without the lock,
        // and a lookup on another thread meanwhile starts from an empty cache.
        handlers.swap(modelInfoCache_);
    }
    if (auto manager = ADMPrivateModelInfoManager::sharedManager())
        for (auto& [table, handler] : handlers) manager->relinquishModelInfoHandler(std::move(handler));
}
