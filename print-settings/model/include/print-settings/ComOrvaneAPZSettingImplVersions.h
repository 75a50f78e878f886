// The versioned setting and value impls: records for plug-ins of versions 10 to 30,
// single attributes for 40 and 50.
#pragma once

#include <optional>

#include "print-settings/ComOrvaneAPZSettingModel.h"

// ---- Setting impls ----

// Version 10: the setting's record and both value lists are held until update().
class ComOrvaneAPZSettingImplVer1 : public ComOrvaneAPZSettingImpl {
public:
    // The presetta comes in as a weak_ptr, so handing it over does not by itself keep the presetta
    // alive, and code that needs it has to lock the pointer and cope with it being gone.
    ComOrvaneAPZSettingImplVer1(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta);
    // The name key differs by record format: version-10 records use "CodeName", while Ver2 and its
    // subclass use "PZCodeName". Reading a record with the other format's key finds no name, and
    // initWithData() answers null in that case.
    virtual const char* settingValueNameKey() const { return "CodeName"; }
    // Answers a reference and not a copy. The record is held only until update(), so copy whatever
    // must survive an update before calling it.
    const platform::Value& data();
    PZValuePtr cachedValueForData(const platform::Value& record);

    PZAttribute attributeForKey(const std::string& key) override;
    PZValuePtr cachedValueForName(const std::string& name) override;
    void update() override;
    bool setValue(const PZValuePtr& value) override;
    platform::Value humanReadableName() override { return record(keys().humanReadableName); }
    platform::Value type() override;
    platform::Value constraints() override { return record(keys().constraints); }
    // The null test matters because RecordKeys may leave toolTip null. Such a class answers a null
    // Value here, and record() is not called with a null key.
    platform::Value toolTip() override { return keys().toolTip ? record(keys().toolTip) : platform::Value(); }
    bool isApplicable() override;
    bool canBeChanged() override;
    PZValueList supportedValues() override;
    PZValueList availableValues() override;
    PZValuePtr defaultValue() override;
    PZValuePtr value() override;

protected:
    // The entry names that differ between record formats. humanReadableName(), constraints() and
    // toolTip() fetch their key through the virtual keys(), so a subclass with another format
    // supplies a new table and does not have to override the three getters.
    struct RecordKeys {
        const char* humanReadableName;
        const char* constraints;
        const char* toolTip;  // null: none in this version
    };
    // Returns a reference, so an override has to answer a table that outlives the call, such as a
    // static one, and not a local.
    virtual const RecordKeys& keys() const;
    platform::Value record(const char* key);
    const PZKeyTable<ComOrvaneAPZSettingImpl>& keyTable() const override;
    void invalidateDropped(const std::vector<std::string>& keptNames);

private:
    PZValueList buildList(const platform::Value& records, bool giveRecords);
    // An empty optional means no record is held, which is different from holding a null Value.
    // Testing the Value for null instead would merge "not fetched" with "fetched, but nothing
    // there".
    std::optional<platform::Value> data_;
    // Optional for the same reason as data_: a list that was built and came out empty is still a
    // held list. The two lists are separate members, so code that drops held state has to reset
    // both.
    std::optional<PZValueList> supportedValues_, availableValues_;
};

