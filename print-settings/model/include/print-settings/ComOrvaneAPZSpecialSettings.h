// The special settings and values: orientation and paper size applied to the page format,
// Range limits, the framework's own colour matching mode, and the paper, media and colour
// profile values.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/printing/PrintCore.h"
#include "print-settings/ComOrvaneAPZSettingModel.h"

// One paper of the printer's list: its PPD name and a page format for it (retained).
class ComOrvaneAPZConcretePaperSize {
public:
    using Sizes = std::map<std::string, std::shared_ptr<ComOrvaneAPZConcretePaperSize>>;
    ComOrvaneAPZConcretePaperSize(std::string name, PMPageFormat pageFormat);
    ~ComOrvaneAPZConcretePaperSize();
    // Copying is barred because the object holds a retained page format: a member-wise copy would
    // duplicate the pointer without a retain of its own, and two objects would then stand behind
    // one reference. Share instances through the shared_ptr entries of Sizes instead.
    ComOrvaneAPZConcretePaperSize(const ComOrvaneAPZConcretePaperSize&) = delete;
    ComOrvaneAPZConcretePaperSize& operator=(const ComOrvaneAPZConcretePaperSize&) = delete;
    // Paper name -> paper size from the printer's paper list (a later paper of the same name
    // wins); null without a list.
    [[nodiscard]] static std::shared_ptr<Sizes> paperSizesForPrinter(PMPrinter printer);
    // The session-and-ticket form answers nothing.
    [[nodiscard]] static std::shared_ptr<Sizes> paperSizesForPrinter(PMPrinter, PMPrintSession, const std::string&) {
        return nullptr;
    }
    const std::string& name() const { return name_; }
    // Hands out the held pointer without a further retain, so the caller borrows it. Code that
    // needs the format for longer than this object lives must take its own reference.
    PMPageFormat pageFormat() const { return pageFormat_; }

private:
    std::string name_;
    PMPageFormat pageFormat_;
};

// A setting whose values are matched by name to PMOrientation constants, so the code name of a
// value has to be spelled exactly as in the map, capitals and spaces included. Choosing a value
// goes through setConcreteValue, which this class replaces, while naming, listing and caching stay
// with the base class.
class ComOrvaneAPZConcretePageOrientationSetting : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
    // "Portrait" 1, "Landscape" 2, "Reverse Portrait" 3, "Reverse Landscape" 4.
    const std::map<std::string, PMOrientation>& orientationsMap();
    bool setConcreteValue(const PZValuePtr& value) override;

protected:
    // The test runs one way: it asks whether the other setting is of this class or derived from
    // it, not whether both have the same class. With a derived class on one side, swapping the two
    // objects can change the answer. The same pattern is repeated in the setting and value classes
    // below, where each must name its own class in the cast.
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSetting& other) const override {
        return dynamic_cast<const ComOrvaneAPZConcretePageOrientationSetting*>(&other) != nullptr;
    }

private:
    // The optional keeps "not filled yet" apart from an empty map. Since orientationsMap() returns
    // a reference, the map has to live in the object and not in a local.
    std::optional<std::map<std::string, PMOrientation>> orientationsMap_;
};

// A setting that needs more than the value's name to be applied: the name is looked up in the
// printer's paper list to find a page format. The page format found this way belongs to the entry
// in paperSizes_, so it is valid as long as that list, or another owner of the entry, is alive.
class ComOrvaneAPZConcretePaperSizeSetting : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
    // The named paper's page format, or null (also for no name).
    PMPageFormat pageFormatForName(const std::string& name);
    // Taken once from the print-settings object.
    std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> paperSizes();
    bool setConcreteValue(const PZValuePtr& value) override;

protected:
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSetting& other) const override {
        return dynamic_cast<const ComOrvaneAPZConcretePaperSizeSetting*>(&other) != nullptr;
    }

private:
    // Kept apart from the pointer below because null is a legitimate result: a printer without a
    // paper list yields null. Testing the pointer alone could not tell that answer from "not asked
    // yet" and would ask again on each call.
    bool paperSizesTaken_ = false;
    std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> paperSizes_;
};

// A setting described by two end values and a tick count instead of by a list to pick from. It
// also implements the range interface, so callers holding a ComOrvanePZCocoaPDESupportRangeSetting
// pointer can reach the limits without knowing this class.
class ComOrvaneAPZConcreteRangeSetting : public ComOrvaneAPZConcreteSetting,
                                         public ComOrvanePZCocoaPDESupportRangeSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
    // Both ends go through limit() and differ by key alone. The result is a setting value object,
    // not a bare number, and may be null, so callers have to test it before reading a name from
    // it.
    PZValuePtr minValue() override { return limit("PZRangeSettingMinValueKey"); }
    PZValuePtr maxValue() override { return limit("PZRangeSettingMaxValueKey"); }
    long long numberOfTickMarks() override;

