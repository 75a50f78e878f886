/*
 * Copies a service spec while dropping what it may not hold. clean() filters each value
 * recursively, then sanitizedSpec() checks the type of the keys it knows.
 */
#include "DMServiceSpecSanitizer.h"

#include <array>
#include <string_view>

#include "core/services/DMServiceConstants.h"

namespace dmservices {
namespace {

using platform::Value;

// Returns false if the value must be dropped, leaving out untouched. Containers are rebuilt from
// the items that pass: [1, null, "a"] becomes [1, "a"], so later items move up. A container left
// empty is still kept.
bool clean(const Value& in, Value& out) {
    switch (in.type()) {
    case Value::Type::Null:
    case Value::Type::Data:
    case Value::Type::Date:
        return false;
    case Value::Type::Array: {
        platform::Array array;
        for (const Value& item : *in.array()) {
            Value cleaned;
            if (clean(item, cleaned)) array.push_back(std::move(cleaned));
        }
        out = Value(std::move(array));
        return true;
    }
    case Value::Type::Dictionary: {
        platform::Dictionary dictionary;
        for (const auto& [key, value] : *in.dictionary()) {
            Value cleaned;
            if (clean(value, cleaned)) dictionary.set(key, std::move(cleaned));
        }
        out = Value(std::move(dictionary));
        return true;
    }
    default:
        out = in;
        return true;
    }
}

constexpr std::array<std::string_view, 7> kStringKeys{kURIProp,       kDeviceClassProp, kDeviceNameProp,
                                                      kServiceNameProp, kModelNameProp,  kVendorNameProp,
                                                      kConnectionTypeProp};
constexpr std::array<std::string_view, 2> kFlagKeys{kDMSkipReachabilityCheckProp, kDMShouldUpdateDeviceNameProp};

}  // namespace

platform::Dictionary sanitizedSpec(const platform::Dictionary& spec) {
    platform::Dictionary out;
    for (const auto& [key, value] : spec) {
        Value cleaned;
        if (!clean(value, cleaned)) continue;
        bool keep = true;
        // A key outside these lists passes with any type that clean() accepts, so unknown entries
        // survive.
        for (auto k : kStringKeys) keep = keep && (key != k || cleaned.isString());
        for (auto k : kFlagKeys) keep = keep && (key != k || cleaned.isNumber());
        // Checked after cleaning, so params is kept even if all its entries were dropped.
        if (key == kParamsProp) keep = cleaned.isDictionary();
        if (keep) out.set(key, std::move(cleaned));
    }
    return out;
}

}  // namespace dmservices
