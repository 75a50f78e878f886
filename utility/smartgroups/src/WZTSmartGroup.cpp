/*
 * Decides which devices belong to which group by testing device attributes against text or
 * connection-type rules, and turns groups to and from dictionaries in the user defaults. The
 * manager loads the groups at construction without members; setting a data source, or calling
 * update(), walks its devices and offers each to the groups through addDevice, which does the
 * filtering. Edits to the list write the whole list back, but members are not stored and are
 * rebuilt by matching. Groups are looked up by value (name, style, rules), while members are
 * looked up by object identity, so both kinds of equality matter when changing this code.
 */
#include "utility/smartgroups/WZTSmartGroup.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceDataSourceProtocol.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTUniversalURITool.h"
#include "platform/foundation/UserDefaults.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// Works byte by byte, so the result has the same length as the input, which the ends-with test
// relies on. The unsigned char parameter matters: passing a negative char to std::tolower is
// undefined.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A stored number as the design reads it: 32 bits, widened.
long long number(const platform::Dictionary& d, std::string_view key, long long fallback) {
    const platform::Value* v = d.find(key);
    // A missing key and a value of another type both give the fallback.
    if (!v || !v->isNumber()) return fallback;
    // Keeps the low 32 bits and sign-extends them, so a stored 4294967295 reads as -1, the number
    // of a text rule.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->toInt()));
}

