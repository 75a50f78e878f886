// Object descriptions and row objects of the SQL layer.
#include "core/foundation/ADMSQLObject.h"

// Keeps an ordered list of property names with their column types, and lets row objects hand out
// their values as text by property name. Type 0 means "unknown": it is refused on entry and
// returned for a missing name. An object's description is swapped and read under a mutex.
void ADMSQLObjectDescription::setType(std::uint32_t type, const std::string& property) {
    if (type == 0 || property.empty()) return;
    // A known property keeps its position and just changes type, so names stay unique and the
    // column order stable.
    for (auto& entry : propertiesMap_) {
        if (entry.first == property) {
            entry.second = type;
            return;
        }
    }
    propertiesMap_.emplace_back(property, type);
}

std::uint32_t ADMSQLObjectDescription::typeForProperty(const std::string& property) const {
    for (const auto& entry : propertiesMap_)
        if (entry.first == property) return entry.second;
    return 0;
}

std::vector<std::string> ADMSQLObjectDescription::properties() const {
    std::vector<std::string> names;
    for (const auto& entry : propertiesMap_) names.push_back(entry.first);
    return names;
}

std::shared_ptr<ADMSQLObjectDescription> ADMSQLObject::entityDescription() const {
    std::lock_guard<std::mutex> guard(descriptionMutex_);
    // The caller gets its own shared pointer, which stays valid if another thread replaces the
    // description.
    return entityDescription_;
}

void ADMSQLObject::setEntityDescription(std::shared_ptr<ADMSQLObjectDescription> description) {
    std::lock_guard<std::mutex> guard(descriptionMutex_);
    entityDescription_ = std::move(description);
}

bool ADMSQLObject::valueForProperty(const std::string&, std::string&) const { return false; }

bool ADMSQLModelInfoObject::valueForProperty(const std::string& property, std::string& out) const {
    if (property == "name") {
        out = name_;
        return true;
    }
    if (property == "XML") {
        out = xml_;
        return true;
    }
    return false;
}
