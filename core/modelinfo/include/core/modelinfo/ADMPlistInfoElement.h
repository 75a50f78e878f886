// ADMPlistInfoElement: an ADMInfo over one property-list value.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <mutex>

#include "core/modelinfo/ADMInfo.h"

// Children come from dictionary entries (named by key, in key order) and array
// items (unnamed); they are made on first request and kept. Properties and
// selection by property are not available in property lists.
class ADMPlistInfoElement final : public ADMInfo, public std::enable_shared_from_this<ADMPlistInfoElement> {
public:
    [[nodiscard]] static std::shared_ptr<ADMPlistInfoElement> plistInfoWithName(std::optional<std::string> name,
                                                                               platform::Value info);

    platform::Value stringValue() const override;
    platform::Value numberValue() const override;
    platform::Value dataValue() const override;
    platform::Value dateValue() const override;
    platform::Value value() const override { return info_; }

    std::uint64_t count() const override;
    ADMInfoList allInfos() const override;
    ADMInfoList infoForPath(const std::string& path) const override;
    std::shared_ptr<ADMInfo> infoNamed(const std::string& name) const override;
    std::shared_ptr<ADMInfo> infoNamedAtIndex(const std::string& name, std::uint64_t index) const override;
    std::shared_ptr<ADMInfo> infoNamedWithProperties(const std::string& name, const ADMAttributes&) const override;
    std::shared_ptr<ADMInfo> infoNamedWithPropertyValue(const std::string& name, const std::string&,
                                                       const std::string&) const override;
    std::optional<std::string> name() const override { return name_; }
    std::optional<ADMAttributes> properties() const override { return std::nullopt; }

    bool isDictionary() const { return info_.isDictionary(); }
    bool isArray() const { return info_.isArray(); }
    std::string description() const;

private:
    ADMPlistInfoElement(std::optional<std::string> name, platform::Value info);
    const ADMInfoList& children() const;

    std::optional<std::string> name_;
    platform::Value info_;
    mutable std::once_flag childrenOnce_;
    mutable ADMInfoList infoList_;  // filled once under childrenOnce_
};

DM_EXPORT_END
