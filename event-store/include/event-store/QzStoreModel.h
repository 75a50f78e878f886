// The store's data models: their SQL, version and schema fingerprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

struct sqlite3;

inline constexpr std::string_view kQzCurrentModelName = "QzStoreModel 2";
inline constexpr std::string_view kQzPreviousModelName = "QzStoreModel";
inline constexpr std::string_view kQzModelFolder = "QzStoreModel.momd";
inline constexpr std::string_view kQzMappingModelFile = "QzStoreMappingModel.cdm";
inline constexpr std::string_view kQzEventClassStoreFile = "EventClassStore.vystore";
inline constexpr int kQzCurrentModelVersion = 2;   // PRAGMA user_version of a current store
inline constexpr int kQzPreviousModelVersion = 1;  // and of a store of the previous model

// Contract: a file fits a model when its user_version is the model's version, its
// application_id is the model's short fingerprint, and the schema it holds (tables and
// indexes, whitespace aside) has the model's fingerprint.
struct QzStoreModel {
    std::string name;
    int version = 0;
    std::string sql;          // CREATE statements
    std::string fingerprint;  // 16 hex digits over the schema

    // Reads "<resources>/QzStoreModel.momd/<name>.sql".
    [[nodiscard]] static std::optional<QzStoreModel> load(const std::string& resources, std::string_view name,
                                                          platform::Error* error = nullptr);

    // The model's short fingerprint, stored as application_id.
    std::int32_t applicationID() const;
    // Creates the schema in an empty database and stamps version and fingerprint. The
    // caller holds a transaction when it needs one.
    bool createSchema(sqlite3* db, platform::Error* error = nullptr) const;
    // Whether the open database fits this model.
    bool fits(sqlite3* db) const;
};

// The fingerprint of the schema an open database holds; empty when it cannot be read.
std::string QzSchemaFingerprint(sqlite3* db);