// Version 20: tool tips, transformers, summary and status text.
class ComOrvaneAPZSettingImplVer2 : public ComOrvaneAPZSettingImplVer1 {
public:
    ComOrvaneAPZSettingImplVer2(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta);
    const char* settingValueNameKey() const override { return "PZCodeName"; }
    virtual platform::Value supportedTransformerNames() { return record("PZSettingSupportedTransformerNames"); }
    std::shared_ptr<ComOrvaneAPZSettingValueTransformer> valueTransformerForName(const std::string& name) override;
    // Hands out the map itself, so changes made by a caller are changes to this setting. The
    // entries are shared pointers: erasing one here does not destroy a transformer that someone
    // else still holds.
    std::map<std::string, std::shared_ptr<ComOrvaneAPZSettingValueTransformer>>& valueTransformers() {
        return valueTransformers_;
    }
    virtual platform::Value summary();
    // The same entry is read whatever the setting is called; the borderless wording of the key
    // does not limit it to one setting.
    virtual platform::Value statusText() { return record("PZPrintBorderlessSettingStatusTextKey"); }
    void invalidate() override;

protected:
    // This override is what redirects the inherited name, constraints and tool tip getters to the
    // version-20 entries. A getter added to Ver1 with a literal key would bypass it and read the
    // version-10 entry here too.
    const RecordKeys& keys() const override;
    const PZKeyTable<ComOrvaneAPZSettingImpl>& keyTable() const override;

private:
    std::map<std::string, std::shared_ptr<ComOrvaneAPZSettingValueTransformer>> valueTransformers_;
};

// Version 30: extra dynamic keys from the plug-in, values for any name of type-4 settings.
class ComOrvaneAPZSettingImplVer3 : public ComOrvaneAPZSettingImplVer2 {
public:
    ComOrvaneAPZSettingImplVer3(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta);
    // Type 4: a new value each call, never held.
    PZValuePtr valueForName(const std::string& name) override;
    PZAttribute valueForUndefinedKey(const std::string& key) override;
};

// Versions 40 and 50: every attribute asked of the plug-in on each call.
class ComOrvaneAPZSettingImplVer4 : public ComOrvaneAPZSettingImpl {
public:
    ComOrvaneAPZSettingImplVer4(std::string name, std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta);
    platform::Value valueNames();
    // The key asked for is "transformerNames", not the method's own name, so
    // attributeForKey("supportedTransformerNames") puts a different question to the plug-in.
    platform::Value supportedTransformerNames() { return attr("transformerNames"); }
    std::shared_ptr<ComOrvaneAPZSettingValueTransformer> valueTransformerForName(const std::string& name) override;
    std::map<std::string, std::shared_ptr<ComOrvaneAPZSettingValueTransformer>>& valueTransformers() {
        return valueTransformers_;
    }
    platform::Value summary();
    platform::Value statusText() { return attr("statusText"); }

    // The key goes to attr() unchanged, so attributeForKey("toolTip") asks exactly what toolTip()
    // asks.
    PZAttribute attributeForKey(const std::string& key) override { return attr(key); }
    PZValuePtr cachedValueForName(const std::string& name) override;
    // Empty because this class derives straight from the base and has none of Ver1's held record
    // or value lists to drop. It also leaves valueTransformers_ as it is, so update() does not
    // clear the transformers.
    void update() override {}
    bool setValue(const PZValuePtr& value) override;
    platform::Value humanReadableName() override { return attr("humanReadableName"); }
    platform::Value type() override;
    platform::Value constraints() override { return attr("constraints"); }
    platform::Value toolTip() override { return attr("toolTip"); }
    // Nothing is remembered between calls, so two calls may answer differently if the plug-in
    // changes its mind. Code that needs one consistent answer should call once and keep the
    // result; the same goes for canBeChanged().
    bool isApplicable() override { return attr("isApplicable").toBool(); }
    bool canBeChanged() override { return attr("canBeChanged").toBool(); }
    PZValueList supportedValues() override;
    PZValueList availableValues() override;
    PZValuePtr valueForName(const std::string& name) override;
    PZValuePtr defaultValue() override;
    PZValuePtr value() override;
    PZAttribute valueForUndefinedKey(const std::string& key) override;
    void invalidate() override;

protected:
    const PZKeyTable<ComOrvaneAPZSettingImpl>& keyTable() const override;

private:
    // Answers by value because no record is held here that a reference could point into.
    platform::Value attr(const std::string& key);
    bool listsName(const std::string& name);
    // The only state this class itself declares; all its other answers come from the plug-in or
    // are worked out per call.
    std::map<std::string, std::shared_ptr<ComOrvaneAPZSettingValueTransformer>> valueTransformers_;
};

