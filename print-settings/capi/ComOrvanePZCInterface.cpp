// The C interface: print-settings objects, settings and values as reference-counted values
// of pz-plugin.h that carry a checked kind, and the delegate stub behind the C callbacks.
#include "orvane/presetta.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ComOrvaneAPZDelegateCStub.h"
#include "platform/printing/PrintCore.h"
#include "print-settings/ComOrvaneAPZConcretePresetta.h"
#include "print-settings/ComOrvaneAPZSpecialSettings.h"
#include "print-settings/PZValues.h"

using platform::Value;

// C linkage keeps the exported names unmangled for C callers, and the visibility attribute keeps
// them exported even when the library is built with hidden symbols.
#define PZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts per thread, so calls running on different threads do not disturb each other. A callback
// that calls back into the interface raises it to 2, and it falls back to 0 when the outer call
// returns.
thread_local int gScopeDepth = 0;

// The release scope of one call: what the call makes on the way is owned by C++ objects
// that go when the call returns; the scope marks the call for nested ones.
class CallScope {
public:
    CallScope() { ++gScopeDepth; }
    // The destructor balances the count on every way out of a function, including the early
    // returns inside the macros below.
    ~CallScope() { --gScopeDepth; }
    // A copy would lower the depth a second time for a single increment.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Logs and returns. The caller of the C function then gets that function's zero or null answer, so
// a mixed-up reference shows up in the log and not as a crash.
void wrongKind(const char* function) {
    std::fprintf(stderr, "ComOrvanePZ: %s: a reference of the wrong kind was passed; ignored\n", function);
}

// What the C side keeps for one print-settings object: the object and the references its
// Get functions hand out.
struct PresettaState {
    // Declared because the deleted copy constructor suppresses the implicit default one, which
    // make_shared needs.
    PresettaState() = default;
    // Two copies with the same self would both try to clear the stub's reference for one handle.
    PresettaState(const PresettaState&) = delete;
    PresettaState& operator=(const PresettaState&) = delete;
    ~PresettaState();
    std::shared_ptr<ComOrvanePZPresetta> presetta;
    // One handle per setting name, filled on first request. It owns the references that
    // ComOrvanePZGetSettingForName lends out, so those stay good for as long as this state lives.
    std::map<std::string, pz::Ref> settings;
    // Filled on first request and kept afterwards, so repeated Get calls return the same reference
    // and later changes in the object do not show through this handle.
    pz::Ref supportedNames, driverVersion, driverName;
    // Retaining it would form a cycle: the handle owns this state, and the state would own the
    // handle, so neither would ever go. It stays null in the temporary states made by
    // presettaHandleFor.
    PZTypeRef self = nullptr;  // the handle, not retained
};

// Turns a C reference into the C++ object behind it. A null reference gives null quietly, and a
// wrong kind gives null with a log line. The kind is the sole check before a cast from void, so
// each kind must be paired with one T, and the handle must have been made from a pointer of
// exactly that T, since void carries no adjustment for a derived class.
template <class T>
T* objectOf(PZTypeRef ref, int kind, const char* function, std::shared_ptr<T>* keep = nullptr) {
    if (!ref) return nullptr;
    const std::shared_ptr<void>* owner = pz::handleOwner(ref, kind);
    if (!owner) {
        wrongKind(function);
        return nullptr;
    }
    // The returned raw pointer lasts only while something owns the object. Callers that pass keep
    // share the ownership and are free of that limit.
    if (keep) *keep = std::static_pointer_cast<T>(*owner);
    return static_cast<T*>(owner->get());
}

// The result is borrowed from the handle, so it holds only while the C caller keeps its reference.
PresettaState* stateOf(PZTypeRef ref, const char* function) {
    return objectOf<PresettaState>(ref, PZ_HANDLE_PRESETTA, function);
}

ComOrvaneAPZConcreteSetting* settingOf(PZTypeRef ref, const char* function) {
    return objectOf<ComOrvaneAPZConcreteSetting>(ref, PZ_HANDLE_SETTING, function);
}

ComOrvaneAPZConcreteSettingValue* valueOf(PZTypeRef ref, const char* function) {
    return objectOf<ComOrvaneAPZConcreteSettingValue>(ref, PZ_HANDLE_SETTING_VALUE, function);
}

// A value of the special interface T, or null (with a log line for a value of another kind).
template <class T>
T* specialValueOf(PZTypeRef ref, const char* function) {
    // At most one line is logged per failure: valueOf reports a handle of the wrong kind, and the
    // check below reports a value that lacks the interface T. A null reference passes through
    // without any log line.
    ComOrvaneAPZConcreteSettingValue* v = valueOf(ref, function);
    if (!v) return nullptr;
    // The handle's kind says only that this is a setting value. Which special interface it
    // implements is known at run time, so a dynamic cast is needed and a static one would accept a
    // media type as a paper size.
    T* special = dynamic_cast<T*>(v);
    if (!special) wrongKind(function);
    return special;
}

// The handle shares ownership of the value, so a C caller can keep it after the setting has moved
// on to another value. An empty pointer gives an empty Ref, which the functions below turn into
// null or leave out.
pz::Ref handleOf(const PZValuePtr& v) {
    return v ? pz::objectHandle(PZ_HANDLE_SETTING_VALUE, v, v.get()) : pz::Ref();
}

pz::Ref handleOf(const std::shared_ptr<ComOrvaneAPZConcreteSetting>& s) {
    return s ? pz::objectHandle(PZ_HANDLE_SETTING, s, s.get()) : pz::Ref();
}

// Empty entries are dropped, so the array can be shorter than the input: three items with an empty
// middle one give a count of 2, and positions after the gap shift down.
pz::Ref arrayOf(const std::vector<pz::Ref>& items) {
    std::vector<PZTypeRef> refs;
    for (const pz::Ref& r : items)
        if (r) refs.push_back(r.get());
    // Create already returns one reference, and adopt takes it over. Retaining here instead would
    // leak the array.
    return pz::Ref::adopt(PZArrayCreate(refs.data(), refs.size()));
}

pz::Ref arrayOf(const PZValueList& values) {
    std::vector<pz::Ref> items;
    for (const PZValuePtr& v : values) items.push_back(handleOf(v));
    return arrayOf(items);
}

// Maps each kind of attribute to its C form: a plain value, one value handle or an array of
// handles. An attribute of kind Nothing gives an empty Ref, which callers treat as absent.
pz::Ref convert(const PZAttribute& a) {
    switch (a.kind()) {
    case PZAttribute::Kind::Nothing:
        return {};
    case PZAttribute::Kind::Plain:
        return pz::fromValue(a.plain());
    case PZAttribute::Kind::SettingValue:
        return handleOf(a.settingValue());
    case PZAttribute::Kind::SettingValues:
        return arrayOf(a.settingValues());
    }
    // Reached only if the kind is outside the enumerators handled above; the switch has no
    // default, so a compiler can warn when a new kind is added.
    return {};
}

// Gives up the Ref without releasing it, so the C caller receives one reference and must release
// it. A null value becomes a null pointer, not an object that stands for null.
PZTypeRef copied(const Value& v) { return v.isNull() ? nullptr : pz::fromValue(v).release(); }
PZTypeRef copied(const PZValuePtr& v) { return handleOf(v).release(); }

// Changes origin and extent into edges, vertical coordinate first: x 10, y 20, width 100, height
// 200 becomes {20, 10, 220, 110}. The sums are made before narrowing to float.
PZRect rectOf(const PZGeometryRect& r) {
    return {static_cast<float>(r.y), static_cast<float>(r.x), static_cast<float>(r.y + r.height),
            static_cast<float>(r.x + r.width)};
}

PZSize sizeOf(const PZGeometrySize& s) { return {static_cast<float>(s.width), static_cast<float>(s.height)}; }

// Constructing a std::string from a null pointer is undefined, so a string without C text becomes
// an empty one. Callers test for a null reference themselves, to tell a missing name from an empty
// one.
std::string textOf(PZStringRef s) {
    const char* c = PZStringGetCString(s);
    return c ? c : "";
}

// Gives exactly 1 or 0, the same convention by which the should-change callback's answer is read.
ComOrvanePZBoolean yes(bool b) { return b ? 1 : 0; }

}  // namespace

