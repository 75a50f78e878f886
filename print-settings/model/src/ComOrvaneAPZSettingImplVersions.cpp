// The versioned setting and value impls.
#include "print-settings/ComOrvaneAPZSettingImplVersions.h"

#include <algorithm>

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"
#include "print-settings/ComOrvaneAPZSettingValueTransformer.h"

using platform::Value;

namespace {

// Turns a plug-in answer into a list of names. Elements that are not strings are skipped, so
// ["A4", 3, "Letter"] gives "A4" and "Letter"; anything but an array, including null, gives an
// empty list. Callers can therefore pass an unanswered request straight in.
std::vector<std::string> stringsOf(const Value& v) {
    std::vector<std::string> out;
    if (const platform::Array* a = v.array())
        for (const Value& item : *a)
            if (item.string()) out.push_back(*item.string());
    return out;
}

// Exact, case-sensitive comparison by linear search, which suits the short name lists used here.
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The attribute keys a version 10 setting announces as dynamic. The list is built on first use and
// shared by reference, so callers must copy it before extending it.
const std::vector<std::string>& version10SettingKeys() {
    static const std::vector<std::string> keys = {"isApplicable", "canBeChanged", "constraints",  "supportedValues",
                                                  "availableValues", "defaultValue", "value"};
    return keys;
}

// Returns a fresh copy, because the three extra keys must not end up in the shared version 10
// list. The result holds ten keys: the seven of version 10, then these three.
std::vector<std::string> version20SettingKeys() {
    std::vector<std::string> keys = version10SettingKeys();
    keys.insert(keys.end(), {"toolTip", "statusText", "summary"});
    return keys;
}

// A one-entry summary: the setting's name for people and its current value's.
Value summaryOf(const Value& settingName, const PZValuePtr& current) {
    // A setting without a current value leaves valueName null, which the next test turns into "no
    // summary" instead of an entry with an empty text.
    const Value valueName = current ? current->humanReadableName() : Value();
    if (!settingName.string() || !valueName.string()) return {};
    return platform::Dictionary{{*settingName.string(), valueName}};
}

// Shared by the version 20 and version 40 settings, which have no common base holding
// transformers. The held map belongs to the caller and gives one transformer per name for the life
// of the setting.
template <class Self>
std::shared_ptr<ComOrvaneAPZSettingValueTransformer> transformerFor(
    Self& self, const std::string& name,
    std::map<std::string, std::shared_ptr<ComOrvaneAPZSettingValueTransformer>>& held, const Value& names) {
    // A transformer already handed out is returned before the name is checked, so it stays
    // reachable even if the plug-in stops listing it. The names argument was evaluated by the
    // caller all the same, so the plug-in's list is requested on a hit too.
    if (auto it = held.find(name); it != held.end()) return it->second;
    if (!contains(stringsOf(names), name)) return nullptr;
    // The transformer is given a shared pointer to the setting, so the setting must already be
    // owned by a shared_ptr; calling this from a constructor would throw.
    auto t = ComOrvaneAPZSettingValueTransformer::transformerWithName(name, self.shared_from_this());
    // A failed creation is not remembered, and the next call for the same name tries again.
    if (t) held[name] = t;
    return t;
}

}  // namespace

// ---- Geometry ----

PZGeometryRect PZRectFromEdges(const Value& left, const Value& top, const Value& right, const Value& bottom) {
    // Converts four edges to origin and extent. The subtraction is done in float and widened to
    // double afterwards, so results carry float precision. With edges 18, 18, 577, 824 the
    // rectangle is x 18, y 18, width 559, height 806. Reversed edges are not swapped: they give a
    // negative extent.
    const float l = static_cast<float>(left.toDouble()), t = static_cast<float>(top.toDouble());
    const float r = static_cast<float>(right.toDouble()), b = static_cast<float>(bottom.toDouble());
    const float width = r - l, height = b - t;
    return {l, t, width, height};
}

