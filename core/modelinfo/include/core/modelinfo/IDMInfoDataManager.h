// IDMInfoDataManager: one table back end, mapping lookup keys to documents.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Back ends are thread-safe; each serialises its own store access.
class IDMInfoDataManager {
public:
    virtual ~IDMInfoDataManager() = default;
    // The document bytes for a lookup key (case-insensitive), or nothing.
    virtual std::optional<platform::Data> loadDataForModel(const std::string& key) = 0;
    // "<table>/<name>" for every document, or nothing.
    virtual std::optional<std::vector<std::string>> supportedNames() = 0;
    virtual std::optional<std::vector<std::string>> supportedFamilies() = 0;
    // The database file (<path>.dmi) or the table directory.
    virtual const std::string& path() const = 0;
};

DM_EXPORT_END
