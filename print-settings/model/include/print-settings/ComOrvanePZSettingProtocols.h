// The public interfaces of settings, setting values and setting groups, and the attribute
// type through which their attributes are read by key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class ComOrvaneAPZConcreteSettingValue;
class ComOrvaneAPZSettingValueTransformer;

using PZValuePtr = std::shared_ptr<ComOrvaneAPZConcreteSettingValue>;
using PZValueList = std::vector<PZValuePtr>;

// Rectangles (origin, width, height) and sizes in the plug-in's units.
struct PZGeometryRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PZGeometryRect&, const PZGeometryRect&) = default;
};
struct PZGeometrySize {
    double width = 0, height = 0;
    friend bool operator==(const PZGeometrySize&, const PZGeometrySize&) = default;
};
inline constexpr PZGeometryRect kPZNoMarginsLimitation{-1, -1, 0, 0};

// Boxed geometry: {"x", "y", "width", "height"} and {"width", "height"}.
platform::Value PZBoxRect(const PZGeometryRect& r);
platform::Value PZBoxSize(const PZGeometrySize& s);

// One attribute read by key: nothing, a plain value, a setting value or a list of them.
// A null platform value and a null setting value are nothing.
class PZAttribute {
public:
    enum class Kind { Nothing, Plain, SettingValue, SettingValues };

    PZAttribute() = default;
    PZAttribute(platform::Value v);
    PZAttribute(PZValuePtr v);
    PZAttribute(PZValueList list);
    PZAttribute(bool b) : PZAttribute(platform::Value(b)) {}

    Kind kind() const { return kind_; }
    bool isNothing() const { return kind_ == Kind::Nothing; }
    explicit operator bool() const { return !isNothing(); }
    // The plain value; the null value for the other kinds.
    const platform::Value& plain() const { return kind_ == Kind::Plain ? plain_ : platform::Value::null(); }
    const PZValuePtr& settingValue() const;
    const PZValueList& settingValues() const;

    // Value equality: plain values by contents, setting values by class and name.
    bool operator==(const PZAttribute& other) const;

private:
    Kind kind_ = Kind::Nothing;
    platform::Value plain_;
    PZValuePtr value_;
    PZValueList values_;
};

using PZAttributeDictionary = std::map<std::string, PZAttribute>;

// Contract for all interfaces below: answers are read when asked (and cached by the
// public objects); an object whose print-settings object has gone answers nothing, NO or 0.
class ComOrvanePZSettingValue {
public:
    virtual ~ComOrvanePZSettingValue() = default;
    virtual std::string name() const = 0;
    virtual platform::Value humanReadableName() = 0;
    virtual bool isAvailable() = 0;
    virtual platform::Value constraints() = 0;
    virtual platform::Value toolTip() = 0;
    virtual std::vector<std::string> keysOfSupportedAttributes() = 0;
    virtual PZAttribute attributeForKey(const std::string& key) = 0;
    // Every listed key that answers something; null when none does or none is listed.
    virtual std::optional<PZAttributeDictionary> supportedAttributes() = 0;
};

class ComOrvanePZCocoaPDESupportSettingValue {
public:
    virtual ~ComOrvanePZCocoaPDESupportSettingValue() = default;
    virtual bool isAvailableInPDE() = 0;
};

class ComOrvanePZSetting {
public:
    virtual ~ComOrvanePZSetting() = default;
    virtual std::string name() const = 0;
    virtual platform::Value humanReadableName() = 0;
    virtual int type() = 0;  // 1 Boolean, 2 List, 3 Range, 4 any name
    virtual platform::Value constraints() = 0;
    virtual platform::Value toolTip() = 0;
    virtual bool isApplicable() = 0;
    virtual bool canBeChanged() = 0;
    virtual PZValueList supportedValues() = 0;
    virtual PZValueList availableValues() = 0;
    virtual PZValuePtr valueForName(const std::string& name) = 0;
    virtual PZValuePtr valueForDeviceDefinedID(const platform::Value& identifier) = 0;
    virtual PZValuePtr defaultValue() = 0;
    virtual PZValuePtr value() = 0;
    virtual bool setValue(const PZValuePtr& value) = 0;
};

class ComOrvanePZCocoaPDESupportSetting {
public:
    virtual ~ComOrvanePZCocoaPDESupportSetting() = default;
    virtual std::shared_ptr<ComOrvaneAPZSettingValueTransformer> valueTransformerForName(const std::string& name) = 0;
    virtual platform::Value summary() = 0;
    virtual platform::Value statusText() = 0;
};

class ComOrvanePZSettingGroup {
public:
    virtual ~ComOrvanePZSettingGroup() = default;
    virtual ComOrvanePZSettingGroup* subGroupForName(const std::string& name) = 0;
    virtual std::string name() = 0;
    virtual platform::Value humanReadableName() = 0;
    virtual std::vector<std::string> settingNames() = 0;
    virtual std::vector<std::string> subGroupNames() = 0;
    virtual unsigned type() = 0;  // 0 Undefined, 1 Tab, 2 Advanced
};

// The special value interfaces: answered by every value impl, offered publicly by the
// special value classes of a few settings.
class ComOrvanePZColorSyncProfileValue {
public:
    virtual ~ComOrvanePZColorSyncProfileValue() = default;
    virtual platform::Value URL() = 0;
    virtual platform::Value factoryProfileURL() = 0;
    virtual platform::Value currentProfileURL() = 0;
};

class ComOrvanePZMediaTypeValue {
public:
    virtual ~ComOrvanePZMediaTypeValue() = default;
    virtual platform::Value categoryName() = 0;
    virtual platform::Value vendorName() = 0;
    virtual PZGeometryRect marginsLimitation() = 0;
};

class ComOrvanePZPaperSizeValue {
public:
    virtual ~ComOrvanePZPaperSizeValue() = default;
    virtual PZGeometryRect paperRect() = 0;
    virtual PZGeometryRect pageRect() = 0;
    virtual bool isAutoDuplexSupported() = 0;
    virtual bool isManualDuplexSupported() = 0;
    virtual bool isBannerPaper() = 0;
    virtual bool isFullBleedSupported() = 0;
    virtual bool isValid() = 0;
    virtual bool isCustom() = 0;
};

class ComOrvanePZPaperSourceValue {
public:
    virtual ~ComOrvanePZPaperSourceValue() = default;
    virtual PZGeometrySize maxSupportedPaperSize() = 0;
    virtual PZGeometrySize minSupportedPaperSize() = 0;
    virtual PZGeometryRect supportedPaperMargins() = 0;
    virtual bool isRoll() = 0;
    virtual PZValueList applicablePaperSizes() = 0;
    virtual PZValueList applicableMediaTypes() = 0;
};

class ComOrvanePZCocoaPDESupportRangeSetting {
public:
    virtual ~ComOrvanePZCocoaPDESupportRangeSetting() = default;
    virtual PZValuePtr minValue() = 0;
    virtual PZValuePtr maxValue() = 0;
    virtual long long numberOfTickMarks() = 0;
};