// The keys have to come in the order left, top, right, bottom, since they are passed on by
// position. The fallback covers a value that is no dictionary at all; a dictionary lacking one
// edge still goes through the conversion.
PZGeometryRect PZRectFromDictionary(const Value& d, const char* const keys[4], PZGeometryRect fallback) {
    if (!d.dictionary()) return fallback;
    return PZRectFromEdges(d[keys[0]], d[keys[1]], d[keys[2]], d[keys[3]]);
}

// Reads width and height directly, with no edges involved, and gives 0 by 0 when the value is no
// dictionary.
PZGeometrySize PZSizeFromDictionary(const Value& d, const char* widthKey, const char* heightKey) {
    if (!d.dictionary()) return {};
    return {d[widthKey].toDouble(), d[heightKey].toDouble()};
}

namespace {
// Records of versions 20 and 30 spell the edge names with a capital, attributes of versions 40 and
// 50 in lower case. Using the wrong table would miss the edges although the dictionary itself is
// there.
const char* const kRecordEdges[4] = {"Left", "Top", "Right", "Bottom"};
const char* const kAttributeEdges[4] = {"left", "top", "right", "bottom"};
}  // namespace

// ---- Version 10 setting ----

ComOrvaneAPZSettingImplVer1::ComOrvaneAPZSettingImplVer1(std::string name,
                                                         std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta)
    : ComOrvaneAPZSettingImpl(std::move(name), std::move(presetta)) {
    addDynamicAttributeKeys(version10SettingKeys());
}

// The entry names that differ between record versions are looked up through this virtual, so
// version 20 can rename them without replacing the code that reads them. The null third key stands
// for the tool tip, which version 10 records do not name.
const ComOrvaneAPZSettingImplVer1::RecordKeys& ComOrvaneAPZSettingImplVer1::keys() const {
    static const RecordKeys k{"PZSettingUserName", "PZSettingConstraints", nullptr};
    return k;
}

// The setting's record is requested once and kept until update() drops it. If the provider has
// gone and nothing is held, the shared null value is returned without being stored, so a later
// call can still succeed. The returned reference points into data_ and must not be kept across
// update().
const Value& ComOrvaneAPZSettingImplVer1::data() {
    if (!data_) {
        auto provider = interactionProvider();
        if (!provider) return Value::null();
        data_ = provider->dataForSettingWithName(name());
    }
    return *data_;
}

// Returns a copy of the entry, so callers are not tied to the lifetime of the held record.
Value ComOrvaneAPZSettingImplVer1::record(const char* key) { return data()[key]; }

Value ComOrvaneAPZSettingImplVer1::type() { return record("PZSettingType"); }

// Applicability, and changeability below, are asked of the provider on each call and not taken
// from the held record, because they can change without an update(). Without a provider both are
// false.
bool ComOrvaneAPZSettingImplVer1::isApplicable() {
    auto provider = interactionProvider();
    return provider && provider->isApplicableSettingWithName(name());
}

bool ComOrvaneAPZSettingImplVer1::canBeChanged() {
    auto provider = interactionProvider();
    return provider && provider->canBeChangedSettingWithName(name());
}

// A missing entry comes out as a null value, which PZAttribute turns into "nothing".
PZAttribute ComOrvaneAPZSettingImplVer1::attributeForKey(const std::string& key) { return record(key.c_str()); }

// Gives one value object per name: the supported, available, default and current values all pass
// through here, so the same name yields the same object and pointers can be compared. A hit
// returns the existing object and leaves its record as it was; buildList() replaces the record
// where that is wanted.
PZValuePtr ComOrvaneAPZSettingImplVer1::cachedValueForData(const Value& record) {
    const Value& name = record[settingValueNameKey()];
    if (!name.string() || !presetta()) return nullptr;
    if (auto it = cachedValues().find(*name.string()); it != cachedValues().end()) return it->second;
    // The value is given a shared pointer to this setting, so the setting must itself be held by a
    // shared_ptr when the first value is requested.
    PZValuePtr v = ComOrvaneAPZConcreteSettingValue::settingValueWithData(record, shared_from_this());
    if (v) cachedValues()[*name.string()] = v;
    return v;
}