// ---- Delegate stubs ----

PresettaState::~PresettaState() {
    // The stub must not hand the callbacks a reference that is gone.
    if (!presetta || !self) return;
    // The lock ends with this body, before the members are destroyed. That order matters: if
    // presetta is the last owner, its destruction leads to presettaDidGoAway, which takes the same
    // non-recursive mutex.
    std::lock_guard lock(ComOrvaneAPZDelegateCStub::tableMutexForState());
    auto& table = ComOrvaneAPZDelegateCStub::sharedDelegateCStubs();
    // Uses find, because operator[] would insert an empty entry for an object that has no stub.
    auto it = table.find(presetta.get());
    // Another handle to the same object may have set a callback since, and the stub then refers to
    // that one. Only a reference equal to this handle is cleared.
    if (it != table.end() && it->second->presettaRef() == self) it->second->setPresettaRef(nullptr);
}

// A function-local static is built on first use, and the language makes that safe between threads.
std::mutex& ComOrvaneAPZDelegateCStub::tableMutex() {
    static std::mutex m;
    return m;
}

// Hands out the table without locking it. Whoever uses it must hold tableMutex for the whole
// access, including the use of any iterator.
std::map<const ComOrvanePZPresetta*, std::shared_ptr<ComOrvaneAPZDelegateCStub>>&
ComOrvaneAPZDelegateCStub::sharedDelegateCStubs() {
    // The table is never freed, so it is still there for print-settings objects that are destroyed
    // during process exit.
    static auto* table = new std::map<const ComOrvanePZPresetta*, std::shared_ptr<ComOrvaneAPZDelegateCStub>>;
    return *table;
}