// ---- Value impls ----

// Version 10: the value's record, the driver's own description in its "Value" entry.
class ComOrvaneAPZSettingValueImplVer1 : public ComOrvaneAPZSettingValueImpl {
public:
    // The setting is taken weakly, so this argument does not make a value keep its setting alive.
    // A strong pointer could close a cycle with a setting that holds lists of its values.
    ComOrvaneAPZSettingValueImplVer1(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl);
    // A value of the record's name (under nameKey, fixed per class) holding the record;
    // null when the record has no name.
    template <class T>
    static std::shared_ptr<ComOrvaneAPZSettingValueImpl> initWithData(
        const platform::Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl, const char* nameKey) {
        const platform::Value& name = data[nameKey];
        // Covers a missing name and one that is not a string. With nameKey "CodeName",
        // {"CodeName": "A4"} makes a value named A4, while {"CodeName": 7} gives null, as does the
        // first record when read with "PZCodeName". Callers must check the result before adding it
        // to a list.
        if (!name.string()) return nullptr;
        // T has to be Ver1 or a class derived from it, with a public constructor taking the name
        // and the setting. The shared pointer to the setting turns into a weak one on the way in.
        auto impl = std::make_shared<T>(*name.string(), settingImpl);
        // The record arrives only after construction, so T's constructor must not read data_ or
        // anything that depends on it.
        impl->setData(data);
        return impl;
    }
    const platform::Value& data() const { return data_; }
    // Replaces the record only. The name given at construction is not read again, so the caller
    // has to keep the two in step. References obtained earlier from driverData() may point into
    // the old record and must not be used afterwards.
    void setData(platform::Value data) { data_ = std::move(data); }
    const platform::Value& driverData() const { return data_["Value"]; }

    PZAttribute attributeForKey(const std::string& key) override { return entry(key); }
    platform::Value deviceDefinedID() override;
    platform::Value humanReadableName() override { return entry("UserName"); }
    platform::Value constraints() override { return entry("PZSettingValueConstraints"); }
    platform::Value toolTip() override { return {}; }
    bool isAvailable() override;
    platform::Value notLocalizedCategoryName() override { return {}; }
    platform::Value factoryProfileURL() override;
    // Ver2 and Ver3 do not override this, so version-20 and -30 records are also read with this
    // unprefixed key.
    platform::Value categoryName() override { return entry("PaperCategoryUserName"); }
    platform::Value vendorName() override { return {}; }
    // This answer also holds for version 20, since Ver2 inherits it; Ver3 is the first class to
    // replace it.
    PZGeometryRect marginsLimitation() override { return kPZNoMarginsLimitation; }
    PZGeometryRect paperRect() override;
    PZGeometryRect pageRect() override;
    // In version 10 the paper flags belong to the driver's own description, so they are read with
    // driver(). Ver2 finds the same facts directly in the record and uses entry().
    bool isAutoDuplexSupported() override { return driver("com.apple.print.PaperInfo.PMAutoDuplex").toBool(); }
    bool isManualDuplexSupported() override { return driver("com.apple.print.PaperInfo.PMManualDuplex").toBool(); }
    bool isBannerPaper() override { return driver("com.apple.print.PaperInfo.PMPaperBanner").toBool(); }
    bool isFullBleedSupported() override { return driver("com.apple.print.PaperInfo.PMPaperFullBleed").toBool(); }
    // Inherited unchanged by Ver2 and Ver3, as is isCustom(). Renaming either key to match the
    // "PZ" style of the later records would change all three versions.
    bool isValid() override { return entry("IsValid").toBool(); }
    bool isCustom() override { return entry("PaperSizeSettingValueIsCustom").toBool(); }
    PZGeometrySize maxSupportedPaperSize() override;
    PZGeometrySize minSupportedPaperSize() override;
    PZGeometryRect supportedPaperMargins() override;

protected:
    // For keys of the record itself, such as "UserName"; driver() is for keys of the nested driver
    // description, such as "AllowedMediaSizes". Choosing the wrong one looks for the key at the
    // wrong level.
    platform::Value entry(const std::string& key) const;
    platform::Value driver(const char* key) const;
    platform::Value profileIdentifier() override { return driver("PMColorDeviceProfileID"); }
    platform::Value allowedPaperSizeNames() override { return driver("AllowedMediaSizes"); }
    platform::Value disallowedPaperSizeNames() override { return driver("DisallowedMediaSizes"); }
    platform::Value allowedMediaTypeNames() override { return driver("AllowedMediaTypes"); }
    platform::Value disallowedMediaTypeNames() override { return driver("DisallowedMediaTypes"); }

private:
    platform::Value data_;
};

