// Smart groups: rules over device attributes (WZTSmartGroupRule), a named group with its
// members (WZTSmartGroup, WZTSmartGroupDeviceInfo), and the user's ordered list of groups
// kept in the utility's defaults under "SmartGroups" (WZTSmartGroupsManager).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

class WZTDeviceDataSourceProtocol;
class WZTDeviceInfo;
namespace platform {
class UserDefaults;
}

// Keys of the stored form.
inline constexpr std::string_view kWZTSmartGroupsDefaultsKey = "SmartGroups";
inline constexpr std::string_view kWZTSmartGroupNameKey = "SmartGroupName";
inline constexpr std::string_view kWZTSmartGroupRulesKey = "SmartGroupRules";
inline constexpr std::string_view kWZTSmartGroupRulesMatchStyleKey = "SmartGroupRulesMatchStyle";
inline constexpr std::string_view kWZTSmartGroupRulePropertyKey = "SmartGroupRuleProperty";
inline constexpr std::string_view kWZTSmartGroupRuleCriterionKey = "SmartGroupRuleCriterion";
inline constexpr std::string_view kWZTSmartGroupRuleValueTypeKey = "SmartGroupRuleValueType";
inline constexpr std::string_view kWZTSmartGroupRuleValueKey = "SmartGroupRuleValue";
inline constexpr std::string_view kWZTDefaultSmartGroupName = "Smart Group";

// Properties, criteria, value types and match styles (numbered as stored).
enum : long long {
    kWZTSmartGroupRulePropertyModel = 0,
    kWZTSmartGroupRulePropertyName = 1,
    kWZTSmartGroupRulePropertyURI = 2,
    kWZTSmartGroupRulePropertyIPAddress = 3,
    kWZTSmartGroupRulePropertyConnectionType = 4,
};
enum : long long {
    kWZTSmartGroupRuleCriterionContains = 0,
    kWZTSmartGroupRuleCriterionDoesntContain = 1,
    kWZTSmartGroupRuleCriterionIs = 2,
    kWZTSmartGroupRuleCriterionIsNot = 3,
    kWZTSmartGroupRuleCriterionStartsWith = 4,
    kWZTSmartGroupRuleCriterionEndsWith = 5,
};
enum : long long {
    kWZTSmartGroupRuleValueTypeText = -1,  // a text rule
    kWZTSmartGroupRuleValueTypeUSB = 0,
    kWZTSmartGroupRuleValueTypeIP = 1,
    kWZTSmartGroupRuleValueTypeBonjour = 2,
    kWZTSmartGroupRuleValueTypeBluetooth = 3,
};
enum : long long {
    kWZTSmartGroupMatchAll = 0,
    kWZTSmartGroupMatchAny = 1,
};

// One rule. Main thread (like everything here).
class WZTSmartGroupRule {
public:
    WZTSmartGroupRule() = default;  // model contains "", a text rule
    WZTSmartGroupRule(long long property, long long criterion, long long valueType)
        : property_(property), criterion_(criterion), valueType_(valueType) {}
    WZTSmartGroupRule(long long property, long long criterion, std::string value)
        : property_(property), criterion_(criterion), value_(std::move(value)) {}

    long long property() const { return property_; }
    long long criterion() const { return criterion_; }
    long long valueType() const { return valueType_; }
    const std::string& value() const { return value_; }
    void setProperty(long long p) { property_ = p; }
    void setCriterion(long long c) { criterion_ = c; }
    void setValueType(long long t) { valueType_ = t; }
    void setValue(std::string v) { value_ = std::move(v); }

    // A connection-type rule, or a text whose blanks and tabs trimmed leave something.
    bool canBeApplied() const;

    platform::Dictionary serializeSmartGroupRule() const;
    // Numbers read as 32-bit. A stored text-property rule (0–3) without a value type reads as a
    // text rule (its text kept); a connection-type rule without one reads as USB.
    static std::shared_ptr<WZTSmartGroupRule> smartGroupRuleFromDictionary(const platform::Dictionary& dictionary);

    // The editor's pop-up tables: localized title → number ("Localizable" of the utility).
    static std::map<std::string, long long> propertiesDictionary();
    static std::map<std::string, long long> criteriaDictionaryForProperty(long long property);
    // Nothing for a text property.
    static std::optional<std::map<std::string, long long>> valueTypesDictionaryForProperty(long long property);

    bool operator==(const WZTSmartGroupRule& other) const {
        return property_ == other.property_ && criterion_ == other.criterion_ && valueType_ == other.valueType_ &&
               value_ == other.value_;
    }

private:
    long long property_ = kWZTSmartGroupRulePropertyModel;
    long long criterion_ = kWZTSmartGroupRuleCriterionContains;
    long long valueType_ = kWZTSmartGroupRuleValueTypeText;
    std::string value_;
};

using WZTSmartGroupRules = std::vector<std::shared_ptr<WZTSmartGroupRule>>;