std::shared_ptr<ComOrvaneAPZDelegateCStub> ComOrvaneAPZDelegateCStub::delegateCStubForPresetta(
    const ComOrvanePZPresetta* presetta) {
    // Lookup and creation share one lock, so two threads asking for the same object get the same
    // stub.
    std::lock_guard lock(tableMutex());
    auto& slot = sharedDelegateCStubs()[presetta];
    if (!slot) slot = std::make_shared<ComOrvaneAPZDelegateCStub>();
    // Returns a shared copy, so the stub outlives the removal of its table entry for as long as
    // the caller holds it.
    return slot;
}

void ComOrvaneAPZDelegateCStub::presettaDidGoAway(const ComOrvanePZPresetta* presetta) {
    std::shared_ptr<ComOrvaneAPZDelegateCStub> gone;  // released outside the lock
    // Locals die in reverse order, so the mutex opens before gone drops the stub. Swapping these
    // two declarations would run the stub's destructor under the lock.
    std::lock_guard lock(tableMutex());
    auto it = sharedDelegateCStubs().find(presetta);
    if (it == sharedDelegateCStubs().end()) return;
    // The pointer must be moved out before the erase, otherwise the erase itself could destroy the
    // stub while the mutex is held.
    gone = std::move(it->second);
    sharedDelegateCStubs().erase(it);
}

// Claims all three methods whether or not callbacks are set. Callbacks can come and go after the
// stub became the delegate, so each method tests its own pointer and falls back when it is null.
ComOrvaneIPZPresettaDelegate::RespondsTo ComOrvaneAPZDelegateCStub::respondsTo() const {
    RespondsTo r;
    r.shouldChangeSetting = r.settingsDidChange = r.settingDidNotChange = true;
    return r;
}

namespace {

// The handle a callback gets for the object: the caller's own when it still has one.
pz::Ref presettaHandleFor(ComOrvanePZPresetta* p, PZTypeRef known) {
    // Retained for the length of the callback, so the handle survives even if the callback
    // releases the caller's own reference.
    if (known) return pz::Ref::retain(known);
    // This state gets no self, so when the temporary handle goes, its destructor leaves the stub's
    // reference alone.
    auto state = std::make_shared<PresettaState>();
    // Locking the weak pointer gives null for an object already being destroyed, where
    // shared_from_this would throw.
    state->presetta = p->weak_from_this().lock();
    if (!state->presetta) return {};  // the object is going away
    // Taken before the call, because argument evaluation order is not fixed and state may already
    // be moved from when a get() beside it runs.
    void* raw = state.get();
    return pz::objectHandle(PZ_HANDLE_PRESETTA, std::move(state), raw);
}

// The delegate methods receive raw pointers, while a handle needs shared ownership. The setting
// must already be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<ComOrvaneAPZConcreteSetting> sharedSetting(ComOrvaneAPZConcreteSetting* s) {
    return s ? s->shared_from_this() : nullptr;
}

}  // namespace

bool ComOrvaneAPZDelegateCStub::presettaShouldChangeSetting(ComOrvanePZPresetta* p, ComOrvaneAPZConcreteSetting* s,
                                                            const PZValuePtr& value, const PZValuePtr& newValue,
                                                            const std::vector<std::string>& affected,
                                                            const std::map<std::string, PZValuePtr>& before,
                                                            const std::map<std::string, PZValuePtr>& after) {
    if (!shouldChange_) return true;
    std::vector<pz::Ref> names;
    for (const std::string& n : affected) names.push_back(pz::string(n));
    // Builds the dictionary for the values before and after the change. Keys and items are filled
    // in step, so index i names a pair in both.
    auto dictionaryOf = [](const std::map<std::string, PZValuePtr>& values) {
        std::vector<pz::Ref> keys, items;
        for (const auto& entry : values) {
            keys.push_back(pz::string(entry.first));
            items.push_back(handleOf(entry.second));
        }
        // These hold borrowed pointers; keys and items keep the objects alive until the dictionary
        // has been created.
        std::vector<PZStringRef> k;
        std::vector<PZTypeRef> v;
        // A name whose value is empty is left out together with its key, so the two lists stay
        // aligned. With "A" set and "B" empty, the callback sees a dictionary of one pair.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (items[i]) k.push_back(keys[i].get()), v.push_back(items[i].get());
        return pz::Ref::adopt(PZDictionaryCreate(k.data(), v.data(), k.size()));
    };
    // All arguments sit in Refs that live until the callback has returned and are released after
    // that. A callback that wants to keep one must retain it.
    pz::Ref self = presettaHandleFor(p, presettaRef_), setting = handleOf(sharedSetting(s)), current = handleOf(value),
            proposed = handleOf(newValue), affectedNames = arrayOf(names), b = dictionaryOf(before),
            a = dictionaryOf(after);
    return shouldChange_(self.get(), setting.get(), current.get(), proposed.get(), affectedNames.get(), b.get(), a.get(),
                         shouldChangeUserData_) == 1;
}

