// The entities of the store file: attribute names and types, relationships.
#pragma once

#include <string_view>
#include <vector>

enum class QzAttributeType {
    String,   // TEXT
    Integer,  // INTEGER, signed 64-bit
    Boolean,  // INTEGER 0 or 1
    Date,     // REAL, seconds since 2001-01-01 UTC
    Binary,   // BLOB
};

struct QzAttribute {
    std::string_view name;  // also the column name
    QzAttributeType type;
};

// A to-one relationship: a column holding the target row's Z_PK.
struct QzRelationship {
    std::string_view name;    // also the column name
    std::string_view target;  // entity name
};

struct QzEntity {
    std::string_view name;  // also the table name
    std::vector<QzAttribute> attributes;
    std::vector<QzRelationship> relationships;

    const QzAttribute* attribute(std::string_view attributeName) const;
    const QzRelationship* relationship(std::string_view relationshipName) const;
};

// The six entities of the current model ("QzStoreModel 2").
const std::vector<QzEntity>& QzStoreEntities();
// The entity of that name, or nullptr.
const QzEntity* QzStoreEntity(std::string_view name);