protected:
    const PZKeyTable<ComOrvaneAPZConcreteSetting>& keyTable() const override;
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSetting& other) const override {
        return dynamic_cast<const ComOrvaneAPZConcreteRangeSetting*>(&other) != nullptr;
    }

private:
    PZValuePtr limit(const char* key);
};

// The framework's own setting: nothing is asked of the plug-in; the mode lives in the
// context's print settings.
class ComOrvaneAPZConcreteColorMatchingModeSetting : public ComOrvaneAPZConcreteSetting {
public:
    using ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting;
    // The overrides below answer from constants or from the two values kept here, which is why the
    // methods that would otherwise reach the plug-in are replaced one by one. A new attribute
    // added to the base class needs an override here too if it must not reach the plug-in.
    ~ComOrvaneAPZConcreteColorMatchingModeSetting() override;
    PZValuePtr vendorColorMatchingModeValue();
    PZValuePtr applicationColorMatchingModeValue();

    // The code name doubles as the text for people, since there is no plug-in to supply a
    // translated one.
    platform::Value humanReadableName() override { return name(); }
    // Type 2 is List in the setting interface, which fits a setting offering a fixed pair of
    // values.
    int type() override { return 2; }
    platform::Value constraints() override { return {}; }
    platform::Value toolTip() override { return {}; }
    // Applicability is constant, but whether the mode may be changed is decided separately by
    // canBeChanged(), so a caller has to ask both.
    bool isApplicable() override { return true; }
    bool canBeChanged() override;
    PZValueList supportedValues() override;
    PZValueList availableValues() override;
    PZValuePtr valueForName(const std::string& name) override;
    // The default is the vendor mode whatever mode is current. It goes through the accessor and
    // not the vendor_ member, which may still be null.
    PZValuePtr defaultValue() override { return vendorColorMatchingModeValue(); }
    PZValuePtr value() override;
    bool setConcreteValue(const PZValuePtr& value) override;
    // Nothing of the plug-in's to refresh.
    void updateAttributes() override {}

protected:
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSetting& other) const override {
        return dynamic_cast<const ComOrvaneAPZConcreteColorMatchingModeSetting*>(&other) != nullptr;
    }

private:
    // Held here so that repeated requests can hand out the same two objects. Both pointers start
    // out null.
    PZValuePtr vendor_, application_;
};

// The values "vendor" and "application" of the colour matching mode; no dynamic keys.
class ComOrvaneAPZColorMatchingModeValueImpl : public ComOrvaneAPZSettingValueImpl,
                                               public ComOrvanePZCocoaPDESupportSettingValue {
public:
    using ComOrvaneAPZSettingValueImpl::ComOrvaneAPZSettingValueImpl;
    // An empty attribute means "nothing", so a lookup by an unknown key ends here without an
    // answer. The null platform values below are treated the same way when they are wrapped in a
    // PZAttribute.
    PZAttribute attributeForKey(const std::string&) override { return {}; }
    platform::Value deviceDefinedID() override { return {}; }
    platform::Value humanReadableName() override { return name(); }
    platform::Value constraints() override { return {}; }
    platform::Value toolTip() override { return {}; }
    // Unlike its neighbours this answer is worked out in the implementation and not fixed here, so
    // availability can vary while isAvailableInPDE() stays false.
    bool isAvailable() override;
    bool isAvailableInPDE() override { return false; }
    platform::Value notLocalizedCategoryName() override { return {}; }
    platform::Value factoryProfileURL() override { return {}; }
    platform::Value categoryName() override { return {}; }
    platform::Value vendorName() override { return {}; }
    // The "no limitation" constant {-1, -1, 0, 0} is used and not an empty rectangle, because {0,
    // 0, 0, 0} is a different value and would not compare equal to it.
    PZGeometryRect marginsLimitation() override { return kPZNoMarginsLimitation; }
    // The paper, source and duplex answers from here on are zeros and false: a colour matching
    // mode has no geometry, but the value impl interface demands an answer for each special kind
    // of value.
    PZGeometryRect paperRect() override { return {}; }
    PZGeometryRect pageRect() override { return {}; }
    bool isAutoDuplexSupported() override { return false; }
    bool isManualDuplexSupported() override { return false; }
    bool isBannerPaper() override { return false; }
    bool isFullBleedSupported() override { return false; }
    bool isValid() override { return false; }
    bool isCustom() override { return false; }
    PZGeometrySize maxSupportedPaperSize() override { return {}; }
    PZGeometrySize minSupportedPaperSize() override { return {}; }
    PZGeometryRect supportedPaperMargins() override { return {}; }

protected:
    platform::Value profileIdentifier() override { return {}; }
    platform::Value allowedPaperSizeNames() override { return {}; }
    platform::Value disallowedPaperSizeNames() override { return {}; }
    platform::Value allowedMediaTypeNames() override { return {}; }
    platform::Value disallowedMediaTypeNames() override { return {}; }
    const PZKeyTable<ComOrvaneAPZSettingValueImpl>& keyTable() const override;
};

// ---- Special values: every answer read afresh from the value impl ----