void ComOrvaneAPZDelegateCStub::presettaSettingsDidChange(ComOrvanePZPresetta* p,
                                                          const std::vector<ComOrvaneAPZConcreteSetting*>& settings) {
    if (!didChange_) return;
    std::vector<pz::Ref> items;
    // A null setting becomes an empty handle, which arrayOf then drops, so the callback's array
    // holds no null entries.
    for (ComOrvaneAPZConcreteSetting* s : settings) items.push_back(handleOf(sharedSetting(s)));
    pz::Ref self = presettaHandleFor(p, presettaRef_), array = arrayOf(items);
    // Both references are lent for this call only, and the user data goes back exactly as it was
    // given.
    didChange_(self.get(), array.get(), didChangeUserData_);
}

void ComOrvaneAPZDelegateCStub::presettaSettingDidNotChange(ComOrvanePZPresetta* p, ComOrvaneAPZConcreteSetting* s) {
    if (!didNotChange_) return;
    // Both handles are built only after the callback test, so an object without this callback pays
    // nothing for them.
    pz::Ref self = presettaHandleFor(p, presettaRef_), setting = handleOf(sharedSetting(s));
    didNotChange_(self.get(), setting.get(), didNotChangeUserData_);
}

// ---- Objects ----

PZ_EXPORT const PZSize ComOrvanePZZeroSize = {0, 0};
// A const at namespace scope normally has internal linkage. The extern "C" in PZ_EXPORT makes
// these constants external so that C callers can link to them; they are also what the size and
// rectangle functions return on failure.
PZ_EXPORT const PZRect ComOrvanePZZeroRect = {0, 0, 0, 0};

PZ_EXPORT ComOrvanePZObjectRef ComOrvanePZRetain(ComOrvanePZObjectRef object) {
    CallScope scope;
    return PZRetain(object);
}

// Dropping the last reference to a print-settings handle destroys its state, and with it the
// cached references. Borrowed results of the Get functions must not be used after that unless the
// caller retained them.
PZ_EXPORT void ComOrvanePZRelease(ComOrvanePZObjectRef object) {
    CallScope scope;
    PZRelease(object);
}

PZ_EXPORT uint32_t ComOrvanePZGetRetainCount(ComOrvanePZObjectRef object) {
    CallScope scope;
    return static_cast<uint32_t>(PZGetRetainCount(object));
}

// Reads a size out of a dictionary with width and height, the form in which a plain attribute can
// reach a C caller. Null or anything that is no dictionary gives the zero size.
PZ_EXPORT PZSize ComOrvanePZGetPZSize(PZTypeRef value) {
    const Value v = pz::toValue(value);
    if (!v.dictionary()) return ComOrvanePZZeroSize;
    return sizeOf({v["width"].toDouble(), v["height"].toDouble()});
}

PZ_EXPORT PZRect ComOrvanePZGetPZRect(PZTypeRef value) {
    const Value v = pz::toValue(value);
    if (!v.dictionary()) return ComOrvanePZZeroRect;
    // The dictionary stores origin and extent, the result stores edges: x 18, y 36, width 576,
    // height 720 gives {36, 18, 756, 594}.
    return rectOf({v["x"].toDouble(), v["y"].toDouble(), v["width"].toDouble(), v["height"].toDouble()});
}

// ---- Print-settings objects ----

PZ_EXPORT uint32_t ComOrvanePZGetVersion(void) {
    CallScope scope;
    return static_cast<uint32_t>(ComOrvanePZPresetta::version());
}

PZ_EXPORT uint32_t ComOrvanePZGetFrameworkVersion(void) {
    return static_cast<uint32_t>(ComOrvanePZPresetta::frameworkVersion());
}

PZ_EXPORT ComOrvanePZBoolean ComOrvanePZIsAvailableForPrinterWithName(PZStringRef printerName) {
    CallScope scope;
    if (!printerName) return 0;
    return yes(ComOrvanePZPresetta::isAvailableForPrinterWithName(textOf(printerName)));
}