// Keeps the provider's order and leaves out records without a name or for which no value could be
// made. A result that is no array gives an empty list.
PZValueList ComOrvaneAPZSettingImplVer1::buildList(const Value& records, bool giveRecords) {
    PZValueList list;
    if (const platform::Array* a = records.array())
        for (const Value& record : *a)
            if (PZValuePtr v = cachedValueForData(record)) {
                // A value found in the cache may still carry the record from an earlier load, or
                // the one of a default or current value. For the supported list the new record is
                // put in, so that list is the authority on a value's contents; the available list
                // leaves records alone.
                if (giveRecords)
                    if (auto* impl = dynamic_cast<ComOrvaneAPZSettingValueImplVer1*>(&v->valueImpl()))
                        impl->setData(record);
                list.push_back(v);
            }
    return list;
}

PZValueList ComOrvaneAPZSettingImplVer1::supportedValues() {
    if (!presetta()) return {};
    // The list is kept until update(). An empty list from the provider is kept as well, since the
    // optional tells "loaded and empty" from "not loaded"; a missing provider is not remembered.
    if (!supportedValues_) {
        auto provider = interactionProvider();
        if (!provider) return {};
        supportedValues_ = buildList(provider->supportedValuesDataForSettingWithName(name()), true);
    }
    return *supportedValues_;
}

PZValueList ComOrvaneAPZSettingImplVer1::availableValues() {
    if (!presetta()) return {};
    if (!availableValues_) {
        auto provider = interactionProvider();
        if (!provider) return {};
        // Passing false keeps the records of values that are already cached. A value met here for
        // the first time still starts with the record from this list.
        availableValues_ = buildList(provider->availableValuesDataForSettingWithName(name()), false);
    }
    return *availableValues_;
}

// The default and current values are requested from the provider on each call, and only the value
// object behind the name is reused. A record without a name gives null.
PZValuePtr ComOrvaneAPZSettingImplVer1::defaultValue() {
    auto provider = interactionProvider();
    return provider ? cachedValueForData(provider->defaultValueDataForSettingWithName(name())) : nullptr;
}

PZValuePtr ComOrvaneAPZSettingImplVer1::value() {
    auto provider = interactionProvider();
    return provider ? cachedValueForData(provider->valueDataForSettingWithName(name())) : nullptr;
}

PZValuePtr ComOrvaneAPZSettingImplVer1::cachedValueForName(const std::string& name) {
    if (!presetta()) return nullptr;
    if (auto it = cachedValues().find(name); it != cachedValues().end()) return it->second;
    // With the supported list already loaded, a miss is final: loading it again would bring
    // nothing new. Otherwise the list is loaded for its side effect of filling the cache, and the
    // name is looked up once more.
    if (supportedValues_) return nullptr;
    (void)supportedValues();
    auto it = cachedValues().find(name);
    return it != cachedValues().end() ? it->second : nullptr;
}

bool ComOrvaneAPZSettingImplVer1::setValue(const PZValuePtr& value) {
    auto provider = interactionProvider();
    if (!provider || !value) return false;
    // Version 10 to 30 providers take the value's whole record, not its name. A value whose impl
    // is of another family has no such record, so the null value is passed and the provider's
    // answer is returned.
    auto* impl = dynamic_cast<ComOrvaneAPZSettingValueImplVer1*>(&value->valueImpl());
    return provider->setValueData(impl ? impl->data() : Value(), name());
}

// Others may still hold pointers to a dropped value, so it is invalidated before it leaves the
// cache. Erasing returns the next iterator; stepping on the erased one would be undefined.
void ComOrvaneAPZSettingImplVer1::invalidateDropped(const std::vector<std::string>& keptNames) {
    for (auto it = cachedValues().begin(); it != cachedValues().end();) {
        if (contains(keptNames, it->first)) {
            ++it;
            continue;
        }
        it->second->invalidate();
        it = cachedValues().erase(it);
    }
}

