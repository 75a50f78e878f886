// QzManagedObject: typed attribute values, to-one links, the dictionary form.
#include "event-store/QzManagedObject.h"

#include <cmath>

#include "QzObjectContext.h"

QzManagedObject::QzManagedObject(const QzEntity& entity, std::weak_ptr<QzObjectContext> context)
    : entity_(&entity), context_(std::move(context)) {}

// The reference points into values_, so a later setValue or refresh can change or end it; copy the
// value to keep it. A key that is not stored reads as null.
const platform::Value& QzManagedObject::valueForKey(std::string_view key) const {
    const platform::Value* v = values_.find(key);
    return v ? *v : platform::Value::null();
}

namespace {
// Converts value to the attribute's type in place; false when it does not fit.
bool fit(QzAttributeType type, platform::Value& value) {
    // Null fits every type, because setValue stores it by erasing the key.
    if (value.isNull()) return true;
    switch (type) {
    case QzAttributeType::String: return value.isString();
    case QzAttributeType::Integer:
        // An infinity or NaN has no integer form, so it is refused before toInt.
        if (!value.isNumber() || !std::isfinite(value.toDouble())) return false;
        value = platform::Value(value.toInt());
        return true;
    case QzAttributeType::Boolean:
        if (!value.isNumber()) return false;
        value = platform::Value(value.toBool());
        return true;
    case QzAttributeType::Date: return value.isDate();
    case QzAttributeType::Binary: return value.isData();
    }
    return false;
}
}  // namespace

bool QzManagedObject::setValue(platform::Value value, std::string_view key) {
    const QzAttribute* attribute = entity_->attribute(key);
    if (!attribute) return false;
    if (!fit(attribute->type, value)) return false;
    auto context = context_.lock();
    std::unique_lock<std::recursive_mutex> hold;
    // If the context is gone the object still takes the value, but without a lock and with no
    // pending change noted.
    if (context) hold = std::unique_lock(context->lock());
    if (value.isNull()) values_.erase(key);
    else values_.set(std::string(key), std::move(value));
    changedKeys_.emplace(key);
    if (context) context->noteChange(shared_from_this());
    return true;
}

// A link read from the file holds only a key; the first call loads its object through the context
// and keeps it in the link, so later calls need no query.
std::shared_ptr<QzManagedObject> QzManagedObject::relationship(std::string_view name) const {
    const QzRelationship* r = entity_->relationship(name);
    if (!r) return nullptr;
    for (auto& link : links_) {
        if (link.name != name) continue;
        if (link.object) return link.object;
        auto context = context_.lock();
        const QzEntity* target = QzStoreEntity(r->target);
        if (!context || !target || link.targetID == 0) return nullptr;
        std::lock_guard hold(context->lock());
        link.object = context->objectWithID(*target, link.targetID);
        return link.object;
    }
    return nullptr;
}

bool QzManagedObject::setRelationship(std::shared_ptr<QzManagedObject> target, std::string_view name) {
    const QzRelationship* r = entity_->relationship(name);
    // A null target passes this check and clears the link; otherwise the target's entity must
    // carry the name the relationship declares.
    if (!r || (target && target->entity().name != r->target)) return false;
    auto context = context_.lock();
    std::unique_lock<std::recursive_mutex> hold;
    if (context) hold = std::unique_lock(context->lock());
    std::erase_if(links_, [&](const Link& l) { return l.name == name; });
    // An unsaved target still has key 0 here; save fills in targetID once the row has one.
    if (target) links_.push_back(Link{std::string(name), target, target->objectID()});
    changedKeys_.emplace(name);
    if (context) context->noteChange(shared_from_this());
    return true;
}

platform::Value QzManagedObject::valueForKeyPath(std::string_view keyPath) const {
    // Each call resolves one link: "a.b.c" follows a, then asks its target for "b.c". A missing
    // link gives null.
    auto dot = keyPath.find('.');
    if (dot == std::string_view::npos) return valueForKey(keyPath);
    auto target = relationship(keyPath.substr(0, dot));
    if (!target) return platform::Value();
    return target->valueForKeyPath(keyPath.substr(dot + 1));
}

platform::Value QzManagedObject::dictionaryRepresentation() const {
    platform::Dictionary d = values_;
    for (const auto& r : entity_->relationships) {
        // Only the target's attributes are nested, not its own links, so links that form a cycle
        // cannot recurse.
        if (auto target = relationship(r.name)) d.set(std::string(r.name), platform::Value(target->values_));
    }
    return platform::Value(std::move(d));
}