// Returns a handle that the caller owns, or null when no object could be made for these arguments.
// Each handle has its own state and therefore its own cached references.
PZ_EXPORT ComOrvanePZPresettaRef ComOrvanePZPresettaCreate(PMPrinter printer, PMPrintSettings printSettings,
                                                           PMPageFormat pageFormat) {
    CallScope scope;
    auto presetta = ComOrvanePZPresetta::presettaWithPrinter(printer, printSettings, pageFormat);
    if (!presetta) return nullptr;
    auto state = std::make_shared<PresettaState>();
    state->presetta = std::move(presetta);
    PresettaState* raw = state.get();
    // The aliasing constructor makes a shared_ptr to void that shares the count of state, so the
    // state lives as long as the handle.
    pz::Ref handle = pz::objectHandle(PZ_HANDLE_PRESETTA, std::shared_ptr<void>(state, raw), raw);
    // Can be set only now, since the handle's address does not exist before objectHandle returns.
    raw->self = handle.get();
    return handle.release();
}

PZ_EXPORT ComOrvanePZBoolean ComOrvanePZCopyPrintSettingsAndPageFormat(ComOrvanePZPresettaRef presetta,
                                                                       PMPrintSettings* printSettings,
                                                                       PMPageFormat* pageFormat) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    return s ? yes(s->presetta->getPrintSettingsCopy(printSettings, pageFormat)) : 0;
}

PZ_EXPORT ComOrvanePZBoolean ComOrvanePZUpdateFromPrintSettingsAndPageFormat(ComOrvanePZPresettaRef presetta,
                                                                             PMPrintSettings printSettings,
                                                                             PMPageFormat pageFormat, PZTypeRef* error) {
    CallScope scope;
    // Cleared before the handle is checked, so the caller never reads an uninitialised error, even
    // after passing a bad reference.
    if (error) *error = nullptr;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s) return 0;
    platform::Error e;
    const bool ok = s->presetta->updateFromPrintSettings(printSettings, pageFormat, &e);
    // An error without a domain carries no detail, so the result can be 0 while *error stays null.
    // Callers must test the return value, not the error. A dictionary that is set belongs to the
    // caller.
    if (!ok && error && !e.domain().empty())
        *error = pz::fromValue(platform::Dictionary{{"domain", e.domain()}, {"code", e.code()}, {"userInfo", e.userInfo()}})
                     .release();
    return yes(ok);
}

PZ_EXPORT PZArrayRef ComOrvanePZGetSupportedSettingNames(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s) return nullptr;
    // A null answer is not cached, so the next call asks the object again, while a real list is
    // fetched once.
    if (!s->supportedNames) {
        const Value names = s->presetta->supportedSettingNames();
        if (!names.isNull()) s->supportedNames = pz::fromValue(names);
    }
    return s->supportedNames.get();
}

// Lends a reference that the state owns; the caller must not release it. Asking twice for one name
// gives the same pointer.
PZ_EXPORT ComOrvanePZSettingRef ComOrvanePZGetSettingForName(ComOrvanePZPresettaRef presetta, PZStringRef name) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s || !name) return nullptr;
    const std::string n = textOf(name);
    if (auto it = s->settings.find(n); it != s->settings.end()) return it->second.get();
    // Unknown names are not entered in the cache, so a miss costs a fresh lookup each time and
    // leaves the map unchanged.
    ComOrvaneAPZConcreteSetting* setting = s->presetta->settingForName(n);
    if (!setting) return nullptr;
    return (s->settings[n] = handleOf(setting->shared_from_this())).get();
}

// Builds new handles on each call, separate from the cache of ComOrvanePZGetSettingForName, and
// the caller owns the array. No settings gives null, not an empty array.
PZ_EXPORT PZArrayRef ComOrvanePZCopySupportedSettings(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s) return nullptr;
    const auto settings = s->presetta->supportedSettings();
    if (settings.empty()) return nullptr;
    std::vector<pz::Ref> items;
    for (ComOrvaneAPZConcreteSetting* setting : settings) items.push_back(handleOf(setting->shared_from_this()));
    return arrayOf(items).release();
}

PZ_EXPORT ComOrvanePZBoolean ComOrvanePZUpdateAlerts(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    return s ? yes(s->presetta->updateAlerts()) : 0;
}

PZ_EXPORT ComOrvanePZBoolean ComOrvanePZCancelAlertsUpdate(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    return s ? yes(s->presetta->cancelAlertsUpdate()) : 0;
}

PZ_EXPORT PZStringRef ComOrvanePZGetDriverVersion(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s) return nullptr;
    if (!s->driverVersion) {
        const Value v = s->presetta->driverVersion();
        // Only a string is cached. Any other answer leaves the slot empty, so this call returns
        // null and the next one tries again.
        if (v.string()) s->driverVersion = pz::fromValue(v);
    }
    return s->driverVersion.get();
}

PZ_EXPORT PZStringRef ComOrvanePZGetDriverName(ComOrvanePZPresettaRef presetta) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (!s) return nullptr;
    if (!s->driverName) {
        const Value v = s->presetta->driverName();
        // Same rule as for the driver version: a missing name is asked for again on the next call.
        if (v.string()) s->driverName = pz::fromValue(v);
    }
    return s->driverName.get();
}