// Refreshes the setting while keeping its value objects. The held record and both lists are
// dropped first, so that supportedValues() asks the provider again and puts new records into the
// surviving values. Then each value refreshes its attributes. Example: with A, B and C cached and
// A and C supported now, A and C keep their identity and B is invalidated.
void ComOrvaneAPZSettingImplVer1::update() {
    if (!presetta()) return;
    data_.reset();
    supportedValues_.reset();
    availableValues_.reset();
    std::vector<std::string> names;
    for (const PZValuePtr& v : supportedValues()) {
        v->updateAttributes();
        names.push_back(v->name());
    }
    // Comes last because it needs the new names. Cached values that entered as default or current
    // value but are not in the supported list are dropped here too, and with an empty list the
    // whole cache goes.
    invalidateDropped(names);
}

const PZKeyTable<ComOrvaneAPZSettingImpl>& ComOrvaneAPZSettingImplVer1::keyTable() const {
    return commonKeyTable();  // no summary, status text or transformers
}

// ---- Version 20 and 30 settings ----

ComOrvaneAPZSettingImplVer2::ComOrvaneAPZSettingImplVer2(std::string name,
                                                         std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta)
    : ComOrvaneAPZSettingImplVer1(std::move(name), std::move(presetta)) {
    // The version 10 constructor has already run and added its keys; this list names them again
    // together with the three new ones.
    addDynamicAttributeKeys(version20SettingKeys());
}

const ComOrvaneAPZSettingImplVer1::RecordKeys& ComOrvaneAPZSettingImplVer2::keys() const {
    static const RecordKeys k{"PZHumanReadableName", "PZConstraints", "PZToolTip"};
    return k;
}

// Composed at each call from the current value, so it follows a change of value without an
// update().
Value ComOrvaneAPZSettingImplVer2::summary() { return summaryOf(humanReadableName(), value()); }

std::shared_ptr<ComOrvaneAPZSettingValueTransformer> ComOrvaneAPZSettingImplVer2::valueTransformerForName(
    const std::string& name) {
    return transformerFor(*this, name, valueTransformers_, supportedTransformerNames());
}

// The transformers were created with this setting, so they are invalidated before the setting
// itself is.
void ComOrvaneAPZSettingImplVer2::invalidate() {
    for (auto& entry : valueTransformers_) entry.second->invalidate();
    ComOrvaneAPZSettingImplVer1::invalidate();
}

const PZKeyTable<ComOrvaneAPZSettingImpl>& ComOrvaneAPZSettingImplVer2::keyTable() const {
    using S = ComOrvaneAPZSettingImpl;
    // Built once and shared by the instances. It starts as a copy of the common table, so the
    // added entries do not reach version 10 settings, which use the common one directly.
    static const PZKeyTable<S> table = [] {
        PZKeyTable<S> t = commonKeyTable();
        // Table entries take the base type, so each casts down. The cast is unchecked and holds
        // because this table is handed out by version 20 objects and those derived from them; do
        // not return it from an unrelated class.
        t["summary"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer2&>(s).summary()); };
        t["statusText"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer2&>(s).statusText()); };
        t["supportedTransformerNames"] = [](S& s) {
            return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer2&>(s).supportedTransformerNames());
        };
        return t;
    }();
    return table;
}

ComOrvaneAPZSettingImplVer3::ComOrvaneAPZSettingImplVer3(std::string name,
                                                         std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta)
    : ComOrvaneAPZSettingImplVer2(std::move(name), std::move(presetta)) {
    // The extra keys come from the plug-in and are read once, at construction. this->name() is
    // needed because the parameter hides the method and has already been moved from.
    if (auto provider = interactionProvider())
        addDynamicAttributeKeys(stringsOf(provider->settingAttributeForKey("PZSettingDynamicAttributeKeys", this->name())));
}

