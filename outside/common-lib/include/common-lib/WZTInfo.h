// WZTInfo: one node of a configuration tree, read through Core's info trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/modelinfo/ADMInfo.h"
#include "platform/foundation/Value.h"

class WZTInfo;
using WZTInfoList = std::vector<std::shared_ptr<WZTInfo>>;

// Contract:
// - A WZTInfo wraps one element of a parsed configuration tree; the tree is
//   never changed after the provider built it, so any thread may read it.
// - Missing children, values or properties answer empty results, never errors.
class WZTInfo {
public:
    explicit WZTInfo(std::shared_ptr<const ADMInfo> info);

    // The first child with that name, or nothing.
    std::shared_ptr<WZTInfo> infoNamed(const std::string& name) const;
    // The children in stored order.
    WZTInfoList allInfos() const;
    // The element's name ("" for none).
    std::string name() const;
    // The element's text; nothing for an element without text (a presence flag)
    // or with children.
    std::optional<std::string> stringValue() const;
    // The text read as a number in the C locale; nothing when there is no text.
    std::optional<double> numberValue() const;
    // The attributes, name to text.
    platform::Dictionary properties() const;

    const std::shared_ptr<const ADMInfo>& info() const { return info_; }

private:
    std::shared_ptr<const ADMInfo> info_;
};
