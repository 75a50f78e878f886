// ADMProtocolInfo: one "Protocol" of a service.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <optional>

#include "core/modelinfo/ADMInfo.h"

class ADMProtocolInfo {
public:
    [[nodiscard]] static std::shared_ptr<ADMProtocolInfo> create(std::shared_ptr<ADMInfo> info);

    // Text of "ImplementorClass".
    std::optional<std::string> implementorClassName() const;
    // Feature name to value ("" for a feature with properties); nothing when empty.
    std::optional<platform::Dictionary> supportedFeatures() const;
    // Property name to text of one feature; nothing when empty.
    std::optional<platform::Dictionary> supportedPropertiesForFeature(const std::string& featureName) const;

    const std::shared_ptr<ADMInfo>& info() const { return info_; }

private:
    explicit ADMProtocolInfo(std::shared_ptr<ADMInfo> info) : info_(std::move(info)) {}
    std::shared_ptr<ADMInfo> info_;
};

DM_EXPORT_END