// Type 4 settings accept names that are in no list, so a value is made up on the spot. For
// "Custom1" without a readable name from the plug-in, both name entries of the record become
// "Custom1" and both availability flags are true. The value is not cached: two calls with the same
// name give two objects. Empty names and other types take the usual lookup.
PZValuePtr ComOrvaneAPZSettingImplVer3::valueForName(const std::string& name) {
    if (name.empty() || type().toInt() != 4) return ComOrvaneAPZSettingImplVer2::valueForName(name);
    auto provider = interactionProvider();
    if (!provider) return nullptr;
    Value text = provider->settingValueAttributeForKey("PZHumanReadableName", this->name(), name);
    if (text.isNull()) text = name;
    const platform::Dictionary record{{"PZCodeName", name},
                                      {"PZHumanReadableName", text},
                                      {"PZSettingValueIsAvailable", true},
                                      {"PZSettingValueIsAvailableInPDE", true}};
    return ComOrvaneAPZConcreteSettingValue::settingValueWithData(record, shared_from_this());
}

// An entry in the record wins over the inherited lookup, so the plug-in can publish attributes
// that have no method or table entry here.
PZAttribute ComOrvaneAPZSettingImplVer3::valueForUndefinedKey(const std::string& key) {
    Value entry = record(key.c_str());
    if (!entry.isNull()) return entry;
    return ComOrvaneAPZSettingImplVer2::valueForUndefinedKey(key);
}

// ---- Version 40 and 50 settings ----

ComOrvaneAPZSettingImplVer4::ComOrvaneAPZSettingImplVer4(std::string name,
                                                         std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta)
    : ComOrvaneAPZSettingImpl(std::move(name), std::move(presetta)) {
    // The fixed keys are followed by those the plug-in names itself. attr() can already be used
    // here because the base class holds the name and the print-settings object by now.
    addDynamicAttributeKeys(version20SettingKeys());
    addDynamicAttributeKeys(stringsOf(attr("dynamicAttributeKeys")));
}

// The single route to a version 40 setting's attributes. Nothing is held: each read asks the
// provider, so answers are current but a repeated read costs a request each time. Null means no
// provider or no such attribute.
Value ComOrvaneAPZSettingImplVer4::attr(const std::string& key) {
    auto provider = interactionProvider();
    return provider ? provider->settingAttributeForKey(key, name()) : Value();
}

Value ComOrvaneAPZSettingImplVer4::valueNames() { return attr("value/name"); }

bool ComOrvaneAPZSettingImplVer4::listsName(const std::string& name) { return contains(stringsOf(valueNames()), name); }

Value ComOrvaneAPZSettingImplVer4::type() { return attr("type"); }

// Makes the value from its name alone and remembers it, without checking that the plug-in lists
// the name. Callers that take names from outside check first, as valueForName() does.
PZValuePtr ComOrvaneAPZSettingImplVer4::cachedValueForName(const std::string& name) {
    if (!presetta()) return nullptr;
    if (auto it = cachedValues().find(name); it != cachedValues().end()) return it->second;
    PZValuePtr v = ComOrvaneAPZConcreteSettingValue::settingValueWithName(name, shared_from_this());
    if (v) cachedValues()[name] = v;
    return v;
}

// Rebuilt from the plug-in's names on each call, in their order, while the cache keeps the value
// objects the same between calls.
PZValueList ComOrvaneAPZSettingImplVer4::supportedValues() {
    PZValueList list;
    for (const std::string& n : stringsOf(valueNames()))
        if (PZValuePtr v = cachedValueForName(n)) list.push_back(v);
    return list;
}

// Availability is asked of each value, so the cost grows with the length of the list. There is no
// separate list of available values as in version 10.
PZValueList ComOrvaneAPZSettingImplVer4::availableValues() {
    PZValueList list;
    for (const PZValuePtr& v : supportedValues())
        if (v->isAvailable()) list.push_back(v);
    return list;
}

// The name is checked first because the cache would otherwise create a value for whatever text is
// passed in. This also hides a cached value that the plug-in has stopped listing.
PZValuePtr ComOrvaneAPZSettingImplVer4::valueForName(const std::string& name) {
    if (!listsName(name)) return nullptr;
    return ComOrvaneAPZSettingImpl::valueForName(name);
}

