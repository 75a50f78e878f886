// ADMInfoValue and ADMInfo: the read interface over model documents.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class ADMInfo;
using ADMInfoList = std::vector<std::shared_ptr<ADMInfo>>;
// Attribute (property) name to value text.
using ADMAttributes = std::map<std::string, std::string>;

// "Not found" index, as collections answer it.
inline constexpr std::uint64_t kDMNotFound = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Typed values of one element. Each answers a null value for "none".
class ADMInfoValue {
public:
    virtual ~ADMInfoValue() = default;
    virtual platform::Value stringValue() const = 0;
    virtual platform::Value numberValue() const = 0;
    virtual platform::Value dataValue() const = 0;
    virtual platform::Value dateValue() const = 0;
    virtual platform::Value value() const = 0;
};

// One element of a document tree: a name, string properties, ordered children
// found by name, position or property, and a typed value.
//
// Trees are built and merged by one thread, then only read; every operation
// is then safe from any number of threads. Lazily computed fields are filled
// under a per-element lock. Missing names, indexes or properties answer empty
// results; nothing reports an error.
class ADMInfo : public ADMInfoValue {
public:
    virtual std::uint64_t count() const = 0;
    // Children in order; empty for none.
    virtual ADMInfoList allInfos() const = 0;
    // Elements along a "/"-separated path; empty for none.
    virtual ADMInfoList infoForPath(const std::string& path) const = 0;
    virtual std::shared_ptr<ADMInfo> infoNamed(const std::string& name) const = 0;
    virtual std::shared_ptr<ADMInfo> infoNamedAtIndex(const std::string& name, std::uint64_t index) const = 0;
    virtual std::shared_ptr<ADMInfo> infoNamedWithProperties(const std::string& name,
                                                            const ADMAttributes& properties) const = 0;
    virtual std::shared_ptr<ADMInfo> infoNamedWithPropertyValue(const std::string& name, const std::string& value,
                                                               const std::string& property) const = 0;
    virtual std::optional<std::string> name() const = 0;
    // Empty optional for none.
    virtual std::optional<ADMAttributes> properties() const = 0;
    // The text of the property, or nothing. A shortcut over properties().
    std::optional<std::string> property(const std::string& key) const;
};

DM_EXPORT_END