namespace {

// The object's stub, made its delegate when it has none; null when it has another delegate.
std::shared_ptr<ComOrvaneAPZDelegateCStub> stubFor(PresettaState& s) {
    ComOrvanePZPresetta* p = s.presetta.get();
    ComOrvaneIPZPresettaDelegate* current = p->delegate();
    // A delegate set by C++ code is left in place. The callback setters then do nothing, and the C
    // caller is not told.
    if (current && !dynamic_cast<ComOrvaneAPZDelegateCStub*>(current)) return nullptr;
    auto stub = ComOrvaneAPZDelegateCStub::delegateCStubForPresetta(p);
    // The latest handle used to set a callback is the one callbacks receive, even when several
    // handles share the object.
    stub->setPresettaRef(s.self);
    // The delegate is passed as a raw pointer. The table entry keeps the stub alive after this
    // function returns, until presettaDidGoAway removes it.
    if (current != stub.get()) p->setDelegate(stub.get());
    return stub;
}

}  // namespace

// Passing null removes this callback and its user data and leaves the other two alone. The user
// data is stored as a bare pointer, so it must stay good for as long as the callback is installed.
PZ_EXPORT void ComOrvanePZSetShouldChangeSettingCallBack(ComOrvanePZPresettaRef presetta,
                                                         ComOrvanePZShouldChangeSettingCallBack callBack,
                                                         void* userData) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (auto stub = s ? stubFor(*s) : nullptr) stub->setShouldChangeSettingCallBack(callBack, userData);
}

PZ_EXPORT void ComOrvanePZSetSettingsDidChangeCallBack(ComOrvanePZPresettaRef presetta,
                                                       ComOrvanePZSettingsDidChangeCallBack callBack, void* userData) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (auto stub = s ? stubFor(*s) : nullptr) stub->setSettingsDidChangeCallBack(callBack, userData);
}

PZ_EXPORT void ComOrvanePZSetSettingDidNotChangeCallBack(ComOrvanePZPresettaRef presetta,
                                                         ComOrvanePZSettingDidNotChangeCallBack callBack,
                                                         void* userData) {
    CallScope scope;
    PresettaState* s = stateOf(presetta, __func__);
    if (auto stub = s ? stubFor(*s) : nullptr) stub->setSettingDidNotChangeCallBack(callBack, userData);
}

// ---- Settings and values ----

#define VALUE_OR(zero)                                  \
    CallScope scope;                                    \
    ComOrvaneAPZConcreteSettingValue* v = valueOf(value, __func__); \
    if (!v) return zero
// Expands to several statements that declare scope and s for the rest of the function, so it must
// stand at the top of the body and not under an if. It relies on a parameter named setting, and
// __func__ gives the exported function's name in the log.
#define SETTING_OR(zero)                                \
    CallScope scope;                                    \
    ComOrvaneAPZConcreteSetting* s = settingOf(setting, __func__); \
    if (!s) return zero

