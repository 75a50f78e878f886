// Device settings: a model of a device-specific subclass describes the keys it supports and
// its per-key rules; a proxy in front of it passes reads, writes and validations on, refuses
// read-only keys and records which keys were written, so only changes go to the device.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kDMDeviceSettingsDomain = "com.qz.kpw.Core.DeviceSettings";
inline constexpr long long kDMDeviceSettingsValidationError = -1001;

// A range as (location, length); validators read it as (minimum, maximum) where they say so.
struct DMRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    friend bool operator==(const DMRange&, const DMRange&) = default;
};

// A set of Unicode code points.
class DMCharacterSet {
public:
    DMCharacterSet() = default;
    // Every code point of the UTF-8 text.
    static DMCharacterSet withCharacters(std::string_view utf8);
    // first..last, both included.
    static DMCharacterSet withRange(char32_t first, char32_t last);
    DMCharacterSet& add(const DMCharacterSet& other);
    bool contains(char32_t c) const;

private:
    std::map<char32_t, char32_t> ranges_;  // first -> last, disjoint
};

class IDMDeviceSettings {
public:
    virtual ~IDMDeviceSettings() = default;
    virtual std::vector<std::string> supportedKeys() = 0;
    virtual bool isKeySupported(std::string_view key) = 0;
    virtual bool isKeyReadOnly(std::string_view key) = 0;
    virtual platform::Value valueForKey(std::string_view key) = 0;  // null: none
    virtual void setValue(platform::Value value, std::string_view key) = 0;
    // value may be replaced by a corrected one.
    virtual bool validateValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) = 0;
};

// Contract:
// - Subclasses answer supportedKeys, readOnlyKeys and modelProtocol, and fill the answer
//   table by message name: "K" + "Values", "K" + "Range", "K" + "CharacterSet", and the
//   validation method "validate" + K capitalised + ":error:"; other named calls go in the
//   same table (defineCall), for the proxy to forward.
// - Values are kept by key in the model (valueForKey/setValue), overridable.
// - No lock: one thread at a time.
class ADMDeviceSettingsModel : public platform::Object, public std::enable_shared_from_this<ADMDeviceSettingsModel> {
public:
    using Validator = std::function<bool(platform::Value& value, platform::Error* error)>;
    using Call = std::function<platform::Value(const platform::Array& arguments)>;

    ADMDeviceSettingsModel() = default;
    ~ADMDeviceSettingsModel() override = default;

    virtual const platform::InterfaceInfo* modelProtocol() const { return nullptr; }
    virtual std::vector<std::string> supportedKeys() const { return {}; }
    virtual std::vector<std::string> readOnlyKeys() const { return {}; }
    // Keys whose values a description shows as "<hidden>".
    virtual std::vector<std::string> secretKeys() const { return {}; }

    bool isKeyReadOnly(std::string_view key) const;
    // True for the range and values questions and for names that contain a supported key
    // (case-insensitively).
    bool allowsSelector(std::string_view selector) const;

    virtual platform::Value valueForKey(std::string_view key) const;
    virtual void setValue(platform::Value value, std::string_view key);

    std::optional<platform::Array> supportedValuesForKey(std::string_view key) const;
    DMRange supportedRangeOfValuesForKey(std::string_view key) const;  // (0, 0): none
    std::optional<DMCharacterSet> supportedCharacterSetForKey(std::string_view key) const;

    // The key's validation method, or YES when it has none.
    bool validateValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr);

    // Validators for validation methods to call.
    bool validateEnumeratedValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;
    bool validateStringValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;
    bool validateEmailValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;
    bool validateNumberValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;
    bool validateDateValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;
    bool validateMinMaxValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) const;

    // The string cut to the key's maximum length (in characters; a maximum of 0 or 1: no limit).
    std::string truncatedStringForString(std::string_view string, std::string_view key) const;
    // The string without the characters outside the key's character set (when it has one).
    std::string stringWithSupportedCharactersForString(std::string_view string, std::string_view key) const;
    // Now with the minute increased by one and the seconds set to 0, in local time.
    static platform::Date startOfNextMinute();

    // Named calls (respondsToSelector: and the call itself).
    bool respondsToSelector(std::string_view selector) const;
    // Unknown names fail with kDMUnrecognizedSelectorDomain.
    platform::Value invoke(std::string_view selector, const platform::Array& arguments = {},
                           platform::Error* error = nullptr);

protected:
    void defineValues(std::string message, platform::Array values);
    void defineRange(std::string message, DMRange range);
    void defineCharacterSet(std::string message, DMCharacterSet set);
    void defineValidator(std::string selector, Validator validator);
    void defineCall(std::string selector, Call call);

private:
    std::map<std::string, platform::Array, std::less<>> values_;
    std::map<std::string, DMRange, std::less<>> ranges_;
    std::map<std::string, DMCharacterSet, std::less<>> characterSets_;
    std::map<std::string, Validator, std::less<>> validators_;
    std::map<std::string, Call, std::less<>> calls_;
    platform::Dictionary settings_;
};

// The failure of a named call nobody answers.
inline constexpr std::string_view kDMUnrecognizedSelectorDomain = "com.orvane.platform.UnrecognizedSelector";

// Contract: no lock, one thread at a time. The modified-key set only grows.
class ADMDeviceSettingsProxy final : public platform::Object, public IDMDeviceSettings {
public:
    explicit ADMDeviceSettingsProxy(std::shared_ptr<ADMDeviceSettingsModel> model) : model_(std::move(model)) {}
    // initWithModel: - empty without a model.
    static std::shared_ptr<ADMDeviceSettingsProxy> create(std::shared_ptr<ADMDeviceSettingsModel> model);

    const std::shared_ptr<ADMDeviceSettingsModel>& model() const { return model_; }
    const std::set<std::string>& modifiedValueKeys() const { return modifiedValueKeys_; }

    std::vector<std::string> supportedKeys() override;
    bool isKeySupported(std::string_view key) override;
    bool isKeyReadOnly(std::string_view key) override;
    // Other keys: none.
    platform::Value valueForKey(std::string_view key) override;
    // Supported and writable: to the model, recorded. Read-only or other keys: ignored.
    void setValue(platform::Value value, std::string_view key) override;
    // Other keys: the validation error and NO.
    bool validateValue(platform::Value& value, std::string_view key, platform::Error* error = nullptr) override;

    bool conformsToProtocol(const platform::InterfaceInfo* protocol) const;
    bool respondsToSelector(std::string_view selector) const;
    // A call forwarded to the model: unknown to it, the model's error; not allowed by it, or
    // a setter of a read-only key, dropped (null); a setter records its key.
    platform::Value invoke(std::string_view selector, const platform::Array& arguments = {},
                           platform::Error* error = nullptr);
    // "set" + X + ":" gives X with its first letter lower-cased when that is a supported key,
    // else upper-cased; other names none.
    std::optional<std::string> keyFromSetSelector(std::string_view selector) const;

    // Base description and the map of the supported keys to their values (secret ones hidden).
    std::string description() const;
    bool isEqual(const std::shared_ptr<platform::Object>& other) const;
    std::size_t hash() const;

private:
    std::shared_ptr<ADMDeviceSettingsModel> model_;
    std::set<std::string> modifiedValueKeys_;
};

DM_EXPORT_END
