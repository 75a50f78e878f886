// Shared helpers of the ADMInfo interface.
#include "core/modelinfo/ADMInfo.h"

std::optional<std::string> ADMInfo::property(const std::string& key) const {
    auto props = properties();
    if (!props) return std::nullopt;
    auto it = props->find(key);
    if (it == props->end()) return std::nullopt;
    return it->second;
}
