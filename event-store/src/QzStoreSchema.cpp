// The entity table of the current model; the SQL in QzStoreModel.momd matches it.
#include "event-store/QzStoreSchema.h"

#include "event-store/QzEventStoreConstants.h"

// Names are compared exactly, case included. The pointer leads into this entity's own vector, so
// it is valid only while the entity lives unchanged; an unknown name gives null.
const QzAttribute* QzEntity::attribute(std::string_view attributeName) const {
    for (const auto& a : attributes) {
        if (a.name == attributeName) return &a;
    }
    return nullptr;
}

const QzRelationship* QzEntity::relationship(std::string_view relationshipName) const {
    for (const auto& r : relationships) {
        if (r.name == relationshipName) return &r;
    }
    return nullptr;
}

// The table is built on the first call and shared from then on; C++ makes that first construction
// safe across threads. Pointers into it therefore stay good until the program's statics are
// destroyed.
const std::vector<QzEntity>& QzStoreEntities() {
    using T = QzAttributeType;
    // Each entry holds a name, its attributes and its relationships, in that order. Only the event
    // entity has a relationship, which leads to the class entity; the others end in an empty list.
    static const std::vector<QzEntity> entities = {
        {kEventEntity,
         {{kEventID, T::String},
          {kEventReadStatus, T::Boolean},
          {kEventTriggerTime, T::Date},
          {kEventCurrentState, T::Integer},
          {kEventVersionNo, T::Integer},
          {kEventSourceID, T::String},
          {kEventAdditionalInfo, T::Binary}},
         {{kEventClass, kEventClassEntity}}},
        {kEventClassEntity,
         {{kEventClassID, T::String},
          {kEventHandler, T::String},
          {kEventSeverity, T::Integer},
          {kEventTotalStates, T::Integer},
          {kSourceID, T::String}},
         {}},
        {kSourceEntity,
         {{kSourceID, T::String},
          {kSourceName, T::String},
          {kSourceAlternateName, T::String},
          {kSourceIcon, T::Binary},
          {kSourceLocalizedInfo, T::Binary}},
         {}},
        {kLocalizedSourceEntity,
         {{kSourceID, T::String}, {"language", T::String}, {kSourceName, T::String}, {kSourceAlternateName, T::String}},
         {}},
        {kDestinationAppEntity, {{kDestinationAppPath, T::String}, {"ownerUID", T::Integer}}, {}},
        {kBlockedEventEntity, {{kBlockedEventClassID, T::String}, {kBlockedSourceID, T::String}}, {}},
    };
    return entities;
}

const QzEntity* QzStoreEntity(std::string_view name) {
    for (const auto& e : QzStoreEntities()) {
        if (e.name == name) return &e;
    }
    return nullptr;
}