// The default name, like the current one below, is trusted even if it is missing from the listed
// names, so the value returned need not appear in supportedValues(). An answer that is no string
// gives null.
PZValuePtr ComOrvaneAPZSettingImplVer4::defaultValue() {
    const Value n = attr("defaultValueName");
    return n.string() ? cachedValueForName(*n.string()) : nullptr;
}

PZValuePtr ComOrvaneAPZSettingImplVer4::value() {
    const Value n = attr("valueName");
    return n.string() ? cachedValueForName(*n.string()) : nullptr;
}

bool ComOrvaneAPZSettingImplVer4::setValue(const PZValuePtr& value) {
    auto provider = interactionProvider();
    // The provider receives the value's name and then the setting's; both are strings, so swapping
    // them would still compile.
    return provider && value && provider->setValueWithName(value->name(), name());
}

// Attributes come before value names: if "Plain" is both an attribute and a listed value, the
// attribute is returned. A null attribute falls through to the value of that name, and an unknown
// key gives nothing.
PZAttribute ComOrvaneAPZSettingImplVer4::valueForUndefinedKey(const std::string& key) {
    Value a = attr(key);
    if (!a.isNull()) return a;
    if (listsName(key)) return cachedValueForName(key);
    return {};
}

Value ComOrvaneAPZSettingImplVer4::summary() { return summaryOf(humanReadableName(), value()); }

std::shared_ptr<ComOrvaneAPZSettingValueTransformer> ComOrvaneAPZSettingImplVer4::valueTransformerForName(
    const std::string& name) {
    return transformerFor(*this, name, valueTransformers_, supportedTransformerNames());
}

void ComOrvaneAPZSettingImplVer4::invalidate() {
    for (auto& entry : valueTransformers_) entry.second->invalidate();
    ComOrvaneAPZSettingImpl::invalidate();
}

const PZKeyTable<ComOrvaneAPZSettingImpl>& ComOrvaneAPZSettingImplVer4::keyTable() const {
    using S = ComOrvaneAPZSettingImpl;
    // Same scheme as the version 20 table, with the list of value names added. The casts name this
    // class, as it does not derive from the version 20 setting.
    static const PZKeyTable<S> table = [] {
        PZKeyTable<S> t = commonKeyTable();
        t["summary"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer4&>(s).summary()); };
        t["statusText"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer4&>(s).statusText()); };
        t["supportedTransformerNames"] = [](S& s) {
            return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer4&>(s).supportedTransformerNames());
        };
        t["valueNames"] = [](S& s) { return PZAttribute(static_cast<ComOrvaneAPZSettingImplVer4&>(s).valueNames()); };
        return t;
    }();
    return table;
}

// ---- Version 10 value ----

