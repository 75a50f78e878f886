// ComOrvaneATLJSSettingValue: one value (choice) of a job setting.
//
// A value is immutable: a name plus an attribute dictionary that carries what the
// PPD says about the choice (media geometry, media ID, margins). Values are shared
// between a setting's value list and its current/default slots; compare them by
// name. Thread-safe because nothing changes after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "outside/driver-core/TLMediaSizeRect.h"
#include "platform/foundation/Value.h"

// Attribute keys of a value (besides the PaperRect.../PageRect... keys of ComOrvaneTLJSNames.h).
inline constexpr std::string_view ComOrvanekTLJSValueNameKey = "Name";                          // string
inline constexpr std::string_view ComOrvanekTLJSValueIntegerKey = "Integer";                    // integer; else the name parsed
inline constexpr std::string_view ComOrvanekTLJSValueEnumKey = "Enum";                          // integer; else integerValue
inline constexpr std::string_view ComOrvanekTLJSValueIsCustomMediaSizeKey = "IsCustomMediaSize";  // bool
inline constexpr std::string_view ComOrvanekTLJSValueIsBannerKey = "IsBanner";                  // bool (*OVNBanner)
inline constexpr std::string_view ComOrvanekTLJSValueSupportsFullBleedKey = "SupportsFullBleed";  // bool (*OVNFullBleed)
inline constexpr std::string_view ComOrvanekTLJSValueIsCustomMediaTypeKey = "IsCustomMediaType";  // bool
inline constexpr std::string_view ComOrvanekTLJSValueOriginalMediaNameKey = "OriginalMediaName";  // string
inline constexpr std::string_view ComOrvanekTLJSValueMediaIDKey = "MediaID";                    // integer (*OVNMediaID)
// Margin limits of a media type in points (*OVNMarginsLimitation "top left bottom right").
inline constexpr std::string_view ComOrvanekTLJSValueMarginsLimitationTopKey = "MarginsLimitationTop";
inline constexpr std::string_view ComOrvanekTLJSValueMarginsLimitationLeftKey = "MarginsLimitationLeft";
inline constexpr std::string_view ComOrvanekTLJSValueMarginsLimitationBottomKey = "MarginsLimitationBottom";
inline constexpr std::string_view ComOrvanekTLJSValueMarginsLimitationRightKey = "MarginsLimitationRight";

class ComOrvaneATLJSSettingValue {
public:
    ComOrvaneATLJSSettingValue(std::string name, platform::Dictionary attributes = {});

    // A media-size value made from a media-size attribute dictionary (the name from
    // ComOrvanekTLJSValueNameKey, "Custom" when missing). Never null.
    [[nodiscard]] static std::shared_ptr<ComOrvaneATLJSSettingValue> settingValueWithMediaSizeAttributes(
        const platform::Dictionary& attributes);

    const std::string& name() const { return name_; }
    const platform::Dictionary& attributes() const { return attributes_; }

    // Integer attribute, else the name as a decimal number, else 0.
    std::int64_t integerValue() const;
    // Name "True"/"true"/"Yes"/"On"/"1" (any case) is true; else integerValue != 0.
    bool booleanValue() const;
    // Enum attribute, else integerValue.
    std::int64_t enumValue() const;

    bool isCustomMediaSize() const;
    bool isBanner() const;
    bool supportsFullBleed() const;
    // Whole medium, top-left origin, points: {0, 0, length, width} for PPD sizes.
    TLMediaSizeRect paperRect() const;
    // Imageable area in the paper's coordinates, points.
    TLMediaSizeRect pageRect() const;

    bool isCustomMediaType() const;
    // The media name given by the job for a custom media type; else name().
    std::string originalMediaName() const;
    std::int64_t mediaID() const;
    double marginsLimitationTop() const;
    double marginsLimitationLeft() const;
    double marginsLimitationBottom() const;
    double marginsLimitationRight() const;

private:
    std::string name_;
    platform::Dictionary attributes_;
};