// Version 20 (and 30): records with "PZ…" keys; margins are never limited in 20.
class ComOrvaneAPZSettingValueImplVer2 : public ComOrvaneAPZSettingValueImplVer1,
                                         public ComOrvanePZCocoaPDESupportSettingValue {
public:
    ComOrvaneAPZSettingValueImplVer2(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl);
    platform::Value deviceDefinedID() override { return entry("PZSettingValueDeviceDefinedID"); }
    platform::Value humanReadableName() override { return entry("PZHumanReadableName"); }
    // Version 10 calls this entry "PZSettingValueConstraints", so a "PZ" prefix alone does not
    // show which record format a key belongs to.
    platform::Value constraints() override { return entry("PZConstraints"); }
    platform::Value toolTip() override { return entry("PZToolTip"); }
    bool isAvailable() override { return entry("PZSettingValueIsAvailable").toBool(); }
    // Answered by Ver2, its subclass and Ver4, which also derive from
    // ComOrvanePZCocoaPDESupportSettingValue. Ver1 does not, so callers must not expect this of a
    // version-10 value.
    bool isAvailableInPDE() override { return entry("PZSettingValueIsAvailableInPDE").toBool(); }
    platform::Value notLocalizedCategoryName() override { return entry("PZMediaTypeRawCategoryName"); }
    platform::Value vendorName() override { return entry("PZMediaTypeVendorName"); }
    platform::Value factoryProfileURL() override { return entry("PZColorSyncProfileFactoryURL"); }
    PZGeometryRect paperRect() override;
    PZGeometryRect pageRect() override;
    bool isAutoDuplexSupported() override { return entry("PZPaperSizeIsAutoDuplexSupported").toBool(); }
    bool isManualDuplexSupported() override { return entry("PZPaperSizeIsManualDuplexSupported").toBool(); }
    bool isBannerPaper() override { return entry("PZPaperSizeIsBanner").toBool(); }
    bool isFullBleedSupported() override { return entry("PZPaperSizeIsFullBleedSupported").toBool(); }
    PZGeometrySize maxSupportedPaperSize() override;
    PZGeometrySize minSupportedPaperSize() override;
    PZGeometryRect supportedPaperMargins() override;

protected:
    // This and the four name lists below move from the nested driver description to the record
    // itself, so a version-20 record needs no "Value" entry for them.
    platform::Value profileIdentifier() override { return entry("PZColorSyncProfileID"); }
    platform::Value allowedPaperSizeNames() override { return entry("PZPaperSourceValueAllowedPaperSizeNames"); }
    platform::Value disallowedPaperSizeNames() override { return entry("PZPaperSourceValueDisallowedPaperSizeNames"); }
    platform::Value allowedMediaTypeNames() override { return entry("PZPaperSourceValueAllowedMediaTypeNames"); }
    platform::Value disallowedMediaTypeNames() override { return entry("PZPaperSourceValueDisallowedMediaTypeNames"); }
    const PZKeyTable<ComOrvaneAPZSettingValueImpl>& keyTable() const override;
};