PZ_EXPORT PZStringRef ComOrvanePZSettingValueCopyName(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    return copied(Value(v->name()));
}
PZ_EXPORT PZStringRef ComOrvanePZSettingValueCopyHumanReadableName(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    return copied(v->humanReadableName());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZSettingValueIsAvailable(ComOrvanePZSettingValueRef value) {
    VALUE_OR(0);
    return yes(v->isAvailable());
}
PZ_EXPORT PZTypeRef ComOrvanePZSettingValueCopyConstraints(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    return copied(v->constraints());
}
PZ_EXPORT PZStringRef ComOrvanePZSettingValueCopyToolTip(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    return copied(v->toolTip());
}
PZ_EXPORT PZArrayRef ComOrvanePZSettingValueCopyKeysOfSupportedAttributes(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    const auto keys = v->keysOfSupportedAttributes();
    // No keys gives null, so callers need not tell an empty array from a missing one.
    if (keys.empty()) return nullptr;
    platform::Array a;
    for (const std::string& k : keys) a.push_back(k);
    return copied(Value(std::move(a)));
}
// The result may be a plain value, a value handle or an array of handles, depending on the
// attribute. Null means a null key, a bad reference or an attribute without a value.
PZ_EXPORT PZTypeRef ComOrvanePZSettingValueCopyAttributeForKey(ComOrvanePZSettingValueRef value, PZStringRef key) {
    VALUE_OR(nullptr);
    if (!key) return nullptr;
    return convert(v->attributeForKey(textOf(key))).release();
}
PZ_EXPORT PZDictionaryRef ComOrvanePZSettingValueCopySupportedAttributes(ComOrvanePZSettingValueRef value) {
    VALUE_OR(nullptr);
    const auto attributes = v->supportedAttributes();
    // Null means the value offers no attribute table at all; a table that exists but is empty
    // gives an empty dictionary.
    if (!attributes) return nullptr;
    std::vector<pz::Ref> keys, items;
    for (const auto& entry : *attributes) {
        pz::Ref item = convert(entry.second);
        // Skipped before the key is added, because a key without an item would shift all later
        // pairs.
        if (!item) continue;
        keys.push_back(pz::string(entry.first));
        items.push_back(std::move(item));
    }
    std::vector<PZStringRef> k;
    std::vector<PZTypeRef> i;
    for (std::size_t n = 0; n < keys.size(); ++n) k.push_back(keys[n].get()), i.push_back(items[n].get());
    return PZDictionaryCreate(k.data(), i.data(), k.size());
}

PZ_EXPORT PZStringRef ComOrvanePZSettingCopyName(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(Value(s->name()));
}
PZ_EXPORT PZStringRef ComOrvanePZSettingCopyHumanReadableName(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(s->humanReadableName());
}
// A null or wrong reference also answers 0.
PZ_EXPORT int32_t ComOrvanePZSettingGetType(ComOrvanePZSettingRef setting) {
    SETTING_OR(0);
    return s->type();
}
PZ_EXPORT PZTypeRef ComOrvanePZSettingCopyConstraints(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(s->constraints());
}
PZ_EXPORT PZStringRef ComOrvanePZSettingCopyToolTip(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(s->toolTip());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZSettingIsApplicable(ComOrvanePZSettingRef setting) {
    SETTING_OR(0);
    return yes(s->isApplicable());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZSettingCanBeChanged(ComOrvanePZSettingRef setting) {
    SETTING_OR(0);
    return yes(s->canBeChanged());
}
// An empty list gives null here and in ComOrvanePZSettingCopyAvailableValues, unlike the paper
// source lists further down.
PZ_EXPORT PZArrayRef ComOrvanePZSettingCopySupportedValues(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    const PZValueList values = s->supportedValues();
    return values.empty() ? nullptr : arrayOf(values).release();
}
PZ_EXPORT PZArrayRef ComOrvanePZSettingCopyAvailableValues(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    const PZValueList values = s->availableValues();
    return values.empty() ? nullptr : arrayOf(values).release();
}
PZ_EXPORT ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValueForName(ComOrvanePZSettingRef setting,
                                                                        PZStringRef name) {
    SETTING_OR(nullptr);
    return name ? copied(s->valueForName(textOf(name))) : nullptr;
}
// The identifier may be of any type that pz::toValue understands, not just a string.
PZ_EXPORT ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValueForDeviceDefinedID(ComOrvanePZSettingRef setting,
                                                                                   PZTypeRef identifier) {
    SETTING_OR(nullptr);
    return identifier ? copied(s->valueForDeviceDefinedID(pz::toValue(identifier))) : nullptr;
}
PZ_EXPORT ComOrvanePZSettingValueRef ComOrvanePZSettingCopyDefaultValue(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(s->defaultValue());
}
// The handle keeps the value that was current at the time of the call. Setting another value later
// does not change what it refers to.
PZ_EXPORT ComOrvanePZSettingValueRef ComOrvanePZSettingCopyValue(ComOrvanePZSettingRef setting) {
    SETTING_OR(nullptr);
    return copied(s->value());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZSettingSetValue(ComOrvanePZSettingRef setting,
                                                        ComOrvanePZSettingValueRef value) {
    SETTING_OR(0);
    std::shared_ptr<ComOrvaneAPZConcreteSettingValue> v;
    // Called for the shared pointer it stores in v, which keeps the value alive through setValue
    // even if a callback releases its handle. A reference of the wrong kind is logged and leaves v
    // empty, so it takes the same path as null.
    if (value) objectOf<ComOrvaneAPZConcreteSettingValue>(value, PZ_HANDLE_SETTING_VALUE, __func__, &v);
    return yes(s->setValue(v));  // no value: reported to the delegate as not changed
}

// Like the macros above, but v has the special type T and the parameter must be named value. A
// null reference returns before the scope opens; a value of another special kind is logged and
// gives the zero answer.
#define SPECIAL_OR(T, zero)                        \
    T* v = nullptr;                                \
    if (!value) return zero;                       \
    CallScope scope;                               \
    v = specialValueOf<T>(value, __func__);        \
    if (!v) return zero

// The zero size can mean a null reference or a value that is not a paper source, so it should not
// be read as a real limit.
PZ_EXPORT PZSize ComOrvanePZPaperSourceValueGetMaxSupportedPaperSize(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, ComOrvanePZZeroSize);
    return sizeOf(v->maxSupportedPaperSize());
}
PZ_EXPORT PZSize ComOrvanePZPaperSourceValueGetMinSupportedPaperSize(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, ComOrvanePZZeroSize);
    return sizeOf(v->minSupportedPaperSize());
}
// Goes through rectOf like the paper rectangles, so the caller gets edges and not a width and
// height.
PZ_EXPORT PZRect ComOrvanePZPaperSourceValueGetSupportedPaperMargins(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, ComOrvanePZZeroRect);
    return rectOf(v->supportedPaperMargins());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSourceValueIsRoll(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, 0);
    return yes(v->isRoll());
}
// A source without applicable sizes gives an empty array, while null means the reference was null
// or no paper source.
PZ_EXPORT PZArrayRef ComOrvanePZPaperSourceValueCopyApplicablePaperSizes(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, nullptr);
    return arrayOf(v->applicablePaperSizes()).release();
}
PZ_EXPORT PZArrayRef ComOrvanePZPaperSourceValueCopyApplicableMediaTypes(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSourceConcreteValue, nullptr);
    return arrayOf(v->applicableMediaTypes()).release();
}
PZ_EXPORT PZStringRef ComOrvanePZMediaTypeValueCopyCategoryName(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZMediaTypeConcreteValue, nullptr);
    return copied(v->categoryName());
}
PZ_EXPORT PZStringRef ComOrvanePZMediaTypeValueCopyVendorName(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZMediaTypeConcreteValue, nullptr);
    return copied(v->vendorName());
}
PZ_EXPORT PZRect ComOrvanePZMediaTypeValueGetMarginsLimitation(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZMediaTypeConcreteValue, ComOrvanePZZeroRect);
    return rectOf(v->marginsLimitation());
}
// The URL is held as a string, and the URL object is made anew on each call and owned by the
// caller. Anything but a string gives null.
PZ_EXPORT PZTypeRef ComOrvanePZColorSyncProfileValueCopyFactoryProfileURL(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZColorSyncProfileConcreteValue, nullptr);
    const Value url = v->factoryProfileURL();
    return url.string() ? PZURLCreateWithString(url.string()->c_str()) : nullptr;
}
// Gives the same answer as the factory profile function. A wrong reference is logged under that
// function's name, since __func__ is expanded there.
PZ_EXPORT PZTypeRef ComOrvanePZColorSyncProfileValueCopyICCProfileURL(ComOrvanePZSettingValueRef value) {
    return ComOrvanePZColorSyncProfileValueCopyFactoryProfileURL(value);
}
PZ_EXPORT PZTypeRef ComOrvanePZColorSyncProfileValueCopyCurrentProfileURL(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZColorSyncProfileConcreteValue, nullptr);
    const Value url = v->currentProfileURL();
    return url.string() ? PZURLCreateWithString(url.string()->c_str()) : nullptr;
}
// A sheet of 612 by 792 with its origin at 0, 0 comes back as {0, 0, 792, 612}.
PZ_EXPORT PZRect ComOrvanePZPaperSizeValueGetPaperRect(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, ComOrvanePZZeroRect);
    return rectOf(v->paperRect());
}
PZ_EXPORT PZRect ComOrvanePZPaperSizeValueGetPageRect(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, ComOrvanePZZeroRect);
    return rectOf(v->pageRect());
}
// As in the other yes-or-no functions for paper sizes, 0 can mean no, a null reference or a value
// that is not a paper size.
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsAutoDuplexSupported(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isAutoDuplexSupported());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsManualDuplexSupported(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isManualDuplexSupported());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsBannerPaper(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isBannerPaper());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsFullBleedSupported(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isFullBleedSupported());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsValid(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isValid());
}
PZ_EXPORT ComOrvanePZBoolean ComOrvanePZPaperSizeValueIsCustom(ComOrvanePZSettingValueRef value) {
    SPECIAL_OR(ComOrvaneAPZPaperSizeConcreteValue, 0);
    return yes(v->isCustom());
}

// ---- The printing layer ----

PZ_EXPORT PMPrinter ComOrvanePZPMPrinterCreateWithID(const char* queueName) {
    CallScope scope;
    return queueName ? PMPrinterCreateFromPrinterID(queueName) : nullptr;
}

PZ_EXPORT PMPrintSettings ComOrvanePZPMPrintSettingsCreate(void) {
    CallScope scope;
    PMPrintSettings s = nullptr;
    // The pointer counts only when the call reports kPMNoError; on any other status the caller
    // gets null and has nothing to release.
    return PMCreatePrintSettings(&s) == kPMNoError ? s : nullptr;
}

PZ_EXPORT PMPageFormat ComOrvanePZPMPageFormatCreate(void) {
    CallScope scope;
    PMPageFormat f = nullptr;
    return PMCreatePageFormat(&f) == kPMNoError ? f : nullptr;
}

// For objects of the printing layer only. Handles from ComOrvanePZPresettaCreate and the Copy
// functions go back through ComOrvanePZRelease. Null is ignored.
PZ_EXPORT void ComOrvanePZPMRelease(void* object) {
    CallScope scope;
    if (object) PMRelease(object);
}
