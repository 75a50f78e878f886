// ADMSQLObjectDescription, ADMSQLObject and ADMSQLModelInfoObject: the small
// object-to-table mapping of the SQL layer.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ADMSQLObjectContext;

// Column types of a description.
enum : std::uint32_t {
    kDMSQLColumnTypeBinary = 1,   // declared "binary"
    kDMSQLColumnTypeText = 2,     // declared "text"; the only type whose values are stored
    kDMSQLColumnTypeString = 3,   // declared "text"
    kDMSQLColumnTypeInteger = 4,  // declared "integer"
};

// Property name to column type. Not thread-safe; fill it before sharing.
class ADMSQLObjectDescription {
public:
    // Ignored when type is 0 or the name is empty.
    void setType(std::uint32_t type, const std::string& property);
    // 0 for a property it does not hold.
    std::uint32_t typeForProperty(const std::string& property) const;
    // Property names in the order they were first set.
    std::vector<std::string> properties() const;

private:
    std::vector<std::pair<std::string, std::uint32_t>> propertiesMap_;
};

// A row-to-be: its description, its context (not owned) and an updated flag.
class ADMSQLObject {
public:
    virtual ~ADMSQLObject() = default;

    std::shared_ptr<ADMSQLObjectDescription> entityDescription() const;
    void setEntityDescription(std::shared_ptr<ADMSQLObjectDescription> description);
    ADMSQLObjectContext* objectContext() const { return objectContext_; }
    void setObjectContext(ADMSQLObjectContext* context) { objectContext_ = context; }
    bool isUpdated() const { return updated_; }
    void setUpdated(bool updated) { updated_ = updated; }

    // The text of a property, or nothing; subclasses answer their fields.
    virtual bool valueForProperty(const std::string& property, std::string& out) const;

private:
    mutable std::mutex descriptionMutex_;  // guards entityDescription_
    std::shared_ptr<ADMSQLObjectDescription> entityDescription_;
    ADMSQLObjectContext* objectContext_ = nullptr;
    bool updated_ = false;
};

// One row of a model-information table: name and document text.
class ADMSQLModelInfoObject : public ADMSQLObject {
public:
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& XML() const { return xml_; }
    void setXML(std::string xml) { xml_ = std::move(xml); }

    bool valueForProperty(const std::string& property, std::string& out) const override;

private:
    std::string name_;
    std::string xml_;
};

DM_EXPORT_END