// Version 30 reads the same records with the same keys as version 20 and differs only in its
// margins limitation, so a change to a getter in Ver2 reaches version-30 values as well.
class ComOrvaneAPZSettingValueImplVer3 : public ComOrvaneAPZSettingValueImplVer2 {
public:
    ComOrvaneAPZSettingValueImplVer3(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl);
    PZGeometryRect marginsLimitation() override;
};

// Versions 40 and 50: every answer is a fresh question to the plug-in.
class ComOrvaneAPZSettingValueImplVer4 : public ComOrvaneAPZSettingValueImpl,
                                         public ComOrvanePZCocoaPDESupportSettingValue {
public:
    ComOrvaneAPZSettingValueImplVer4(std::string name, std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl);
    PZAttribute attributeForKey(const std::string& key) override { return attr(key); }
    platform::Value deviceDefinedID() override { return attr("deviceDefinedID"); }
    platform::Value humanReadableName() override { return attr("humanReadableName"); }
    platform::Value constraints() override { return attr("constraints"); }
    platform::Value toolTip() override { return attr("toolTip"); }
    bool isAvailable() override { return attr("isAvailable").toBool(); }
    bool isAvailableInPDE() override { return attr("isAvailableInPDE").toBool(); }
    platform::Value notLocalizedCategoryName() override { return attr("notLocalizedCategoryName"); }
    platform::Value factoryProfileURL() override { return attr("factoryProfileURL"); }
    platform::Value categoryName() override { return attr("categoryName"); }
    platform::Value vendorName() override { return attr("vendorName"); }
    PZGeometryRect marginsLimitation() override;
    PZGeometryRect paperRect() override;
    PZGeometryRect pageRect() override;
    bool isAutoDuplexSupported() override { return attr("isAutoDuplexSupported").toBool(); }
    bool isManualDuplexSupported() override { return attr("isManualDuplexSupported").toBool(); }
    bool isBannerPaper() override { return attr("isBannerPaper").toBool(); }
    bool isFullBleedSupported() override { return attr("isFullBleedSupported").toBool(); }
    bool isValid() override { return attr("isValid").toBool(); }
    bool isCustom() override { return attr("isCustom").toBool(); }
    PZGeometrySize maxSupportedPaperSize() override;
    PZGeometrySize minSupportedPaperSize() override;
    PZGeometryRect supportedPaperMargins() override;

protected:
    // Not const and answering by value, unlike the record classes' data(): each call is a question
    // to the plug-in, with no stored record behind it.
    platform::Value attr(const std::string& key);
    // The one getter here whose key is not its own name: the plug-in is asked for "ID", and
    // attributeForKey("profileIdentifier") would be another question.
    platform::Value profileIdentifier() override { return attr("ID"); }
    platform::Value allowedPaperSizeNames() override { return attr("allowedPaperSizeNames"); }
    platform::Value disallowedPaperSizeNames() override { return attr("disallowedPaperSizeNames"); }
    platform::Value allowedMediaTypeNames() override { return attr("allowedMediaTypeNames"); }
    platform::Value disallowedMediaTypeNames() override { return attr("disallowedMediaTypeNames"); }
    const PZKeyTable<ComOrvaneAPZSettingValueImpl>& keyTable() const override;
};

// Geometry from four edges read in single precision, differences in single precision.
PZGeometryRect PZRectFromEdges(const platform::Value& left, const platform::Value& top, const platform::Value& right,
                               const platform::Value& bottom);
// A dictionary with the given edge keys; absent dictionary -> fallback without reading.
PZGeometryRect PZRectFromDictionary(const platform::Value& d, const char* const keys[4], PZGeometryRect fallback);
// Takes no fallback, unlike PZRectFromDictionary(), so a caller that wants its own answer for an
// absent dictionary has to test d before calling.
PZGeometrySize PZSizeFromDictionary(const platform::Value& d, const char* widthKey, const char* heightKey);