// Nothing means the device has no string for that property, which is different from an empty
// string: the caller then fails the rule whatever its criterion. The URI is the one property that
// is always present.
std::optional<std::string> attribute(const WZTDeviceInfo& device, long long property) {
    switch (property) {
        case kWZTSmartGroupRulePropertyModel: {
            const platform::Value v = device.objectForKey(kWZTDeviceInfoModelNameKey);
            if (v.string()) return *v.string();
            return std::nullopt;
        }
        case kWZTSmartGroupRulePropertyName: {
            const platform::Value v = device.objectForKey(kWZTDeviceInfoNameKey);
            if (v.string()) return *v.string();
            return std::nullopt;
        }
        case kWZTSmartGroupRulePropertyURI: return device.uri();
        case kWZTSmartGroupRulePropertyIPAddress: {
            const platform::Value v = device.objectForKey(kWZTDeviceInfoIPAddressKey);
            if (v.string()) return *v.string();
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Checks the URI's prefix first and builds the URI tool only if that fails. The prefix test runs
// on a lowered copy, so the scheme's case does not matter; the tool gets the URI as it is.
bool isBonjour(const WZTDeviceInfo& device) {
    std::string uri = lower(device.uri());
    // rfind with position 0 can match only at the start, so this is a starts-with test that does
    // not scan the rest.
    if (uri.rfind(std::string(kWZTMDNSScheme), 0) == 0 || uri.rfind(std::string(kWZTDNSSDScheme), 0) == 0) return true;
    return WZTUniversalURITool(device.uri()).connectionType() == kWZTUniversalURIConnectionTypeDNSSD;
}

}  // namespace

// WZTSmartGroupRule

bool WZTSmartGroupRule::canBeApplied() const {
    // Any value type other than text passes, because such a rule is decided by its number and
    // needs no text.
    if (valueType_ != kWZTSmartGroupRuleValueTypeText) return true;
    return value_.find_first_not_of(" \t") != std::string::npos;
}

// All four keys are written for both kinds of rule; a connection-type rule usually carries an
// empty text, which is ignored on reading.
platform::Dictionary WZTSmartGroupRule::serializeSmartGroupRule() const {
    return platform::Dictionary{{std::string(kWZTSmartGroupRulePropertyKey), property_},
                                {std::string(kWZTSmartGroupRuleCriterionKey), criterion_},
                                {std::string(kWZTSmartGroupRuleValueTypeKey), valueType_},
                                {std::string(kWZTSmartGroupRuleValueKey), value_}};
}

std::shared_ptr<WZTSmartGroupRule> WZTSmartGroupRule::smartGroupRuleFromDictionary(const platform::Dictionary& d) {
    long long property = number(d, kWZTSmartGroupRulePropertyKey, 0);
    long long criterion = number(d, kWZTSmartGroupRuleCriterionKey, 0);
    // Without a value type a text property stays a text rule (its text is not lost).
    long long fallbackType = property >= kWZTSmartGroupRulePropertyModel && property <= kWZTSmartGroupRulePropertyIPAddress
                                 ? kWZTSmartGroupRuleValueTypeText
                                 : kWZTSmartGroupRuleValueTypeUSB;
    // With no stored type, property 2 gives -1 (text) and property 4 gives 0 (USB). A stored type
    // wins over this fallback even if it does not fit the property.
    long long valueType = number(d, kWZTSmartGroupRuleValueTypeKey, fallbackType);
    if (valueType == kWZTSmartGroupRuleValueTypeText) {
        // A missing or non-string text becomes an empty one; the rule is still created, and
        // canBeApplied() then reports false for it.
        const platform::Value* v = d.find(kWZTSmartGroupRuleValueKey);
        return std::make_shared<WZTSmartGroupRule>(property, criterion, v && v->string() ? *v->string() : std::string());
    }
    return std::make_shared<WZTSmartGroupRule>(property, criterion, valueType);
}

// The map is ordered by localized title, not by number, and two properties translated to the same
// title would collapse into one entry. The numbers are the stored ones and must stay in step with
// the enum.
std::map<std::string, long long> WZTSmartGroupRule::propertiesDictionary() {
    return {{utility::localizedString("kSmartGroupRulePropertyModel"), 0},
            {utility::localizedString("kSmartGroupRulePropertyName"), 1},
            {utility::localizedString("kSmartGroupRulePropertyURI"), 2},
            {utility::localizedString("kSmartGroupRulePropertyIPAddress"), 3},
            {utility::localizedString("kSmartGroupRulePropertyConnectionType"), 4}};
}

std::map<std::string, long long> WZTSmartGroupRule::criteriaDictionaryForProperty(long long property) {
    // Only "is" and "is not" are offered because deviceIsSuitableForRule rejects other criteria
    // for a connection type.
    if (property == kWZTSmartGroupRulePropertyConnectionType)
        return {{utility::localizedString("kSmartGroupRuleCriterionIs"), 2},
                {utility::localizedString("kSmartGroupRuleCriterionIsNot"), 3}};
    return {{utility::localizedString("kSmartGroupRuleCriterionContains"), 0},
            {utility::localizedString("kSmartGroupRuleCriterionDoesntContain"), 1},
            {utility::localizedString("kSmartGroupRuleCriterionIs"), 2},
            {utility::localizedString("kSmartGroupRuleCriterionIsNot"), 3},
            {utility::localizedString("kSmartGroupRuleCriterionStartsWith"), 4},
            {utility::localizedString("kSmartGroupRuleCriterionEndsWith"), 5}};
}

std::optional<std::map<std::string, long long>> WZTSmartGroupRule::valueTypesDictionaryForProperty(long long property) {
    if (property != kWZTSmartGroupRulePropertyConnectionType) return std::nullopt;
    return std::map<std::string, long long>{{utility::localizedString("kSmartGroupRuleValueTypeUSB"), 0},
                                            {utility::localizedString("kSmartGroupRuleValueTypeIP"), 1},
                                            {utility::localizedString("kSmartGroupRuleValueTypeBonjour"), 2},
                                            {utility::localizedString("kSmartGroupRuleValueTypeBluetooth"), 3}};
}

// WZTSmartGroup

std::shared_ptr<WZTSmartGroupDeviceInfo> WZTSmartGroup::deviceAtIndex(std::size_t index) const {
    return index < devices_.size() ? devices_[index] : nullptr;
}

std::optional<std::size_t> WZTSmartGroup::indexOfDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) const {
    // Compares pointers: another wrapper of the same device is not found.
    auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - devices_.begin());
}

std::shared_ptr<WZTSmartGroupDeviceInfo> WZTSmartGroup::smartGroupDeviceForDeviceInfo(
    const std::shared_ptr<WZTDeviceInfo>& device) const {
    if (!device) return nullptr;
    // Compares the records by value, so an equal but distinct record still finds its member; the
    // first match wins.
    for (const auto& member : devices_)
        if (member->deviceInfo() && *member->deviceInfo() == *device) return member;
    return nullptr;
}

void WZTSmartGroup::addDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) {
    if (!device || !device->deviceInfo()) return;
    // An unsuitable device is dropped silently. There is no duplicate check, so adding the same
    // member twice lists it twice.
    if (deviceIsSuitableForRules(*device->deviceInfo(), rules_, matchStyle_)) devices_.push_back(device);
}