ComOrvaneAPZSettingValueImplVer1::ComOrvaneAPZSettingValueImplVer1(std::string name,
                                                                   std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
    : ComOrvaneAPZSettingValueImpl(std::move(name), std::move(settingImpl)) {
    addDynamicAttributeKeys({"isAvailable", "constraints"});
}

Value ComOrvaneAPZSettingValueImplVer1::entry(const std::string& key) const { return data_[key]; }

// Reads from the driver's own dictionary inside the record, whereas entry() reads the record's top
// level.
Value ComOrvaneAPZSettingValueImplVer1::driver(const char* key) const { return driverData()[key]; }

// Paper types carry their identifier at the top level of the record; values of other settings have
// it in the driver data. Without driver data the answer is null.
Value ComOrvaneAPZSettingValueImplVer1::deviceDefinedID() {
    auto setting = settingImpl();
    if (setting && setting->name() == "OVNPaperType") return entry("MediaTypeSettingValueID");
    return driverData().dictionary() ? driver("ID") : Value();
}

// A value does not know its own availability and looks for its name in the setting's available
// list. That list is held by the setting, so the answer changes after the setting's update() and
// not before. A value whose setting has gone is unavailable.
bool ComOrvaneAPZSettingValueImplVer1::isAvailable() {
    auto setting = settingImpl();
    if (!setting) return false;
    for (const PZValuePtr& v : setting->availableValues())
        if (v->name() == name()) return true;
    return false;
}

// An entry of another type than string is answered as null, so callers need not test the type
// again.
Value ComOrvaneAPZSettingValueImplVer1::factoryProfileURL() {
    const Value url = driver("PMColorDeviceProfileURL");
    return url.string() ? url : Value();
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer1::paperRect() {
    return PZRectFromEdges(driver("com.apple.print.PaperInfo.kPMUnadjustedPaperRectKey_Left"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPaperRectKey_Top"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPaperRectKey_Right"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPaperRectKey_Botom"));
}

// Version 10 keeps the edges as four separate driver entries, so there is no dictionary to test
// and no fallback; the edges go straight to the conversion.
PZGeometryRect ComOrvaneAPZSettingValueImplVer1::pageRect() {
    return PZRectFromEdges(driver("com.apple.print.PaperInfo.kPMUnadjustedPageRectKey_Left"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPageRectKey_Top"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPageRectKey_Right"),
                           driver("com.apple.print.PaperInfo.kPMUnadjustedPageRectKey_Bottom"));
}

// One set of edges holds both limits: right and bottom give the largest width and height, left and
// top in the next method the smallest. With 89, 127, 210, 297 for left, top, right, bottom, the
// range runs from 89 by 127 to 210 by 297.
PZGeometrySize ComOrvaneAPZSettingValueImplVer1::maxSupportedPaperSize() {
    return {driver("SupportedPaperSizesRight").toDouble(), driver("SupportedPaperSizesBottom").toDouble()};
}

PZGeometrySize ComOrvaneAPZSettingValueImplVer1::minSupportedPaperSize() {
    return {driver("SupportedPaperSizesLeft").toDouble(), driver("SupportedPaperSizesTop").toDouble()};
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer1::supportedPaperMargins() {
    return PZRectFromEdges(driver("SupportedPaperMarginsLeft"), driver("SupportedPaperMarginsTop"),
                           driver("SupportedPaperMarginsRight"), driver("SupportedPaperMarginsBottom"));
}

// ---- Version 20 and 30 values ----

ComOrvaneAPZSettingValueImplVer2::ComOrvaneAPZSettingValueImplVer2(std::string name,
                                                                   std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
    : ComOrvaneAPZSettingValueImplVer1(std::move(name), std::move(settingImpl)) {
    addDynamicAttributeKeys({"toolTip", "isAvailableInPDE"});
}

// From version 20 on the geometry sits in nested dictionaries of the record, not in the driver
// data, so the version 10 readers are replaced. A missing dictionary gives the zero rectangle.
PZGeometryRect ComOrvaneAPZSettingValueImplVer2::paperRect() {
    return PZRectFromDictionary(entry("PZPaperSizePaperRect"), kRecordEdges, {});
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer2::pageRect() {
    return PZRectFromDictionary(entry("PZPaperSizePageRect"), kRecordEdges, {});
}

// Minimum and maximum have a dictionary each here, with width and height stored directly and no
// edges to interpret.
PZGeometrySize ComOrvaneAPZSettingValueImplVer2::maxSupportedPaperSize() {
    return PZSizeFromDictionary(entry("PZPaperSourceMaxCustomPaperSize"), "Width", "Height");
}

PZGeometrySize ComOrvaneAPZSettingValueImplVer2::minSupportedPaperSize() {
    return PZSizeFromDictionary(entry("PZPaperSourceMinCustomPaperSize"), "Width", "Height");
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer2::supportedPaperMargins() {
    return PZRectFromDictionary(entry("PZPaperSourceCustomPaperSizeMargins"), kRecordEdges, {});
}

const PZKeyTable<ComOrvaneAPZSettingValueImpl>& ComOrvaneAPZSettingValueImplVer2::keyTable() const {
    using V = ComOrvaneAPZSettingValueImpl;
    // Adds the one key that version 10 values lack; the common table itself is left as it is.
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["isAvailableInPDE"] = [](V& v) {
            return PZAttribute(static_cast<ComOrvaneAPZSettingValueImplVer2&>(v).isAvailableInPDE());
        };
        return t;
    }();
    return table;
}

ComOrvaneAPZSettingValueImplVer3::ComOrvaneAPZSettingValueImplVer3(std::string name,
                                                                   std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
    : ComOrvaneAPZSettingValueImplVer2(std::move(name), std::move(settingImpl)) {
    // this-> is needed for both the setting and the name below, because the constructor parameters
    // hide the methods and have been moved from. A provider implies a setting, so setting->name()
    // is reached with a non-null pointer.
    auto setting = this->settingImpl();
    auto provider = setting ? setting->interactionProvider() : nullptr;
    if (provider)
        addDynamicAttributeKeys(stringsOf(
            provider->settingValueAttributeForKey("PZSettingValueDynamicAttributeKeys", setting->name(), this->name())));
}

// A missing dictionary means "no limitation", {-1, -1, 0, 0}, and not the zero rectangle used for
// paper geometry. A caller comparing with the constant relies on this.
PZGeometryRect ComOrvaneAPZSettingValueImplVer3::marginsLimitation() {
    return PZRectFromDictionary(entry("marginsLimitation"), kRecordEdges, kPZNoMarginsLimitation);
}

// ---- Version 40 and 50 values ----

ComOrvaneAPZSettingValueImplVer4::ComOrvaneAPZSettingValueImplVer4(std::string name,
                                                                   std::weak_ptr<ComOrvaneAPZSettingImpl> settingImpl)
    : ComOrvaneAPZSettingValueImpl(std::move(name), std::move(settingImpl)) {
    addDynamicAttributeKeys({"constraints", "toolTip", "isAvailable", "isAvailableInPDE"});
    // The plug-in's own keys are read once, at construction; keys it adds later are not picked up
    // by an existing value.
    addDynamicAttributeKeys(stringsOf(attr("dynamicAttributeKeys")));
}

// The value counterpart of the setting's attr(): it is addressed by key, setting name and value
// name, in that order. A value whose setting or provider has gone answers null, and the geometry
// readers below turn that into their fallbacks.
Value ComOrvaneAPZSettingValueImplVer4::attr(const std::string& key) {
    auto setting = settingImpl();
    auto provider = setting ? setting->interactionProvider() : nullptr;
    return provider ? provider->settingValueAttributeForKey(key, setting->name(), name()) : Value();
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer4::marginsLimitation() {
    return PZRectFromDictionary(attr("marginsLimitation"), kAttributeEdges, kPZNoMarginsLimitation);
}

// The geometry readers ask the plug-in on each call and hold nothing, so a caller that needs
// several numbers should keep the returned rectangle.
PZGeometryRect ComOrvaneAPZSettingValueImplVer4::paperRect() {
    return PZRectFromDictionary(attr("paperRect"), kAttributeEdges, {});
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer4::pageRect() {
    return PZRectFromDictionary(attr("pageRect"), kAttributeEdges, {});
}

PZGeometrySize ComOrvaneAPZSettingValueImplVer4::maxSupportedPaperSize() {
    return PZSizeFromDictionary(attr("maxSupportedPaperSize"), "width", "height");
}

PZGeometrySize ComOrvaneAPZSettingValueImplVer4::minSupportedPaperSize() {
    return PZSizeFromDictionary(attr("minSupportedPaperSize"), "width", "height");
}

PZGeometryRect ComOrvaneAPZSettingValueImplVer4::supportedPaperMargins() {
    return PZRectFromDictionary(attr("supportedPaperMargins"), kAttributeEdges, {});
}

const PZKeyTable<ComOrvaneAPZSettingValueImpl>& ComOrvaneAPZSettingValueImplVer4::keyTable() const {
    using V = ComOrvaneAPZSettingValueImpl;
    // The cast inside names the version 40 class, so this table cannot be merged with the version
    // 20 one although both add the same key.
    static const PZKeyTable<V> table = [] {
        PZKeyTable<V> t = commonKeyTable();
        t["isAvailableInPDE"] = [](V& v) {
            return PZAttribute(static_cast<ComOrvaneAPZSettingValueImplVer4&>(v).isAvailableInPDE());
        };
        return t;
    }();
    return table;
}