class ComOrvaneAPZMediaTypeConcreteValue : public ComOrvaneAPZConcreteSettingValue, public ComOrvanePZMediaTypeValue {
public:
    using ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue;
    // Each getter asks valueImpl() again, so a change of the record or plug-in answer behind the
    // value shows at the next call and nothing has to be reset here.
    platform::Value categoryName() override { return valueImpl().categoryName(); }
    platform::Value vendorName() override { return valueImpl().vendorName(); }
    // Not part of ComOrvanePZMediaTypeValue, so it can be reached through this class but not
    // through the interface pointer.
    platform::Value notLocalizedCategoryName() { return valueImpl().notLocalizedCategoryName(); }
    PZGeometryRect marginsLimitation() override { return valueImpl().marginsLimitation(); }
    // Must agree with keyTable(): supportedAttributes() is built from the listed keys, so a key
    // answered by the table but missing from this list would not show up there.
    std::vector<std::string> keysOfSupportedAttributes() override;

protected:
    const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& keyTable() const override;
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue& other) const override {
        return dynamic_cast<const ComOrvaneAPZMediaTypeConcreteValue*>(&other) != nullptr;
    }
};

// A value that stands for a colour profile. Two locations are kept apart: the factory profile, and
// the current one, which may differ from it.
class ComOrvaneAPZColorSyncProfileConcreteValue : public ComOrvaneAPZConcreteSettingValue,
                                                  public ComOrvanePZColorSyncProfileValue {
public:
    using ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue;
    // The plain URL is the factory profile's, not the current one's. As the call is virtual, a
    // derived class that replaces factoryProfileURL() changes this answer as well.
    platform::Value URL() override { return factoryProfileURL(); }
    platform::Value factoryProfileURL() override { return valueImpl().factoryProfileURL(); }
    platform::Value currentProfileURL() override { return valueImpl().currentProfileURL(); }
    std::vector<std::string> keysOfSupportedAttributes() override;

protected:
    const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& keyTable() const override;
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue& other) const override {
        return dynamic_cast<const ComOrvaneAPZColorSyncProfileConcreteValue*>(&other) != nullptr;
    }
};

// A value that stands for a paper source: the custom sizes it takes, their margins, and the papers
// and media that go with it. Whether it is a roll is decided here from the code name, while the
// other special answers come from the value impl.
class ComOrvaneAPZPaperSourceConcreteValue : public ComOrvaneAPZConcreteSettingValue,
                                             public ComOrvanePZPaperSourceValue {
public:
    using ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue;
    PZGeometrySize maxSupportedPaperSize() override { return valueImpl().maxSupportedPaperSize(); }
    PZGeometrySize minSupportedPaperSize() override { return valueImpl().minSupportedPaperSize(); }
    PZGeometryRect supportedPaperMargins() override { return valueImpl().supportedPaperMargins(); }
    // Exactly the name "Roll".
    bool isRoll() override { return name() == "Roll"; }
    // These are lists of values of other settings, returned by value; the entries are shared
    // pointers, so copying a list does not copy the values.
    PZValueList applicablePaperSizes() override { return valueImpl().applicablePaperSizes(); }
    PZValueList applicableMediaTypes() override { return valueImpl().applicableMediaTypes(); }
    std::vector<std::string> keysOfSupportedAttributes() override;

protected:
    const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& keyTable() const override;
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue& other) const override {
        return dynamic_cast<const ComOrvaneAPZPaperSourceConcreteValue*>(&other) != nullptr;
    }
};

// A value that stands for a paper. Its rectangles are origin plus width and height, already
// converted from edges by the value impl, so callers must not subtract the origin again.
class ComOrvaneAPZPaperSizeConcreteValue : public ComOrvaneAPZConcreteSettingValue, public ComOrvanePZPaperSizeValue {
public:
    using ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue;
    // An impl that finds no dictionary for the paper answers the zero rectangle, so a width or
    // height of 0 should be checked before it is used as a divisor or a scale.
    PZGeometryRect paperRect() override { return valueImpl().paperRect(); }
    PZGeometryRect pageRect() override { return valueImpl().pageRect(); }
    bool isAutoDuplexSupported() override { return valueImpl().isAutoDuplexSupported(); }
    bool isManualDuplexSupported() override { return valueImpl().isManualDuplexSupported(); }
    bool isBannerPaper() override { return valueImpl().isBannerPaper(); }
    bool isFullBleedSupported() override { return valueImpl().isFullBleedSupported(); }
    bool isValid() override { return valueImpl().isValid(); }
    bool isCustom() override { return valueImpl().isCustom(); }
    std::vector<std::string> keysOfSupportedAttributes() override;

protected:
    const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& keyTable() const override;
    bool isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue& other) const override {
        return dynamic_cast<const ComOrvaneAPZPaperSizeConcreteValue*>(&other) != nullptr;
    }
};

// Registers the special rows (called from the built-in registrations).
void PZRegisterSpecialClasses();