void WZTSmartGroup::removeDevice(const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) {
    // Removes each occurrence of this very object; an object that is not a member changes nothing.
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

platform::Dictionary WZTSmartGroup::serializeSmartGroup() const {
    platform::Array rules;
    for (const auto& r : rules_)
        if (r) rules.emplace_back(r->serializeSmartGroupRule());
    // Uses name() rather than the raw field, so a group without a name is stored, and later read
    // back, as "Smart Group".
    return platform::Dictionary{{std::string(kWZTSmartGroupNameKey), name()},
                                {std::string(kWZTSmartGroupRulesKey), std::move(rules)},
                                {std::string(kWZTSmartGroupRulesMatchStyleKey), matchStyle_}};
}

std::shared_ptr<WZTSmartGroup> WZTSmartGroup::smartGroupFromDictionary(const platform::Dictionary& d) {
    const platform::Value* name = d.find(kWZTSmartGroupNameKey);
    WZTSmartGroupRules rules;
    // Entries that are not dictionaries are skipped, so one bad entry does not cost the group its
    // other rules.
    if (const platform::Value* list = d.find(kWZTSmartGroupRulesKey); list && list->array())
        for (const auto& item : *list->array())
            if (item.dictionary())
                if (auto rule = WZTSmartGroupRule::smartGroupRuleFromDictionary(*item.dictionary())) rules.push_back(rule);
    // A missing match style reads as 0, match all. The new group has no members until it is
    // matched against a data source.
    return std::make_shared<WZTSmartGroup>(name && name->string() ? *name->string() : std::string(), std::move(rules),
                                           number(d, kWZTSmartGroupRulesMatchStyleKey, 0));
}

bool WZTSmartGroup::deviceIsSuitableForConnectionType(const WZTDeviceInfo& device, long long valueType) {
    // USB and Bluetooth follow the connection type alone. Network devices are split by isBonjour,
    // so a device never counts as both IP and Bonjour.
    int type = device.connectionType();
    switch (valueType) {
        case kWZTSmartGroupRuleValueTypeUSB: return type == kWZTConnectionTypeUSB;
        case kWZTSmartGroupRuleValueTypeIP: return type == kWZTConnectionTypeNetwork && !isBonjour(device);
        case kWZTSmartGroupRuleValueTypeBonjour: return type == kWZTConnectionTypeNetwork && isBonjour(device);
        case kWZTSmartGroupRuleValueTypeBluetooth: return type == kWZTConnectionTypeBluetooth;
        default: return false;
    }
}

bool WZTSmartGroup::deviceIsSuitableForRule(const WZTDeviceInfo& device, const WZTSmartGroupRule& rule) {
    if (rule.property() >= kWZTSmartGroupRulePropertyModel && rule.property() <= kWZTSmartGroupRulePropertyIPAddress) {
        std::optional<std::string> s = attribute(device, rule.property());
        if (!s) return false;
        const std::string& v = rule.value();
        // The lowered copies serve the contains, starts-with and ends-with tests; "is" and "is
        // not" compare the originals. For "Printer", contains "print" holds, but is "printer" does
        // not.
        std::string ls = lower(*s), lv = lower(v);
        switch (rule.criterion()) {
            case kWZTSmartGroupRuleCriterionContains: return v.empty() || ls.find(lv) != std::string::npos;
            // An empty text is contained in everything, so this must be false for it to stay the
            // exact opposite of "contains".
            case kWZTSmartGroupRuleCriterionDoesntContain: return !v.empty() && ls.find(lv) == std::string::npos;
            case kWZTSmartGroupRuleCriterionIs: return *s == v;
            case kWZTSmartGroupRuleCriterionIsNot: return *s != v;
            case kWZTSmartGroupRuleCriterionStartsWith: return v.empty() || ls.find(lv) == 0;
            case kWZTSmartGroupRuleCriterionEndsWith: {
                if (v.empty()) return true;
                // Looks at the last occurrence, since an earlier one may not reach the end. For
                // "lab-zt-zt" and "zt" it is at 7, and 7 + 2 equals the length 9, so it matches;
                // for "zt-lab" it is at 0, and 0 + 2 is not 6.
                std::size_t at = ls.rfind(lv);
                return at != std::string::npos && at + lv.size() == ls.size();
            }
            // An unknown criterion lets the device through for a text property, whereas for a
            // connection type it rejects the device.
            default: return true;
        }
    }
    if (rule.property() == kWZTSmartGroupRulePropertyConnectionType) {
        // A device whose connection type is 0 fails "is not" as well as "is"; without this line it
        // would satisfy every "is not" rule.
        if (device.connectionType() == 0) return false;
        bool suitable = deviceIsSuitableForConnectionType(device, rule.valueType());
        if (rule.criterion() == kWZTSmartGroupRuleCriterionIs) return suitable;
        if (rule.criterion() == kWZTSmartGroupRuleCriterionIsNot) return !suitable;
        return false;
    }
    return false;
}

bool WZTSmartGroup::deviceIsSuitableForRules(const WZTDeviceInfo& device, const WZTSmartGroupRules& rules, long long style) {
    if (style == kWZTSmartGroupMatchAll) {
        // One failing or null rule rejects the device. With no rules the loop finds nothing to
        // reject, so every device matches.
        for (const auto& rule : rules)
            if (!rule || !deviceIsSuitableForRule(device, *rule)) return false;
        return true;
    }
    if (style == kWZTSmartGroupMatchAny) {
        // One passing rule is enough and null rules are skipped. An empty list matches no device,
        // the reverse of match all.
        for (const auto& rule : rules)
            if (rule && deviceIsSuitableForRule(device, *rule)) return true;
        return false;
    }
    // An unknown match style accepts every device, whatever the rules say.
    return true;
}

bool WZTSmartGroup::operator==(const WZTSmartGroup& other) const {
    if (this == &other) return true;
    if (name() != other.name() || matchStyle_ != other.matchStyle_ || rules_.size() != other.rules_.size()) return false;
    // Rules are compared position by position, so the same rules in another order make a different
    // group. Two null rules count as equal.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (rules_[i] == other.rules_[i]) continue;
        if (!rules_[i] || !other.rules_[i] || !(*rules_[i] == *other.rules_[i])) return false;
    }
    return true;
}

