// The setting model's bases, public objects and observation.
#include "print-settings/ComOrvaneAPZSettingModel.h"

#include <algorithm>

#include <fmt/format.h>

#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZInteractionProvider.h"
#include "print-settings/ComOrvaneAPZSettingValueTransformer.h"
#include "platform/printing/ColorDevices.h"

using platform::Value;

namespace {

// Anything that isn't an array gives an empty list, and items that aren't strings are dropped
// silently; order and duplicates stay. Null, a missing answer and an empty array therefore look
// the same here, so a caller that must tell them apart has to test isNull() itself, as
// applicable() does.
std::vector<std::string> stringsOf(const Value& v) {
    std::vector<std::string> out;
    if (const platform::Array* a = v.array())
        for (const Value& item : *a)
            if (item.string()) out.push_back(*item.string());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// ---- Attributes and geometry ----

Value PZBoxRect(const PZGeometryRect& r) {
    return platform::Dictionary{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

Value PZBoxSize(const PZGeometrySize& s) { return platform::Dictionary{{"width", s.width}, {"height", s.height}}; }

// A null value leaves the attribute in its default kind instead of making a Plain attribute that
// holds null, so isNothing() is the one test for a missing answer.
PZAttribute::PZAttribute(Value v) {
    if (v.isNull()) return;
    kind_ = Kind::Plain;
    plain_ = std::move(v);
}

// Rejecting null here keeps a rule that operator== depends on: an attribute built with kind
// SettingValue has a pointer that can be dereferenced.
PZAttribute::PZAttribute(PZValuePtr v) {
    if (!v) return;
    kind_ = Kind::SettingValue;
    value_ = std::move(v);
}

// An empty list collapses to the default kind as well, so a setting with no supported values and
// one that gave no answer are equal once cached.
PZAttribute::PZAttribute(PZValueList list) {
    if (list.empty()) return;
    kind_ = Kind::SettingValues;
    values_ = std::move(list);
}

// The result is a reference, so a kind mismatch needs something lasting to refer to; the static
// null pointer serves that, and callers get null rather than an error.
const PZValuePtr& PZAttribute::settingValue() const {
    static const PZValuePtr none;
    return kind_ == Kind::SettingValue ? value_ : none;
}

const PZValueList& PZAttribute::settingValues() const {
    static const PZValueList none;
    return kind_ == Kind::SettingValues ? values_ : none;
}

// Kinds must match first. Setting values are equal if they are the same object or if isEqual()
// says so, which goes by name and not by the other attributes. Lists are compared in order and
// must have the same length: [A, B] differs from [B, A] and from [A].
bool PZAttribute::operator==(const PZAttribute& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::Nothing:
        return true;
    case Kind::Plain:
        return plain_ == other.plain_;
    case Kind::SettingValue:
        return value_ == other.value_ || value_->isEqual(*other.value_);
    case Kind::SettingValues:
        return std::equal(values_.begin(), values_.end(), other.values_.begin(), other.values_.end(),
                          [](const PZValuePtr& a, const PZValuePtr& b) { return a == b || a->isEqual(*b); });
    }
    return false;
}

// ---- Impl bases ----

void ComOrvaneAPZImplObject::setDynamicAttributeKeys(std::vector<std::string> keys) {
    // The reset drops the old keys, and the add call then creates a fresh list even when keys is
    // empty. Afterwards the optional is set in either case, which updateAttributes() treats as a
    // list with nothing to refresh.
    dynamicAttributeKeys_.reset();
    addDynamicAttributeKeys(keys);
}

// Keys keep the order in which they were first added, and repeats are ignored: {a, b} followed by
// {b, c} gives a, b, c. updateAttributes() refreshes in that same order.
void ComOrvaneAPZImplObject::addDynamicAttributeKeys(const std::vector<std::string>& keys) {
    if (!dynamicAttributeKeys_) dynamicAttributeKeys_.emplace();
    for (const std::string& k : keys)
        if (!contains(*dynamicAttributeKeys_, k)) dynamicAttributeKeys_->push_back(k);
}

// False for any key while no list has been set. setCachedAttribute() asks this to decide whether
// observers hear of a change.
bool ComOrvaneAPZImplObject::isDynamicKey(const std::string& key) const {
    return dynamicAttributeKeys_ && contains(*dynamicAttributeKeys_, key);
}

// Builds the whole tree of subgroups by recursion, asking the provider for the names at each
// level. The presetta must be lockable at this point: without it the name list is empty and the
// group gets no subgroups. The parameters name and presetta have been moved from, so the body uses
// this->name() and presetta_ instead.
ComOrvaneAPZSettingGroupImpl::ComOrvaneAPZSettingGroupImpl(std::string name,
                                                           std::weak_ptr<ComOrvaneAPZConcretePresetta> presetta,
                                                           std::vector<std::string> ancestors)
    : ComOrvaneAPZImplObject(std::move(name)), presetta_(std::move(presetta)) {
    // The list holds the path from the root down to this group, and each group works on its own
    // copy. That ends cycles: if A lists B and B lists A, B is built with the path {A, B} and
    // skips A. Two sibling branches may still contain the same subgroup, each with its own object.
    ancestors.push_back(this->name());
    for (const std::string& sub : stringsOf(subGroupNamesValue())) {
        // The second test drops a name the provider lists twice, so the subgroup isn't built again
        // for nothing.
        if (contains(ancestors, sub) || subGroups_.count(sub)) continue;
        if (auto g = ComOrvaneAPZConcreteSettingGroup::settingGroupWithName(sub, presetta_, ancestors))
            subGroups_[sub] = std::move(g);
    }
}

// Each call asks the provider afresh; caching happens in the public group object. Null comes back
// if the presetta is gone, if it has no provider, or if the provider does not offer setting
// groups.
Value ComOrvaneAPZSettingGroupImpl::attributeForKey(const std::string& key) {
    auto presetta = presetta_.lock();
    auto provider = presetta ? presetta->interactionProvider() : nullptr;
    if (!provider || !provider->offersSettingGroups()) return {};
    return provider->attributeForSettingGroupWithName(name(), key);
}

Value ComOrvaneAPZSettingGroupImpl::humanReadableName() { return attributeForKey("settingGroupHumanReadableName"); }
Value ComOrvaneAPZSettingGroupImpl::settingNamesValue() { return attributeForKey("settingGroupSettingNames"); }
Value ComOrvaneAPZSettingGroupImpl::subGroupNamesValue() { return attributeForKey("settingGroupSubgroupNames"); }
Value ComOrvaneAPZSettingGroupImpl::typeValue() {
    const Value t = attributeForKey("settingGroupType");
    // A missing type stays null rather than being turned into a number, since 0 is a type of its
    // own that typeWord() calls Undefined.
    return t.isNull() ? Value() : Value(t.toInt());
}

// The name must be in the provider's current list and also among the subgroups built by the
// constructor. A subgroup no longer listed is hidden, and one listed only later is not found. The
// pointer is borrowed: subGroups_ keeps the ownership.
ComOrvaneAPZConcreteSettingGroup* ComOrvaneAPZSettingGroupImpl::subGroupForName(const std::string& name) {
    if (!contains(stringsOf(subGroupNamesValue()), name)) return nullptr;
    auto it = subGroups_.find(name);
    return it == subGroups_.end() ? nullptr : it->second.get();
}

PZAttribute ComOrvaneAPZSettingGroupImpl::valueForKey(const std::string& key) {
    // The entries capture nothing and receive the object as an argument, so one table, built on
    // first use, serves every group.
    static const PZKeyTable<ComOrvaneAPZSettingGroupImpl> table = {
        {"name", [](ComOrvaneAPZSettingGroupImpl& g) { return PZAttribute(Value(g.name())); }},
        {"humanReadableName", [](ComOrvaneAPZSettingGroupImpl& g) { return PZAttribute(g.humanReadableName()); }},
        {"settingNames", [](ComOrvaneAPZSettingGroupImpl& g) { return PZAttribute(g.settingNamesValue()); }},
        {"subGroupNames", [](ComOrvaneAPZSettingGroupImpl& g) { return PZAttribute(g.subGroupNamesValue()); }},
        {"type", [](ComOrvaneAPZSettingGroupImpl& g) { return PZAttribute(g.typeValue()); }},
    };
    auto it = table.find(key);
    return it != table.end() ? it->second(*this) : valueForUndefinedKey(key);
}

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZSettingImpl::interactionProvider() const {
    auto p = presetta();
    return p ? p->interactionProvider() : nullptr;
}

// 0 stands for having no provider to ask, so a caller can't tell that from a provider that reports
// 0.
unsigned ComOrvaneAPZSettingImpl::plugInVersion() const {
    auto provider = interactionProvider();
    return provider ? provider->plugInVersion() : 0;
}

// Filters cachedValueForName() by availability: an unknown name and a value that exists but is
// unavailable both give null. Code that must also reach unavailable values, such as the update
// methods of the public setting, calls cachedValueForName() directly.
PZValuePtr ComOrvaneAPZSettingImpl::valueForName(const std::string& name) {
    PZValuePtr v = cachedValueForName(name);
    return v && v->isAvailable() ? v : nullptr;
}

// Walks the supported values, available or not, and returns the first match, so with a repeated
// identifier the order of supportedValues() decides.
PZValuePtr ComOrvaneAPZSettingImpl::valueForDeviceDefinedID(const Value& identifier) {
    for (const PZValuePtr& v : supportedValues())
        if (v->deviceDefinedID() == identifier) return v;
    return nullptr;
}

// The values go first, while this setting still holds its link to the presetta; only then is the
// link dropped. The entries stay in cachedValues_, so holders and later lookups meet invalidated
// objects rather than missing ones.
void ComOrvaneAPZSettingImpl::invalidate() {
    for (auto& entry : cachedValues_) entry.second->invalidate();
    presetta_.reset();
}

// A key that no table knows is taken as the name of a value, so the lookup gives that value or
// nothing. Table keys win: a value named "type" can't be reached this way.
PZAttribute ComOrvaneAPZSettingImpl::valueForUndefinedKey(const std::string& key) { return cachedValueForName(key); }

// The entries shared by settings. valueForKey() looks in keyTable(), not here, so a new key takes
// effect only where keyTable() supplies it.
const PZKeyTable<ComOrvaneAPZSettingImpl>& ComOrvaneAPZSettingImpl::commonKeyTable() {
    using S = ComOrvaneAPZSettingImpl;
    static const PZKeyTable<S> table = {
        {"name", [](S& s) { return PZAttribute(Value(s.name())); }},
        {"humanReadableName", [](S& s) { return PZAttribute(s.humanReadableName()); }},
        {"type", [](S& s) { return PZAttribute(s.type()); }},
        {"constraints", [](S& s) { return PZAttribute(s.constraints()); }},
        {"toolTip", [](S& s) { return PZAttribute(s.toolTip()); }},
        {"isApplicable", [](S& s) { return PZAttribute(s.isApplicable()); }},
        {"canBeChanged", [](S& s) { return PZAttribute(s.canBeChanged()); }},
        {"supportedValues", [](S& s) { return PZAttribute(s.supportedValues()); }},
        {"availableValues", [](S& s) { return PZAttribute(s.availableValues()); }},
        {"defaultValue", [](S& s) { return PZAttribute(s.defaultValue()); }},
        {"value", [](S& s) { return PZAttribute(s.value()); }},
    };
    return table;
}

PZAttribute ComOrvaneAPZSettingImpl::valueForKey(const std::string& key) {
    const auto& table = keyTable();
    auto it = table.find(key);
    return it != table.end() ? it->second(*this) : valueForUndefinedKey(key);
}

// The path to the provider runs from value to setting to presetta, and a break at either link
// gives null, so callers must test the result.
std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZSettingValueImpl::interactionProvider() const {
    auto s = settingImpl();
    return s ? s->interactionProvider() : nullptr;
}

const PZKeyTable<ComOrvaneAPZSettingValueImpl>& ComOrvaneAPZSettingValueImpl::commonKeyTable() {
    using V = ComOrvaneAPZSettingValueImpl;
    // Rectangles and sizes pass through PZBoxRect() and PZBoxSize() because an attribute can't
    // hold geometry directly. Readers of such a key get a dictionary with x, y, width and height,
    // or just width and height for a size.
    static const PZKeyTable<V> table = {
        {"name", [](V& v) { return PZAttribute(Value(v.name())); }},
        {"deviceDefinedID", [](V& v) { return PZAttribute(v.deviceDefinedID()); }},
        {"humanReadableName", [](V& v) { return PZAttribute(v.humanReadableName()); }},
        {"constraints", [](V& v) { return PZAttribute(v.constraints()); }},
        {"toolTip", [](V& v) { return PZAttribute(v.toolTip()); }},
        {"isAvailable", [](V& v) { return PZAttribute(v.isAvailable()); }},
        {"notLocalizedCategoryName", [](V& v) { return PZAttribute(v.notLocalizedCategoryName()); }},
        {"URL", [](V& v) { return PZAttribute(v.URL()); }},
        {"factoryProfileURL", [](V& v) { return PZAttribute(v.factoryProfileURL()); }},
        {"currentProfileURL", [](V& v) { return PZAttribute(v.currentProfileURL()); }},
        {"categoryName", [](V& v) { return PZAttribute(v.categoryName()); }},
        {"vendorName", [](V& v) { return PZAttribute(v.vendorName()); }},
        {"marginsLimitation", [](V& v) { return PZAttribute(PZBoxRect(v.marginsLimitation())); }},
        {"paperRect", [](V& v) { return PZAttribute(PZBoxRect(v.paperRect())); }},
        {"pageRect", [](V& v) { return PZAttribute(PZBoxRect(v.pageRect())); }},
        {"isAutoDuplexSupported", [](V& v) { return PZAttribute(v.isAutoDuplexSupported()); }},
        {"isManualDuplexSupported", [](V& v) { return PZAttribute(v.isManualDuplexSupported()); }},
        {"isBannerPaper", [](V& v) { return PZAttribute(v.isBannerPaper()); }},
        {"isFullBleedSupported", [](V& v) { return PZAttribute(v.isFullBleedSupported()); }},
        {"isValid", [](V& v) { return PZAttribute(v.isValid()); }},
        {"isCustom", [](V& v) { return PZAttribute(v.isCustom()); }},
        {"maxSupportedPaperSize", [](V& v) { return PZAttribute(PZBoxSize(v.maxSupportedPaperSize())); }},
        {"minSupportedPaperSize", [](V& v) { return PZAttribute(PZBoxSize(v.minSupportedPaperSize())); }},
        {"supportedPaperMargins", [](V& v) { return PZAttribute(PZBoxRect(v.supportedPaperMargins())); }},
        {"isRoll", [](V& v) { return PZAttribute(v.isRoll()); }},
        {"applicablePaperSizes", [](V& v) { return PZAttribute(v.applicablePaperSizes()); }},
        {"applicableMediaTypes", [](V& v) { return PZAttribute(v.applicableMediaTypes()); }},
    };
    return table;
}

PZAttribute ComOrvaneAPZSettingValueImpl::valueForKey(const std::string& key) {
    const auto& table = keyTable();
    auto it = table.find(key);
    return it != table.end() ? it->second(*this) : valueForUndefinedKey(key);
}

// Finds the color profile registered for this printer under the value's profile identifier. Null
// results if there is no identifier, if the setting or presetta is gone, or if no registered
// profile matches.
Value ComOrvaneAPZSettingValueImpl::currentProfileURL() {
    const Value id = profileIdentifier();
    if (id.isNull()) return {};
    auto setting = settingImpl();
    auto presetta = setting ? setting->presetta() : nullptr;
    if (!presetta) return {};
    // Registry identifiers are compared as text, so a numeric identifier is written as an unsigned
    // 32-bit decimal first: 12 becomes "12" and -1 becomes "4294967295".
    const std::string wanted = id.string() ? *id.string() : std::to_string(static_cast<std::uint32_t>(id.toInt()));
    for (const auto& profile : platform::printing::currentColorDeviceRegistry()->profiles(presetta->printerID()))
        if (profile.identifier == wanted && !profile.path.empty()) return "file://" + profile.path;
    return {};
}

// Filters the supported values of another setting in the same presetta down to those that go with
// this value, keeping their order. The disallowed list is tested first and wins: with allowed [A,
// B] and disallowed [B] only A remains. An empty result also covers a missing presetta or setting.
PZValueList ComOrvaneAPZSettingValueImpl::applicable(const char* settingName, const Value& allowed,
                                                     const Value& disallowed, bool customTest) {
    PZValueList result;
    auto setting = settingImpl();
    auto presetta = setting ? setting->presetta() : nullptr;
    ComOrvaneAPZConcreteSetting* source = presetta ? presetta->settingForName(settingName) : nullptr;
    if (!source) return result;
    const std::vector<std::string> allowedNames = stringsOf(allowed), disallowedNames = stringsOf(disallowed);
    for (const PZValuePtr& s : source->supportedValues()) {
        const std::string n = s->name();
        if (contains(disallowedNames, n)) continue;
        // Null means no restriction, while an allowed list that is present but empty lets nothing
        // through. The test is on the original Value because allowedNames is empty in both cases.
        if (!allowed.isNull() && !contains(allowedNames, n)) continue;
        // Only custom values, and only when asked for, go on to the size test; the rest are
        // settled by the name lists. A custom value gets this far only if it passed those lists
        // too.
        if (!customTest || !s->valueImpl().isCustom()) {
            result.push_back(s);
            continue;
        }
        const PZGeometrySize min = minSupportedPaperSize(), max = maxSupportedPaperSize();
        // Both limits at their defaults mean this value states no range for custom sizes, so
        // custom entries are left out instead of being measured against zero.
        if (min == PZGeometrySize{} && max == PZGeometrySize{}) continue;
        const PZGeometryRect r = s->valueImpl().paperRect();
        const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
        // Both ends count as inside, and width and height are not swapped. With a minimum of 100 x
        // 150 and a maximum of 300 x 400, a sheet of 300 x 400 passes, but 350 x 200 fails on its
        // width although 200 x 350 would fit.
        if (min.width <= w && w <= max.width && min.height <= h && h <= max.height) result.push_back(s);
    }
    return result;
}

// Asks for the size test because a custom paper size is judged by its dimensions against this
// value's limits; applicableMediaTypes() has no dimensions to compare and goes by names alone.
PZValueList ComOrvaneAPZSettingValueImpl::applicablePaperSizes() {
    return applicable("OVNPaperInfo", allowedPaperSizeNames(), disallowedPaperSizeNames(), true);
}

PZValueList ComOrvaneAPZSettingValueImpl::applicableMediaTypes() {
    return applicable("OVNPaperType", allowedMediaTypeNames(), disallowedMediaTypeNames(), false);
}

// ---- Observation ----

PZObservable::Token PZObservable::addObserver(const std::string& keyPath, Callback willChange, Callback didChange) {
    // Only the part before the first dot is observed: "value.name" registers for "value". Without
    // a dot, find() returns npos and the whole path is kept. Callbacks receive this shortened key,
    // not the path that was passed in.
    const std::string key = keyPath.substr(0, keyPath.find('.'));
    const Token token = next_++;
    observers_[token] = Observer{key, std::move(willChange), std::move(didChange)};
    primeKey(key);
    return token;
}

// Erasing an unknown or already removed token does nothing, so removing twice is harmless, and so
// is removing from within a callback, which tell() allows for.
void PZObservable::removeObserver(Token token) { observers_.erase(token); }

void PZObservable::tell(const std::string& key, bool before) {
    // Callbacks may add or remove observers, which could upset an iteration over observers_
    // itself. Walking a list of tokens avoids that; an observer added during the round isn't told
    // until the next one.
    std::vector<Token> snapshot;
    for (const auto& [token, observer] : observers_)
        if (observer.key == key) snapshot.push_back(token);
    for (Token token : snapshot) {
        auto it = observers_.find(token);
        if (it == observers_.end()) continue;  // removed by an earlier observer
        // The callback is copied because it may remove its own observer, which would destroy the
        // stored function while it is still running. Either of the two callbacks may be empty and
        // is then skipped.
        Callback cb = before ? it->second.willChange : it->second.didChange;
        if (cb) cb(key);
    }
}

void PZObservable::willChangeValueForKey(const std::string& key) { tell(key, true); }
void PZObservable::didChangeValueForKey(const std::string& key) { tell(key, false); }

// ---- Public objects ----

const PZAttribute& ComOrvaneAPZImplBasedObject::cachedAttributeForKey(std::string_view key) {
    // The impl is asked on the first read only, and a "nothing" answer is cached too, so a key
    // without a value isn't asked for again on each read. The returned reference points into the
    // cache, so a later store under the same key changes what it shows.
    auto it = cachedAttributes_.find(key);
    if (it != cachedAttributes_.end()) return it->second;
    std::string k(key);
    PZAttribute fresh = impl_->valueForKey(k);
    // Stores under the key whatever happened meanwhile: if valueForKey() led to an entry for this
    // key, that entry is overwritten with the fresh result.
    return cachedAttributes_.insert_or_assign(std::move(k), std::move(fresh)).first->second;
}

// Stores without comparing, so a dynamic key is announced even when the new attribute equals the
// old one; callers that want silence in that case compare first. Keys that aren't dynamic change
// without any notice.
void ComOrvaneAPZImplBasedObject::setCachedAttribute(const PZAttribute& attribute, const std::string& key) {
    // Decided once, before the first callback, so the will and did calls stay paired even if an
    // observer alters the dynamic keys in between.
    const bool announce = impl_->isDynamicKey(key);
    if (announce) willChangeValueForKey(key);
    cachedAttributes_[key] = attribute;
    if (announce) didChangeValueForKey(key);
}

// Asks the impl again and stores the answer only if it differs from the cached one. A key never
// read before is stored, and announced if dynamic, as soon as it has a value, but no entry is made
// for "nothing". A change from a value to "nothing" counts as a change.
void ComOrvaneAPZImplBasedObject::updateAttributeForKey(const std::string& key) {
    auto it = cachedAttributes_.find(key);
    const bool hadEntry = it != cachedAttributes_.end();
    const PZAttribute old = hadEntry ? it->second : PZAttribute();
    PZAttribute fresh = impl_->valueForKey(key);
    if (!hadEntry && fresh.isNothing()) return;
    if (hadEntry && old.isNothing() && fresh.isNothing()) return;
    // Setting values compare by name, so a new object with the old name counts as unchanged and
    // the cache keeps the old object.
    if (hadEntry && !old.isNothing() && fresh == old) return;
    setCachedAttribute(fresh, key);
}

// Only dynamic keys are asked for again. Every other cached attribute keeps its first answer until
// something stores a new one or calls updateAttributeForKey() for it.
void ComOrvaneAPZImplBasedObject::updateAttributes() {
    const auto keys = impl_->dynamicAttributeKeys();  // a copy: observers may change things
    if (!keys) return;
    for (const std::string& key : *keys) updateAttributeForKey(key);
}

// The base is initialized before the member, so it must receive a copy; moving impl there would
// leave valueImpl_ null. Both then point to the same object, and valueImpl_ gives access to it
// under its own type.
ComOrvaneAPZConcreteSettingValue::ComOrvaneAPZConcreteSettingValue(std::shared_ptr<ComOrvaneAPZSettingValueImpl> impl)
    : ComOrvaneAPZImplBasedObject(impl), valueImpl_(std::move(impl)) {}

PZValuePtr ComOrvaneAPZConcreteSettingValue::settingValueWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) {
    return ComOrvaneAPZConcreteSettingValueFactory::sharedFactory().settingValueWithName(name, settingImpl);
}

PZValuePtr ComOrvaneAPZConcreteSettingValue::settingValueWithData(
    const Value& data, const std::shared_ptr<ComOrvaneAPZSettingImpl>& settingImpl) {
    return ComOrvaneAPZConcreteSettingValueFactory::sharedFactory().settingValueWithData(data, settingImpl);
}

// These getters read through the cache, so an attribute pushed in by updateWithAttributes() takes
// precedence over what the impl would answer.
Value ComOrvaneAPZConcreteSettingValue::humanReadableName() { return cachedAttributeForKey("humanReadableName").plain(); }
bool ComOrvaneAPZConcreteSettingValue::isAvailable() { return cachedAttributeForKey("isAvailable").plain().toBool(); }
Value ComOrvaneAPZConcreteSettingValue::constraints() { return cachedAttributeForKey("constraints").plain(); }
Value ComOrvaneAPZConcreteSettingValue::toolTip() { return cachedAttributeForKey("toolTip").plain(); }
bool ComOrvaneAPZConcreteSettingValue::isAvailableInPDE() {
    return cachedAttributeForKey("isAvailableInPDE").plain().toBool();
}

const PZKeyTable<ComOrvaneAPZConcreteSettingValue>& ComOrvaneAPZConcreteSettingValue::commonKeyTable() {
    using V = ComOrvaneAPZConcreteSettingValue;
    // Same idea as the impl's table, but the entries call the public getters, so key lookups and
    // direct calls see the same cached attributes.
    static const PZKeyTable<V> table = {
        {"name", [](V& v) { return PZAttribute(Value(v.name())); }},
        {"deviceDefinedID", [](V& v) { return PZAttribute(v.deviceDefinedID()); }},
        {"humanReadableName", [](V& v) { return PZAttribute(v.humanReadableName()); }},
        {"isAvailable", [](V& v) { return PZAttribute(v.isAvailable()); }},
        {"constraints", [](V& v) { return PZAttribute(v.constraints()); }},
        {"toolTip", [](V& v) { return PZAttribute(v.toolTip()); }},
        {"isAvailableInPDE", [](V& v) { return PZAttribute(v.isAvailableInPDE()); }},
    };
    return table;
}

PZAttribute ComOrvaneAPZConcreteSettingValue::valueForKey(const std::string& key) {
    const auto& table = keyTable();
    auto it = table.find(key);
    // Keys outside the table go straight to the impl and are not cached.
    return it != table.end() ? it->second(*this) : valueImpl_->attributeForKey(key);
}

PZAttribute ComOrvaneAPZConcreteSettingValue::attributeForKey(const std::string& key) { return valueForKey(key); }

// Keys whose attribute is empty are left out. No supported keys and no usable attributes both give
// nullopt, so a caller never receives an empty dictionary.
std::optional<PZAttributeDictionary> ComOrvaneAPZConcreteSettingValue::supportedAttributes() {
    const std::vector<std::string> keys = keysOfSupportedAttributes();
    if (keys.empty()) return std::nullopt;
    PZAttributeDictionary out;
    for (const std::string& k : keys)
        if (PZAttribute a = attributeForKey(k)) out[k] = std::move(a);
    if (out.empty()) return std::nullopt;
    return out;
}

// Stores every entry of the record under its own key. The result says whether the record mentioned
// "isAvailable", not whether availability changed; the owning setting uses it to decide if its
// list of available values needs another look.
bool ComOrvaneAPZConcreteSettingValue::updateWithAttributes(const Value& attributes) {
    bool availability = false;
    if (const platform::Dictionary* d = attributes.dictionary())
        for (const auto& [key, attribute] : *d) {
            setCachedAttribute(PZAttribute(attribute), key);
            if (key == "isAvailable") availability = true;
        }
    return availability;
}

// Here any other value passes as the same kind, so isEqual() comes down to comparing names.
bool ComOrvaneAPZConcreteSettingValue::isKindOfClassOf(const ComOrvaneAPZConcreteSettingValue&) const { return true; }

bool ComOrvaneAPZConcreteSettingValue::isEqual(const ComOrvaneAPZConcreteSettingValue& other) const {
    return isKindOfClassOf(other) && name() == other.name();
}

ComOrvaneAPZConcreteSetting::ComOrvaneAPZConcreteSetting(std::shared_ptr<ComOrvaneAPZSettingImpl> impl)
    : ComOrvaneAPZImplBasedObject(impl), settingImpl_(std::move(impl)) {}

std::shared_ptr<ComOrvaneAPZConcreteSetting> ComOrvaneAPZConcreteSetting::settingWithName(
    const std::string& name, const std::shared_ptr<ComOrvaneAPZConcretePresetta>& presetta) {
    return ComOrvaneAPZConcreteSettingFactory::sharedFactory().settingWithName(name, presetta);
}

Value ComOrvaneAPZConcreteSetting::humanReadableName() { return cachedAttributeForKey("humanReadableName").plain(); }
int ComOrvaneAPZConcreteSetting::type() { return static_cast<int>(cachedAttributeForKey("type").plain().toInt()); }
Value ComOrvaneAPZConcreteSetting::constraints() { return cachedAttributeForKey("constraints").plain(); }
Value ComOrvaneAPZConcreteSetting::toolTip() { return cachedAttributeForKey("toolTip").plain(); }
bool ComOrvaneAPZConcreteSetting::isApplicable() { return cachedAttributeForKey("isApplicable").plain().toBool(); }
bool ComOrvaneAPZConcreteSetting::canBeChanged() { return cachedAttributeForKey("canBeChanged").plain().toBool(); }
// Returns a copy of the cached list, so a caller can keep iterating when an update replaces the
// cache entry.
PZValueList ComOrvaneAPZConcreteSetting::supportedValues() {
    return cachedAttributeForKey("supportedValues").settingValues();
}
PZValueList ComOrvaneAPZConcreteSetting::availableValues() {
    return cachedAttributeForKey("availableValues").settingValues();
}
PZValuePtr ComOrvaneAPZConcreteSetting::defaultValue() { return cachedAttributeForKey("defaultValue").settingValue(); }
PZValuePtr ComOrvaneAPZConcreteSetting::value() { return cachedAttributeForKey("value").settingValue(); }
// Neither "summary" nor "statusText" is in the impl's commonKeyTable(). If keyTable() doesn't
// supply them, the impl's lookup moves on to valueForUndefinedKey().
Value ComOrvaneAPZConcreteSetting::summary() { return cachedAttributeForKey("summary").plain(); }
Value ComOrvaneAPZConcreteSetting::statusText() { return cachedAttributeForKey("statusText").plain(); }

// Hands the value to the impl without telling the delegate about a refusal, which is why
// validateValue() uses it rather than setValue(). Both callers here rule out null first.
bool ComOrvaneAPZConcreteSetting::setConcreteValue(const PZValuePtr& value) { return settingImpl_->setValue(value); }

// A null value is treated like a refused one: the result is false and the delegate, if it handles
// that message, learns that the setting did not change. Without a presetta there is no one to
// tell. Holding the shared pointer keeps the presetta alive during the delegate call.
bool ComOrvaneAPZConcreteSetting::setValue(const PZValuePtr& value) {
    auto presetta = settingImpl_->presetta();
    if (!presetta) return false;
    if (value && setConcreteValue(value)) return true;
    ComOrvaneIPZPresettaDelegate* delegate = presetta->delegate();
    if (delegate && delegate->respondsTo().settingDidNotChange) delegate->presettaSettingDidNotChange(presetta.get(), this);
    return false;
}

// Corrects the proposal instead of rejecting it, so the result is true in every case and the error
// argument stays untouched. The check really applies the value: if P is accepted it is now set,
// and if P is refused *value becomes the current value.
bool ComOrvaneAPZConcreteSetting::validateValue(PZValuePtr* value, platform::Error*) {
    auto provider = settingImpl_->interactionProvider();
    auto context = provider ? provider->context() : nullptr;
    if (!value) return true;
    // The flag marks the attempt as a validation for code that reads the provider's context. It
    // must be cleared on every path after this, so don't add an early return before the line that
    // resets it.
    if (context) context->setBoolAttribute(true, kPZSettingValueIsValidatingKey);
    if (!*value || !setConcreteValue(*value)) *value = this->value();
    if (context) context->setBoolAttribute(false, kPZSettingValueIsValidatingKey);
    return true;
}

void ComOrvaneAPZConcreteSetting::updateAttributes() {
    // The impl is brought up to date first, so the comparison of the dynamic keys that follows
    // sees its changes in the same pass.
    settingImpl_->update();
    ComOrvaneAPZImplBasedObject::updateAttributes();
}

// Applies a notification record in a fixed order: the attributes of single values, then those of
// the setting itself, then the list of available values, which depends on both. Doing that last
// step once at the end avoids announcing intermediate lists.
void ComOrvaneAPZConcreteSetting::updateWithAttributes(const Value& record) {
    bool changed = false;
    if (const platform::Dictionary* values = record["PZNotificationInfoValueAttributes"].dictionary())
        for (const auto& [name, attributes] : *values) {
            PZValuePtr v = settingImpl_->cachedValueForName(name);
            if (attributes.isNull()) {  // the null marker: the value is gone
                // Others may still hold a pointer to the value after it leaves the cache, so it is
                // invalidated before being erased.
                if (v) v->invalidate();
                settingImpl_->cachedValues().erase(name);
            } else if (v && v->updateWithAttributes(attributes)) {
                changed = true;
            }
        }
    if (const Value* setting = record.dictionary() ? record.dictionary()->find("PZNotificationInfoSettingAttributes")
                                                   : nullptr)
        if (updateWithSettingAttributes(*setting)) changed = true;
    // The impl works the list out again, and observers hear nothing if it equals the cached one.
    if (changed) updateAttributeForKey("availableValues");
}

// The record refers to values by name, while the cache holds value objects, so three keys are
// translated: valueName to "value", defaultValueName to "defaultValue" and value/name to
// "supportedValues". The result reports only a change of the supported values, since the caller
// uses it to refresh the available ones.
bool ComOrvaneAPZConcreteSetting::updateWithSettingAttributes(const Value& attributes) {
    bool supportedChanged = false;
    const platform::Dictionary* d = attributes.dictionary();
    if (!d) return false;
    for (const auto& [key, attribute] : *d) {
        if (key == "valueName") {
            setCachedAttribute(PZAttribute(settingImpl_->cachedValueForName(attribute.stringOr())), "value");
            // The record carries only the new value's name, so the summary is asked for again
            // after the value has been stored.
            updateAttributeForKey("summary");
        } else if (key == "defaultValueName") {
            setCachedAttribute(PZAttribute(settingImpl_->cachedValueForName(attribute.stringOr())), "defaultValue");
        } else if (key == "value/name") {
            PZValueList values;
            // Names for which no value is found are skipped, so the list can be shorter than the
            // one in the record.
            for (const std::string& n : stringsOf(attribute))
                if (PZValuePtr v = settingImpl_->cachedValueForName(n)) values.push_back(v);
            PZAttribute fresh(std::move(values));
            const PZAttribute old = cachedAttributeForKey("supportedValues");
            // Order counts in this comparison, so [A, B] turning into [B, A] is stored and
            // reported. If the list was never read, the old side comes from the impl at this
            // moment.
            if (!(fresh == old)) {
                setCachedAttribute(fresh, "supportedValues");
                supportedChanged = true;
            }
        } else {
            // Other keys are stored under their own name without being compared.
            setCachedAttribute(PZAttribute(attribute), key);
        }
    }
    return supportedChanged;
}

const char* ComOrvaneAPZConcreteSetting::typeWord(int type) {
    switch (type) {
    case 1:
        return "Boolean";
    case 2:
        return "List";
    case 3:
        return "Range";
    default:
        return "Unknown";
    }
}

std::string ComOrvaneAPZConcreteSetting::description() {
    // The getters fill the cache on first use, so printing a description can query the impl and
    // fix attributes that had not been read yet.
    PZValuePtr current = value(), fallback = defaultValue();
    return fmt::format(
        "<{} {}>\n{{\n\tName: {};\n\tHuman readable name: {};\n\tType: {};\n\tIs applicable: {};\n\tCan be changed: "
        "{};\n\tCurrent value name: {};\n\tDefault value name: {};\n}}",
        "ComOrvaneAPZConcreteSetting", static_cast<const void*>(this), name(), humanReadableName().stringOr("(null)"),
        typeWord(type()), isApplicable() ? "YES" : "NO", canBeChanged() ? "YES" : "NO",
        current ? current->name() : "(null)", fallback ? fallback->name() : "(null)");
}

const PZKeyTable<ComOrvaneAPZConcreteSetting>& ComOrvaneAPZConcreteSetting::commonKeyTable() {
    using S = ComOrvaneAPZConcreteSetting;
    static const PZKeyTable<S> table = {
        {"name", [](S& s) { return PZAttribute(Value(s.name())); }},
        {"humanReadableName", [](S& s) { return PZAttribute(s.humanReadableName()); }},
        {"type", [](S& s) { return PZAttribute(Value(s.type())); }},
        {"constraints", [](S& s) { return PZAttribute(s.constraints()); }},
        {"toolTip", [](S& s) { return PZAttribute(s.toolTip()); }},
        {"isApplicable", [](S& s) { return PZAttribute(s.isApplicable()); }},
        {"canBeChanged", [](S& s) { return PZAttribute(s.canBeChanged()); }},
        {"supportedValues", [](S& s) { return PZAttribute(s.supportedValues()); }},
        {"availableValues", [](S& s) { return PZAttribute(s.availableValues()); }},
        {"defaultValue", [](S& s) { return PZAttribute(s.defaultValue()); }},
        {"value", [](S& s) { return PZAttribute(s.value()); }},
        {"summary", [](S& s) { return PZAttribute(s.summary()); }},
        {"statusText", [](S& s) { return PZAttribute(s.statusText()); }},
    };
    return table;
}

PZAttribute ComOrvaneAPZConcreteSetting::valueForKey(const std::string& key) {
    const auto& table = keyTable();
    auto it = table.find(key);
    // Skips the impl's own key table and treats the key as a value name at once; the result isn't
    // cached.
    return it != table.end() ? it->second(*this) : settingImpl_->valueForUndefinedKey(key);
}

bool ComOrvaneAPZConcreteSetting::isKindOfClassOf(const ComOrvaneAPZConcreteSetting&) const { return true; }

// Only kind and name count, so settings of the same name from two different presettas are equal
// here.
bool ComOrvaneAPZConcreteSetting::isEqual(const ComOrvaneAPZConcreteSetting& other) const {
    return isKindOfClassOf(other) && name() == other.name();
}

// Creating the impl builds every subgroup below it, so one call yields a complete tree. The
// ancestors are the names on the path above this group, which the impl needs to stop cycles; an
// empty name gives null, and the parent then leaves that subgroup out.
std::shared_ptr<ComOrvaneAPZConcreteSettingGroup> ComOrvaneAPZConcreteSettingGroup::settingGroupWithName(
    const std::string& name, const std::weak_ptr<ComOrvaneAPZConcretePresetta>& presetta,
    std::vector<std::string> ancestors) {
    if (name.empty()) return nullptr;
    return std::make_shared<ComOrvaneAPZConcreteSettingGroup>(
        std::make_shared<ComOrvaneAPZSettingGroupImpl>(name, presetta, std::move(ancestors)));
}

std::vector<std::string> ComOrvaneAPZConcreteSettingGroup::settingNames() {
    return stringsOf(cachedAttributeForKey("settingNames").plain());
}

// Read through the cache, whereas the impl's subGroupForName() asks the provider each time, so the
// two can differ until the cached entry is refreshed.
std::vector<std::string> ComOrvaneAPZConcreteSettingGroup::subGroupNames() {
    return stringsOf(cachedAttributeForKey("subGroupNames").plain());
}

unsigned ComOrvaneAPZConcreteSettingGroup::type() {
    // The cast turns a negative number into a large one, which typeWord() reports as Unknown.
    return static_cast<unsigned>(cachedAttributeForKey("type").plain().toInt());
}

const char* ComOrvaneAPZConcreteSettingGroup::typeWord(unsigned type) {
    switch (type) {
    case 0:
        return "Undefined";
    case 1:
        return "Tab";
    case 2:
        return "Advanced";
    default:
        return "Unknown";
    }
}

std::string ComOrvaneAPZConcreteSettingGroup::description() {
    // Prints the two name lists as raw cached values, so items that settingNames() and
    // subGroupNames() would drop still show up. The cast is needed because fmt formats void
    // pointers but not pointers to other object types.
    return fmt::format("<ComOrvaneAPZConcreteSettingGroup {}>\n{{\n\tName: {};\n\tHuman readable name: {};\n\tType: "
                       "{};\n\tSettings: {};\n\tSub-groups: {};\n}}",
                       static_cast<const void*>(this), name(), humanReadableName().stringOr("(null)"), typeWord(type()),
                       cachedAttributeForKey("settingNames").plain().description(),
                       cachedAttributeForKey("subGroupNames").plain().description());
}