// A member: one group's wrapper of a device record.
class WZTSmartGroupDeviceInfo {
public:
    explicit WZTSmartGroupDeviceInfo(std::shared_ptr<WZTDeviceInfo> device) : device_(std::move(device)) {}
    const std::shared_ptr<WZTDeviceInfo>& deviceInfo() const { return device_; }

private:
    std::shared_ptr<WZTDeviceInfo> device_;
};

class WZTSmartGroup {
public:
    WZTSmartGroup(std::string name, WZTSmartGroupRules rules, long long matchStyle)
        : name_(std::move(name)), rules_(std::move(rules)), matchStyle_(matchStyle) {}

    // "Smart Group" for a group without name.
    std::string name() const { return name_.empty() ? std::string(kWZTDefaultSmartGroupName) : name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const WZTSmartGroupRules& rules() const { return rules_; }
    void setRules(WZTSmartGroupRules rules) { rules_ = std::move(rules); }
    long long matchStyle() const { return matchStyle_; }
    void setMatchStyle(long long style) { matchStyle_ = style; }

    std::size_t numberOfDevices() const { return devices_.size(); }
    std::shared_ptr<WZTSmartGroupDeviceInfo> deviceAtIndex(std::size_t index) const;
    // The index, or nothing.
    std::optional<std::size_t> indexOfDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) const;
    std::shared_ptr<WZTSmartGroupDeviceInfo> smartGroupDeviceForDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) const;
    // Appends the member only when it satisfies the rules under the match style.
    void addDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device);
    void removeDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device);
    void removeAllDevices() { devices_.clear(); }
    const std::vector<std::shared_ptr<WZTSmartGroupDeviceInfo>>& devices() const { return devices_; }

    platform::Dictionary serializeSmartGroup() const;
    static std::shared_ptr<WZTSmartGroup> smartGroupFromDictionary(const platform::Dictionary& dictionary);

    // Matching.
    static bool deviceIsSuitableForRules(const WZTDeviceInfo& device, const WZTSmartGroupRules& rules, long long style);
    static bool deviceIsSuitableForRule(const WZTDeviceInfo& device, const WZTSmartGroupRule& rule);
    static bool deviceIsSuitableForConnectionType(const WZTDeviceInfo& device, long long valueType);

    // Same name (after the default), match style and rules; members do not count.
    bool operator==(const WZTSmartGroup& other) const;

private:
    std::string name_;
    WZTSmartGroupRules rules_;
    long long matchStyle_;
    std::vector<std::shared_ptr<WZTSmartGroupDeviceInfo>> devices_;
};

// Contract:
// - Main thread only. The data source is not owned; its owner clears it before it goes.
// - The list is stored under "SmartGroups" of the given defaults on every change (not only when
//   the manager goes), so a crash loses nothing; serializeSmartGroups writes it at once too.
// - Re-matching keeps a member object while its record is the very same object.
class WZTSmartGroupsManager {
public:
    explicit WZTSmartGroupsManager(std::shared_ptr<platform::UserDefaults> defaults);
    ~WZTSmartGroupsManager();
    WZTSmartGroupsManager(const WZTSmartGroupsManager&) = delete;
    WZTSmartGroupsManager& operator=(const WZTSmartGroupsManager&) = delete;

    WZTDeviceDataSourceProtocol* dataSource() const { return dataSource_; }
    // Re-matches every group.
    void setDataSource(WZTDeviceDataSourceProtocol* dataSource);

    std::size_t numberOfSmartGroups() const { return groups_.size(); }
    std::shared_ptr<WZTSmartGroup> smartGroupAtIndex(std::size_t index) const;
    std::optional<std::size_t> indexOfSmartGroup(const WZTSmartGroup& group) const;
    static std::shared_ptr<WZTSmartGroup> smartGroupWithName(std::string name, WZTSmartGroupRules rules, long long style);
    void addSmartGroup(const std::shared_ptr<WZTSmartGroup>& group);
    void removeSmartGroupAtIndex(std::size_t index);
    void insertSmartGroup(const std::shared_ptr<WZTSmartGroup>& group, std::size_t index);
    void replaceSmartGroupAtIndex(std::size_t index, const std::shared_ptr<WZTSmartGroup>& group);
    std::shared_ptr<WZTSmartGroup> smartGroupWithName(std::string_view name) const;
    std::shared_ptr<WZTSmartGroup> smartGroupForSmartGroupDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) const;
    void update();
    void updateSmartGroup(const WZTSmartGroup& group, std::string name, WZTSmartGroupRules rules, long long style);
    std::string uniqueSmartGroupNameForProposedName(const std::string& proposed) const;
    // Nothing when group is not in the list.
    std::optional<std::string> uniqueNameForSmartGroup(const WZTSmartGroup& group, const std::string& proposed) const;

    void serializeSmartGroups();
    std::vector<std::shared_ptr<WZTSmartGroup>> smartGroupsFromUserDefaults() const;

private:
    void rematch(WZTSmartGroup& group);
    bool nameTaken(const std::string& name, const WZTSmartGroup* except) const;

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::vector<std::shared_ptr<WZTSmartGroup>> groups_;  // in the user's order
    WZTDeviceDataSourceProtocol* dataSource_ = nullptr;
};
