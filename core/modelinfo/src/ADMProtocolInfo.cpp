// One protocol of a service: implementor class and features.
#include "core/modelinfo/ADMProtocolInfo.h"

#include "core/modelinfo/DMModelInfoConstants.h"

using platform::Value;

std::shared_ptr<ADMProtocolInfo> ADMProtocolInfo::create(std::shared_ptr<ADMInfo> info) {
    // Refusing null here is what lets the other methods use info_ without a check.
    if (!info) return nullptr;
    return std::shared_ptr<ADMProtocolInfo>(new ADMProtocolInfo(std::move(info)));
}

std::optional<std::string> ADMProtocolInfo::implementorClassName() const {
    auto element = info_->infoNamed("ImplementorClass");
    const Value text = element ? element->stringValue() : Value();
    if (const std::string* s = text.string()) return *s;
    return std::nullopt;
}

// Maps feature names to text. Features without a name are skipped, and so are those with neither
// children nor text. If nothing is left, the result is nullopt and not an empty dictionary.
std::optional<platform::Dictionary> ADMProtocolInfo::supportedFeatures() const {
    auto features = info_->infoNamed("FeaturesList");
    if (!features) return std::nullopt;
    platform::Dictionary out;
    for (std::uint64_t i = 0; i < features->count(); ++i) {
        auto feature = features->infoNamedAtIndex(std::string(kDMFeatureKey), i);
        auto name = feature ? feature->property("name") : std::nullopt;
        if (!name) continue;
        // A feature with children gets the same fixed text whatever it contains. Its details are
        // read through supportedPropertiesForFeature().
        if (feature->count() > 0) {
            out.set(*name, Value(""));
        } else if (const Value text = feature->stringValue(); text.isString()) {
            out.set(*name, text);
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Reads the named properties below one feature, with the name passed on exactly as given. An
// unknown feature and a feature without usable properties both give nullopt, so the caller can't
// tell them apart.
std::optional<platform::Dictionary> ADMProtocolInfo::supportedPropertiesForFeature(const std::string& featureName) const {
    auto features = info_->infoNamed("FeaturesList");
    auto feature = features ? features->infoNamedWithPropertyValue(std::string(kDMFeatureKey), featureName, "name")
                            : nullptr;
    if (!feature) return std::nullopt;
    platform::Dictionary out;
    for (std::uint64_t i = 0; i < feature->count(); ++i) {
        auto property = feature->infoNamedAtIndex("Property", i);
        auto name = property ? property->property("name") : std::nullopt;
        if (!name) continue;
        if (const Value text = property->stringValue(); text.isString()) out.set(*name, text);
    }
    if (out.empty()) return std::nullopt;
    return out;
}
