// Configuration infos over Core's info trees.
#include "common-lib/WZTInfo.h"


// Wraps a node of a shared, read-only info tree: look-ups go to the node, and child nodes come
// back wrapped in the same way. Without a node, the methods answer with null, nothing or an empty
// value instead of failing.
WZTInfo::WZTInfo(std::shared_ptr<const ADMInfo> info) : info_(std::move(info)) {}

std::shared_ptr<WZTInfo> WZTInfo::infoNamed(const std::string& name) const {
    if (!info_) return nullptr;
    auto child = info_->infoNamed(name);
    return child ? std::make_shared<WZTInfo>(std::move(child)) : nullptr;
}

WZTInfoList WZTInfo::allInfos() const {
    WZTInfoList out;
    if (!info_) return out;
    for (auto& child : info_->allInfos()) out.push_back(std::make_shared<WZTInfo>(std::move(child)));
    return out;
}

std::string WZTInfo::name() const { return info_ ? info_->name().value_or(std::string()) : std::string(); }

std::optional<std::string> WZTInfo::stringValue() const {
    if (!info_) return std::nullopt;
    const platform::Value v = info_->stringValue();
    if (const std::string* s = v.string()) return *s;
    return std::nullopt;
}

std::optional<double> WZTInfo::numberValue() const {
    // A node without a text has no number either, whatever the tree's own numberValue would give
    // for it.
    if (!stringValue()) return std::nullopt;
    const platform::Value v = info_->numberValue();
    if (!v.isNumber()) return std::nullopt;
    return v.toDouble();
}

platform::Dictionary WZTInfo::properties() const {
    platform::Dictionary out;
    if (!info_) return out;
    if (auto attributes = info_->properties())
        for (const auto& [key, value] : *attributes) out.set(key, value);
    return out;
}
