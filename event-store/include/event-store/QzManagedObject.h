// QzManagedObject: one row of the store file, as a copy held by the accessor's context.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "event-store/QzStoreSchema.h"
#include "platform/foundation/Value.h"

class QzObjectContext;

// Contract:
// - Rows are copies: changing one changes nothing in the file until the accessor's next
//   successful save, which writes every changed attribute (the context's values win).
// - Use a row only under the store lock (QzDatabaseAccessor::lock) and only until the
//   store is reopened: a reopen resets the context, after which rows fetched before are
//   detached, their changes go nowhere and their relationships read as empty.
// - Attribute values have the attribute's type or are null: setValue converts numbers
//   for integer and boolean attributes and refuses any other mismatch.
class QzManagedObject : public std::enable_shared_from_this<QzManagedObject> {
public:
    QzManagedObject(const QzEntity& entity, std::weak_ptr<QzObjectContext> context);

    const QzEntity& entity() const { return *entity_; }
    // The row key, 0 until the row reaches the file.
    std::int64_t objectID() const { return objectID_; }
    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return inserted_ || deleted_ || !changedKeys_.empty(); }

    // The attribute's value, null when absent or unknown.
    const platform::Value& valueForKey(std::string_view key) const;
    // False (and nothing changes) for an unknown key or a value of another type.
    bool setValue(platform::Value value, std::string_view key);

    // The target of a to-one relationship, or nullptr.
    std::shared_ptr<QzManagedObject> relationship(std::string_view name) const;
    // False for an unknown relationship or a target of another entity.
    bool setRelationship(std::shared_ptr<QzManagedObject> target, std::string_view name);

    // "attribute" or "relationship.attribute".
    platform::Value valueForKeyPath(std::string_view keyPath) const;
    // Attributes (and relationship targets as nested dictionaries), for Predicate::evaluate.
    platform::Value dictionaryRepresentation() const;

private:
    friend class QzObjectContext;
    const QzEntity* entity_;
    std::weak_ptr<QzObjectContext> context_;
    std::int64_t objectID_ = 0;
    bool inserted_ = false;
    bool deleted_ = false;
    platform::Dictionary values_;
    std::set<std::string, std::less<>> changedKeys_;
    // Relationship name to target: a loaded object or the target's row key.
    struct Link {
        std::string name;
        std::shared_ptr<QzManagedObject> object;
        std::int64_t targetID = 0;
    };
    mutable std::vector<Link> links_;
};