// WZTSmartGroupsManager

WZTSmartGroupsManager::WZTSmartGroupsManager(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
    groups_ = smartGroupsFromUserDefaults();
}

WZTSmartGroupsManager::~WZTSmartGroupsManager() { serializeSmartGroups(); }

void WZTSmartGroupsManager::setDataSource(WZTDeviceDataSourceProtocol* dataSource) {
    // Setting null is allowed: the update then empties all groups, which also releases their hold
    // on the device records.
    dataSource_ = dataSource;
    update();
}

std::shared_ptr<WZTSmartGroup> WZTSmartGroupsManager::smartGroupAtIndex(std::size_t index) const {
    return index < groups_.size() ? groups_[index] : nullptr;
}

std::optional<std::size_t> WZTSmartGroupsManager::indexOfSmartGroup(const WZTSmartGroup& group) const {
    // Finds the first group equal by value, so a copy works as the argument, and of two equal
    // groups the earlier one is returned.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (*groups_[i] == group) return i;
    return std::nullopt;
}

std::shared_ptr<WZTSmartGroup> WZTSmartGroupsManager::smartGroupWithName(std::string name, WZTSmartGroupRules rules,
                                                                         long long style) {
    return std::make_shared<WZTSmartGroup>(std::move(name), std::move(rules), style);
}

void WZTSmartGroupsManager::addSmartGroup(const std::shared_ptr<WZTSmartGroup>& group) {
    // Null groups are refused here, on insert and on replace, and loading yields none. The loops
    // over groups_ depend on this, as they dereference without checking.
    if (!group) return;
    // The group is listed with the members it came with; matching happens on the next update().
    groups_.push_back(group);
    serializeSmartGroups();
}

void WZTSmartGroupsManager::removeSmartGroupAtIndex(std::size_t index) {
    if (index >= groups_.size()) return;
    groups_.erase(groups_.begin() + static_cast<long>(index));
    serializeSmartGroups();
}

void WZTSmartGroupsManager::insertSmartGroup(const std::shared_ptr<WZTSmartGroup>& group, std::size_t index) {
    // An index equal to the size is valid and appends.
    if (!group || index > groups_.size()) return;
    groups_.insert(groups_.begin() + static_cast<long>(index), group);
    serializeSmartGroups();
}

void WZTSmartGroupsManager::replaceSmartGroupAtIndex(std::size_t index, const std::shared_ptr<WZTSmartGroup>& group) {
    if (!group || index >= groups_.size()) return;
    groups_[index] = group;
    serializeSmartGroups();
}

std::shared_ptr<WZTSmartGroup> WZTSmartGroupsManager::smartGroupWithName(std::string_view name) const {
    for (const auto& g : groups_)
        if (g->name() == name) return g;
    return nullptr;
}

std::shared_ptr<WZTSmartGroup> WZTSmartGroupsManager::smartGroupForSmartGroupDevice(
    const std::shared_ptr<WZTSmartGroupDeviceInfo>& device) const {
    // The search does not stop at the first hit: if a member object sits in several groups, the
    // last one is returned.
    std::shared_ptr<WZTSmartGroup> found;
    for (const auto& g : groups_)
        if (g->indexOfDevice(device)) found = g;
    return found;
}

void WZTSmartGroupsManager::rematch(WZTSmartGroup& group) {
    // This must be a copy: devices() returns a reference to the vector that the next line clears.
    std::vector<std::shared_ptr<WZTSmartGroupDeviceInfo>> aside = group.devices();
    group.removeAllDevices();
    if (!dataSource_) return;
    for (std::size_t i = 0; i < dataSource_->deviceCount(); ++i) {
        std::shared_ptr<WZTDeviceInfo> record = dataSource_->deviceAtIndex(i);
        if (!record) continue;
        std::shared_ptr<WZTSmartGroupDeviceInfo> member;
        // Reusing the old wrapper keeps references held elsewhere valid, since members are found
        // by pointer.
        for (const auto& old : aside)
            if (old->deviceInfo() == record) {
                member = old;
                break;
            }
        if (!member) member = std::make_shared<WZTSmartGroupDeviceInfo>(record);
        // addDevice applies the rules, so a member that no longer fits drops out here. Members end
        // up in the data source's order.
        group.addDevice(member);
    }
}

void WZTSmartGroupsManager::update() {
    for (const auto& g : groups_) rematch(*g);
}

void WZTSmartGroupsManager::updateSmartGroup(const WZTSmartGroup& group, std::string name, WZTSmartGroupRules rules,
                                             long long style) {
    // The index is taken before anything changes, because the lookup is by value and group may be
    // the listed object itself, which the setters below alter.
    std::optional<std::size_t> index = indexOfSmartGroup(group);
    if (!index) return;
    WZTSmartGroup& target = *groups_[*index];
    target.setName(std::move(name));
    target.setRules(std::move(rules));
    target.setMatchStyle(style);
    // Runs after all three setters, so members are tested against the new rules and style
    // together.
    rematch(target);
    serializeSmartGroups();
}

bool WZTSmartGroupsManager::nameTaken(const std::string& name, const WZTSmartGroup* except) const {
    // The exception is one object, by pointer; another group with the same name still counts.
    // Names are compared after the default is applied.
    for (const auto& g : groups_)
        if (g.get() != except && g->name() == name) return true;
    return false;
}

std::string WZTSmartGroupsManager::uniqueSmartGroupNameForProposedName(const std::string& proposed) const {
    if (!nameTaken(proposed, nullptr)) return proposed;
    // With "Lab" and "Lab 1" taken, "Lab" becomes "Lab 2". The loop ends because the list is
    // finite and each number gives a new candidate.
    for (unsigned long n = 1;; ++n) {
        std::string candidate = proposed + " " + std::to_string(n);
        if (!nameTaken(candidate, nullptr)) return candidate;
    }
}

std::optional<std::string> WZTSmartGroupsManager::uniqueNameForSmartGroup(const WZTSmartGroup& group,
                                                                          const std::string& proposed) const {
    std::optional<std::size_t> index = indexOfSmartGroup(group);
    if (!index) return std::nullopt;
    // Takes the listed object, as group may be an equal copy and nameTaken excludes by pointer.
    // Leaving it out lets a group keep its present name unchanged.
    const WZTSmartGroup* self = groups_[*index].get();
    if (!nameTaken(proposed, self)) return proposed;
    // If another group is "Lab" and this one is "Lab 1", proposing "Lab" gives "Lab 2".
    for (unsigned long n = 1;; ++n) {
        std::string candidate = proposed + " " + std::to_string(n);
        // A candidate the group itself holds counts as taken.
        if (!nameTaken(candidate, nullptr)) return candidate;
    }
}

void WZTSmartGroupsManager::serializeSmartGroups() {
    if (!defaults_) return;
    platform::Array stored;
    // Rewrites the whole list in order, replacing what was stored; position in the array is the
    // only record of the user's order.
    for (const auto& g : groups_) stored.emplace_back(g->serializeSmartGroup());
    defaults_->setObject(kWZTSmartGroupsDefaultsKey, std::move(stored));
    defaults_->synchronize();
}

std::vector<std::shared_ptr<WZTSmartGroup>> WZTSmartGroupsManager::smartGroupsFromUserDefaults() const {
    std::vector<std::shared_ptr<WZTSmartGroup>> out;
    if (!defaults_) return out;
    auto stored = defaults_->arrayForKey(kWZTSmartGroupsDefaultsKey);
    // No stored array means an empty list, as on a first start.
    if (!stored) return out;
    for (const auto& item : *stored)
        if (item.dictionary())
            if (auto g = WZTSmartGroup::smartGroupFromDictionary(*item.dictionary())) out.push_back(g);
    return out;
}
