// The five version classes: how each protocol version is called.
#include <cstring>

#include "print-settings/ComOrvaneAPZInteractionProvider.h"

using platform::Value;

namespace {

// Ties a print session to its provider: version 10's openSession stores the provider's token under
// this key, and sessionToken reads it back when a setting callback arrives with a print session
// but no token. Writer and reader must share the key, or those callbacks find no provider to ask.
constexpr const char* kPresettaPointerKey = "PresettaPointer";

// Owned results become values; the reference is released with the Ref.
Value owned(PZTypeRef v) { return pz::toValue(pz::Ref::adopt(v).get()); }

// A token in the print session's data, or 0.
std::uint64_t sessionToken(PMPrintSession session) {
    // A stored item counts as a token only if the lookup reports no error and the value is an
    // integer; anything else gives 0. Callers pass the result straight to providerForToken and
    // test the provider they get back, not the token.
    Value v;
    if (PMSessionGetDataFromSession(session, kPresettaPointerKey, &v) != kPMNoError || !v.isInteger()) return 0;
    return static_cast<std::uint64_t>(v.toInt());
}

// Entry point for plug-in notifications from version 20 on. The third argument is the token given
// to the plug-in when its session was set up, so the provider is looked up again on every call; an
// unknown token or an unreadable name answers null.
extern "C" PZTypeRef presettaNotificationCallback(PZStringRef name, PZDictionaryRef info, PZPresettaRef presetta) {
    auto provider = ComOrvaneAPZInteractionProvider::providerForToken(presetta);
    const char* n = PZStringGetCString(name);
    if (!provider || !n) return nullptr;
    // The reply goes through lend instead of returning get() on the temporary Ref, because that
    // Ref drops its reference as this function returns and the plug-in would receive a dead
    // pointer.
    return provider->lend(pz::fromValue(provider->forwardNotification(n, pz::toValue(info))));
}

// Lets a version 30 or later plug-in pull context data by name, which matters because its open
// call gets no print session. Null means there is no provider, no readable key, no context or no
// such entry.
extern "C" PZTypeRef presettaAttributeCallback(PZStringRef key, PZPresettaRef presetta) {
    auto provider = ComOrvaneAPZInteractionProvider::providerForToken(presetta);
    const char* k = PZStringGetCString(key);
    if (!provider || !k || !provider->context()) return nullptr;
    // Named properties are tried before attributes, so a key present in both answers with the
    // property. The Ref is moved into lend, which hands over the reference already held.
    if (pz::Ref property = provider->context()->propertyForName(k)) return provider->lend(std::move(property));
    Value v = provider->context()->attributeForKey(k);
    // The null test keeps a missing attribute visible as a null pointer, rather than as a
    // converted object the plug-in would take for a real value.
    return v.isNull() ? nullptr : provider->lend(pz::fromValue(v));
}

// Version 10 plug-ins call this before changing a setting. It packs the arguments into a
// dictionary, forwards it as a notification and turns the handler's reply into yes or no.
extern "C" PZBoolean presettaShouldChangeCallback(PMPrintSession session, PZStringRef settingName,
                                                  PZTypeRef valueAttributes, PZTypeRef newValueAttributes,
                                                  PZArrayRef settingNames, PZArrayRef settingValues,
                                                  PZArrayRef newSettingValues) {
    // When the question can't be put to a handler, the change is allowed: missing arguments and an
    // unknown provider both answer yes. valueAttributes is left out of this test, so it may be
    // null further down.
    if (!session || !settingName || !newValueAttributes || !settingNames || !settingValues || !newSettingValues)
        return PZ_YES;
    auto provider = ComOrvaneAPZInteractionProvider::providerForToken(sessionToken(session));
    if (!provider) return PZ_YES;
    platform::Dictionary info;
    // The order of the entries matters, because the loop below stops at the first null value.
    const std::pair<const char*, PZTypeRef> entries[] = {
        {"PZNotificationInfoSettingName", settingName},
        {"PZNotificationInfoValueAttributes", valueAttributes},
        {"PZNotificationInfoNewValueAttributes", newValueAttributes},
        {"PZNotificationInfoSettingNames", settingNames},
        {"PZNotificationInfoSettingValues", settingValues},
        {"PZNotificationInfoNewSettingValues", newSettingValues},
    };
    for (const auto& [key, value] : entries) {
        // Only valueAttributes can still be null here. In that case the loop ends at the second
        // entry, and the handler receives just PZNotificationInfoSettingName.
        if (!value) break;
        info.set(key, pz::toValue(value));
    }
    return provider->forwardNotification("PZNotificationNameShouldChangeSetting", info).toBool() ? PZ_YES : PZ_NO;
}

// Reports a change that has already happened, so the handler's reply is dropped. Without arguments
// or a provider there is nobody to tell, and the call simply returns.
extern "C" void presettaDidChangeCallback(PMPrintSession session, PZArrayRef settingNames) {
    if (!session || !settingNames) return;
    auto provider = ComOrvaneAPZInteractionProvider::providerForToken(sessionToken(session));
    if (!provider) return;
    provider->forwardNotification("PZNotificationNameDidChangeSetting",
                                  platform::Dictionary{{"PZNotificationInfoSettingNames", pz::toValue(settingNames)}});
}

// Does nothing, but has to exist: version 10's openSession registers its address along with the
// other two callbacks, so a plug-in that calls it lands on a real function.
extern "C" void presettaDropSettingCachesCallback(PMPrintSession) {}

// Turns a function pointer into the integer form that setPointerAttribute is given for the
// callbacks.
std::uintptr_t address(auto f) { return reinterpret_cast<std::uintptr_t>(f); }

}  // namespace

// ---- Version 10 ----

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderVer1::initWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle) {
    return std::shared_ptr<ComOrvaneAPZInteractionProviderVer1>(
        new ComOrvaneAPZInteractionProviderVer1(std::move(presetta), std::move(bundle)));
}

// During destruction a virtual call resolves to this class, so this runs the closeSession below
// even if a derived class overrides it. It must happen here, while the members that closeSession
// uses are still alive.
ComOrvaneAPZInteractionProviderVer1::~ComOrvaneAPZInteractionProviderVer1() { closeSession(); }

// Called by the operations below before they use the plug-in, so the session opens on first need
// and later calls return at once. Version 10 has no session handle of its own; sessionOpened_ is
// the only record, and the print session identifies the caller in each plug-in call.
bool ComOrvaneAPZInteractionProviderVer1::openSession() {
    if (sessionOpened_) return true;
    if (!context_) return false;
    // The token is stored as an integer because sessionToken accepts nothing but an integer value
    // when it reads it back.
    const std::uint64_t token = reinterpret_cast<std::uintptr_t>(this->token());
    // Everything the plug-in needs to call back is put in place before PZInitialize runs, so a
    // callback made during initialization can already find its provider. The chain stops at the
    // first failed write and returns false; sessionOpened_ is still false then, so the next call
    // writes the whole set again.
    if (!context_->setIntAttribute(PZ_FRAMEWORK_VERSION, "PZFrameworkVersion") ||
        !context_->setPointerAttribute(static_cast<std::uintptr_t>(token), kPresettaPointerKey) ||
        !context_->setPointerAttribute(address(&presettaShouldChangeCallback), "ShouldChangeCallback") ||
        !context_->setPointerAttribute(address(&presettaDidChangeCallback), "DidChangeCallback") ||
        !context_->setPointerAttribute(address(&presettaDropSettingCachesCallback), "DropSettingCachesCallback"))
        return false;
    // The session counts as open only if the entry exists and reports success. Otherwise the next
    // operation tries to initialize again.
    auto initialize = function<PZInitializeProc>("PZInitialize");
    if (initialize && initialize(printSession())) sessionOpened_ = true;
    return sessionOpened_;
}

// Does nothing unless PZInitialize succeeded earlier, which keeps PZTerminate paired with it and
// makes repeated calls harmless.
void ComOrvaneAPZInteractionProviderVer1::closeSession() {
    if (!sessionOpened_) return;
    Operation op(*this);
    auto terminate = function<PZTerminateProc>("PZTerminate");
    // The flag is cleared only on a confirmed terminate. If the entry is missing or refuses, the
    // session still counts as open, so a later close tries again and openSession won't initialize
    // a second time.
    if (terminate && terminate(printSession())) sessionOpened_ = false;
}

// Save and restore share one plug-in entry in this version, and direction tells them apart. The
// result is false if the session can't be opened, the entry is missing or the plug-in reports
// failure.
bool ComOrvaneAPZInteractionProviderVer1::synchronize(std::int32_t direction) {
    Operation op(*this);
    if (!openSession()) return false;
    auto sync = function<PZSynchronizeV1Proc>("PZSynchronize");
    return sync && sync(printSession(), direction);
}

// The version 10 entry has no error argument, so errorData is only reset and the return value
// alone tells of a failure. The reset keeps a caller from reading an error left over from an
// earlier call.
bool ComOrvaneAPZInteractionProviderVer1::saveSettingsAndReturnErrorData(Value* errorData) {
    if (errorData) *errorData = Value();
    return synchronize(PZ_SYNCHRONIZE_SAVE);
}

bool ComOrvaneAPZInteractionProviderVer1::restoreSettingsAndReturnErrorData(Value* errorData) {
    if (errorData) *errorData = Value();
    return synchronize(PZ_SYNCHRONIZE_RESTORE);
}

// This version has no separate page format step, so a new page format is taken up by a full
// restore, which covers the other settings too.
bool ComOrvaneAPZInteractionProviderVer1::applyNewPageFormat() { return restoreSettingsAndReturnErrorData(nullptr); }

Value ComOrvaneAPZInteractionProviderVer1::supportedSettingNames() {
    Operation op(*this);
    auto copy = function<PZCopySupportedSettingNamesV1Proc>("PZCopySupportedSettingNames");
    // The session is opened even when the entry turns out to be missing, since openSession stands
    // first in the test. An empty value covers both failures.
    if (!openSession() || !copy) return {};
    PZArrayRef names = nullptr;
    copy(printSession(), &names);
    // The copy call's own status isn't consulted; the result is whatever it left in names, which
    // starts as null. The array comes with a reference that belongs to this side, hence owned.
    return owned(names);
}

bool ComOrvaneAPZInteractionProviderVer1::isApplicableSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZIsSettingApplicableV1Proc>("PZIsSettingApplicable");
    // The order of the && chain matters: the session must be open before f is called, and f must
    // be tested first. The temporary string lives until the full expression ends, so its pointer
    // stays valid for the length of the call.
    return openSession() && f && f(printSession(), pz::string(setting).get());
}

bool ComOrvaneAPZInteractionProviderVer1::canBeChangedSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCanSettingBeChangedV1Proc>("PZCanSettingBeChanged");
    return openSession() && f && f(printSession(), pz::string(setting).get());
}

// Fetches the dictionary describing a whole setting, while copyValue below fetches one kind of
// value. The Create entry hands over a reference, which owned releases after conversion.
Value ComOrvaneAPZInteractionProviderVer1::dataForSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCreateSettingDataForNameV1Proc>("PZCreateSettingDataForName");
    if (!openSession() || !f) return {};
    PZDictionaryRef data = nullptr;
    f(printSession(), pz::string(setting).get(), &data);
    return owned(data);
}

// Shared body of the four value getters that follow. Their plug-in entries have the same
// signature, so only the entry name differs; one with another signature must not be routed through
// here, because function casts to the type it is told.
Value ComOrvaneAPZInteractionProviderVer1::copyValue(const char* entry, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCopyValueDataV1Proc>(entry);
    if (!openSession() || !f) return {};
    PZTypeRef data = nullptr;
    f(printSession(), pz::string(setting).get(), &data);
    return owned(data);
}

Value ComOrvaneAPZInteractionProviderVer1::valueDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyCurrentValue", s);
}
Value ComOrvaneAPZInteractionProviderVer1::defaultValueDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyDefaultValue", s);
}
Value ComOrvaneAPZInteractionProviderVer1::availableValuesDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyAvailableValues", s);
}
Value ComOrvaneAPZInteractionProviderVer1::supportedValuesDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopySupportedValues", s);
}

bool ComOrvaneAPZInteractionProviderVer1::setValueData(const Value& data, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZSetCurrentValueV1Proc>("PZSetCurrentValue");
    // Both converted arguments are temporaries that last until the call returns. A plug-in that
    // wants to keep the setting name or the data has to retain them itself.
    return openSession() && f && f(printSession(), pz::string(setting).get(), pz::fromValue(data).get());
}

// ---- Version 20 ----

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderVer2::initWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle) {
    return std::shared_ptr<ComOrvaneAPZInteractionProviderVer2>(
        new ComOrvaneAPZInteractionProviderVer2(std::move(presetta), std::move(bundle)));
}

// Closes through closeOpenSession, the same path closeSession takes, so a handle still open at
// destruction goes back to the plug-in.
ComOrvaneAPZInteractionProviderVer2::~ComOrvaneAPZInteractionProviderVer2() { closeOpenSession(); }

// From version 20 the plug-in returns a session handle, and a non-null session_ is what marks the
// session as open. A failed attempt leaves it null, so the next operation tries again.
bool ComOrvaneAPZInteractionProviderVer2::openSession() {
    if (!session_) {
        auto open = function<PZOpenSessionV2Proc>("PZOpenSession");
        if (!open || !context_) return false;
        session_ = open(printSession());
        if (session_) {
            // Registering the notification callback is a second step after opening. If the plug-in
            // lacks the entry, the session stays usable without notifications. If the entry exists
            // but refuses, the session is given up.
            if (auto set = function<PZSetNotificationCallbackProc>("PZSetNotificationCallback");
                set && !set(session_, &presettaNotificationCallback, token()))
                closeOpenSession(), session_ = nullptr;
        }
    }
    return session_ != nullptr;
}

void ComOrvaneAPZInteractionProviderVer2::closeOpenSession() {
    if (!session_) return;
    Operation op(*this);
    auto close = function<PZCloseSessionProc>("PZCloseSession");
    // The handle is forgotten only after a confirmed close. With a missing entry or a refusal it
    // stays set, and later operations go on using it.
    if (close && close(session_)) session_ = nullptr;
}

void ComOrvaneAPZInteractionProviderVer2::closeSession() { closeOpenSession(); }

// Unlike version 10, this form of PZSynchronize takes both the session handle and the print
// session, and can return an error object.
bool ComOrvaneAPZInteractionProviderVer2::saveSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    auto sync = function<PZSynchronizeProc>("PZSynchronize");
    if (!openSession() || !sync) return false;
    PZTypeRef error = nullptr;
    // The error is requested only if the caller wants one; with errorData null the plug-in gets a
    // null pointer and error stays null.
    const bool ok = sync(session_, printSession(), PZ_SYNCHRONIZE_SAVE, errorData ? &error : nullptr);
    // The error is adopted whatever ok says, so a reference handed over along with a success is
    // released too.
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

// Mirror of the save above with the other direction. Keep the two in step when changing how errors
// are passed or released.
bool ComOrvaneAPZInteractionProviderVer2::restoreSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    auto sync = function<PZSynchronizeProc>("PZSynchronize");
    if (!openSession() || !sync) return false;
    PZTypeRef error = nullptr;
    const bool ok = sync(session_, printSession(), PZ_SYNCHRONIZE_RESTORE, errorData ? &error : nullptr);
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

// Uses a dedicated entry, so a new page format doesn't trigger the full restore that version 10
// needs. If the entry is missing the answer is false, with no fallback to a restore.
bool ComOrvaneAPZInteractionProviderVer2::applyNewPageFormat() {
    Operation op(*this);
    auto apply = function<PZApplyPageFormatTicketProc>("PZApplyPageFormatTicket");
    return openSession() && apply && apply(session_, printSession());
}

Value ComOrvaneAPZInteractionProviderVer2::supportedSettingNames() {
    Operation op(*this);
    auto copy = function<PZCopySupportedSettingNamesProc>("PZCopySupportedSettingNames");
    if (!openSession() || !copy) return {};
    PZArrayRef names = nullptr;
    // From here on the query entries take the session handle where version 10 passed the print
    // session, which is why they need proc types of their own under the same entry names.
    copy(session_, &names);
    return owned(names);
}

bool ComOrvaneAPZInteractionProviderVer2::isApplicableSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZIsSettingApplicableProc>("PZIsSettingApplicable");
    return openSession() && f && f(session_, pz::string(setting).get());
}

bool ComOrvaneAPZInteractionProviderVer2::canBeChangedSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCanSettingBeChangedProc>("PZCanSettingBeChanged");
    return openSession() && f && f(session_, pz::string(setting).get());
}

Value ComOrvaneAPZInteractionProviderVer2::dataForSettingWithName(const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCreateSettingDataForNameProc>("PZCreateSettingDataForName");
    if (!openSession() || !f) return {};
    PZDictionaryRef data = nullptr;
    f(session_, pz::string(setting).get(), &data);
    return owned(data);
}

int ComOrvaneAPZInteractionProviderVer2::typeForSettingWithName(const std::string& setting) {
    // The type is just another setting attribute, read through settingAttributeForKey and narrowed
    // to int. The key differs by version: PZSettingType here, type from version 40 on.
    return static_cast<int>(settingAttributeForKey("PZSettingType", setting).toInt());
}

// Same scheme as in version 10, with session_ as the first argument. It has to be read after
// openSession, which is what fills it.
Value ComOrvaneAPZInteractionProviderVer2::copyValue(const char* entry, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZCopyValueDataProc>(entry);
    if (!openSession() || !f) return {};
    PZTypeRef data = nullptr;
    f(session_, pz::string(setting).get(), &data);
    return owned(data);
}

Value ComOrvaneAPZInteractionProviderVer2::valueDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyCurrentValue", s);
}
Value ComOrvaneAPZInteractionProviderVer2::defaultValueDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyDefaultValue", s);
}
Value ComOrvaneAPZInteractionProviderVer2::availableValuesDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopyAvailableValues", s);
}
Value ComOrvaneAPZInteractionProviderVer2::supportedValuesDataForSettingWithName(const std::string& s) {
    return copyValue("PZCopySupportedValues", s);
}

bool ComOrvaneAPZInteractionProviderVer2::setValueData(const Value& data, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZSetCurrentValueProc>("PZSetCurrentValue");
    // Sends the value as converted data. Version 40 adds a separate way to set a value by its
    // name.
    return openSession() && f && f(session_, pz::string(setting).get(), pz::fromValue(data).get());
}

Value ComOrvaneAPZInteractionProviderVer2::settingAttributeForKey(const std::string& key, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZSettingGetAttributeProc>("PZSettingGetAttribute");
    if (!openSession() || !f) return {};
    // The Get entry lends its result, so it is converted without being adopted. Wrapping it in
    // owned would release a reference this side doesn't hold.
    return pz::toValue(f(session_, pz::string(setting).get(), pz::string(key).get()));
}

Value ComOrvaneAPZInteractionProviderVer2::transformerAttributeForKey(const std::string& key,
                                                                      const std::string& transformer,
                                                                      const std::string& setting) {
    Operation op(*this);
    auto f = function<PZTransformerGetAttributeProc>("PZTransformerGetAttribute");
    if (!openSession() || !f) return {};
    // Also a borrowed result. The arguments turn round on the way: this method takes key,
    // transformer, setting, while the entry expects setting, transformer, key. They share one
    // string type, so the compiler won't catch a swap.
    return pz::toValue(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::string(key).get()));
}

Value ComOrvaneAPZInteractionProviderVer2::transformedValueForValueWithName(const std::string& value,
                                                                            const std::string& setting,
                                                                            const std::string& transformer) {
    Operation op(*this);
    auto f = function<PZCopyTransformedValueProc>("PZCopyTransformedValue");
    if (!openSession() || !f) return {};
    // A Copy entry, so the result is owned, in contrast to the two attribute getters above. The
    // value, first in this method's parameters, goes last in the call.
    return owned(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::string(value).get()));
}

// The way back from a transformed value to a name. The input is an arbitrary Value, not a string,
// so it goes through fromValue, while setting and transformer are still passed as strings.
Value ComOrvaneAPZInteractionProviderVer2::nameOfReverseTransformedValueForValue(const Value& value,
                                                                                 const std::string& setting,
                                                                                 const std::string& transformer) {
    Operation op(*this);
    auto f = function<PZCopyNameOfReverseTransformedValueProc>("PZCopyNameOfReverseTransformedValue");
    if (!openSession() || !f) return {};
    return owned(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::fromValue(value).get()));
}

// ---- Version 30 ----

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderVer3::initWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle) {
    return std::shared_ptr<ComOrvaneAPZInteractionProviderVer3>(
        new ComOrvaneAPZInteractionProviderVer3(std::move(presetta), std::move(bundle)));
}

// Opening and callback registration are one step here, so there is no half set up state to undo as
// in version 20. The plug-in isn't given the print session; it gets the token and asks for context
// data through presettaAttributeCallback.
bool ComOrvaneAPZInteractionProviderVer3::openSession() {
    if (!session_) {
        auto open = function<PZOpenSessionProc>("PZOpenSession");
        if (!open || !context_) return false;
        session_ = open(&presettaNotificationCallback, &presettaAttributeCallback, token());
    }
    return session_ != nullptr;
}

// Save and restore are separate entries from version 30 on, each taking just the session handle
// and an optional error pointer, where version 20 passed a direction and the print session.
bool ComOrvaneAPZInteractionProviderVer3::saveSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    auto save = function<PZSaveSettingsProc>("PZSaveSettings");
    if (!openSession() || !save) return false;
    PZTypeRef error = nullptr;
    const bool ok = save(session_, errorData ? &error : nullptr);
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

bool ComOrvaneAPZInteractionProviderVer3::restoreSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    auto restore = function<PZRestoreSettingsProc>("PZRestoreSettings");
    if (!openSession() || !restore) return false;
    PZTypeRef error = nullptr;
    const bool ok = restore(session_, errorData ? &error : nullptr);
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

// No plug-in entry is looked up here; the page format is applied as a restore limited to page
// format settings, through restorePageFormatOnly.
bool ComOrvaneAPZInteractionProviderVer3::applyNewPageFormat() { return restorePageFormatOnly(); }

Value ComOrvaneAPZInteractionProviderVer3::settingAttributeForKey(const std::string& key, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZSettingQueryAttributeProc>("PZSettingQueryAttribute");
    if (!openSession() || !f) return {};
    // The Query entries hand over a reference, so the result is adopted, whereas version 20's
    // PZSettingGetAttribute only lends one. Mixing up the two forms would leak the object or
    // release it once too often.
    return owned(f(session_, pz::string(setting).get(), pz::string(key).get()));
}

// Reads an attribute of one particular value of a setting. The entry wants setting, value, key,
// while the method takes key, setting, value.
Value ComOrvaneAPZInteractionProviderVer3::settingValueAttributeForKey(const std::string& key,
                                                                       const std::string& setting,
                                                                       const std::string& value) {
    Operation op(*this);
    auto f = function<PZValueQueryAttributeProc>("PZValueQueryAttribute");
    if (!openSession() || !f) return {};
    return owned(f(session_, pz::string(setting).get(), pz::string(value).get(), pz::string(key).get()));
}

Value ComOrvaneAPZInteractionProviderVer3::transformerAttributeForKey(const std::string& key,
                                                                      const std::string& transformer,
                                                                      const std::string& setting) {
    Operation op(*this);
    auto f = function<PZTransformerQueryAttributeProc>("PZTransformerQueryAttribute");
    if (!openSession() || !f) return {};
    return owned(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::string(key).get()));
}

// ---- Version 40 ----

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderVer4::initWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle) {
    return std::shared_ptr<ComOrvaneAPZInteractionProviderVer4>(
        new ComOrvaneAPZInteractionProviderVer4(std::move(presetta), std::move(bundle)));
}

// Passes a named request with its info to the plug-in and returns whether it was handled. False
// also covers a session that can't be opened and a plug-in without the entry.
bool ComOrvaneAPZInteractionProviderVer4::dispatchRequestWithName(const std::string& name, const Value& info) {
    Operation op(*this);
    auto f = function<PZDispatchRequestProc>("PZDispatchRequest");
    return openSession() && f && f(session_, pz::string(name).get(), pz::fromValue(info).get());
}

Value ComOrvaneAPZInteractionProviderVer4::supportedSettingNames() {
    Operation op(*this);
    auto f = function<PZQuerySettingNamesProc>("PZQuerySettingNames");
    if (!openSession() || !f) return {};
    // The array comes back as the return value instead of through an out pointer as in version 20,
    // and is likewise owned by this side.
    return owned(f(session_));
}

int ComOrvaneAPZInteractionProviderVer4::typeForSettingWithName(const std::string& setting) {
    // Version 40 uses the short key type where version 20 asks for PZSettingType.
    return static_cast<int>(settingAttributeForKey("type", setting).toInt());
}

Value ComOrvaneAPZInteractionProviderVer4::transformedValueForValueWithName(const std::string& value,
                                                                            const std::string& setting,
                                                                            const std::string& transformer) {
    Operation op(*this);
    auto f = function<PZTransformerQueryTransformedValueProc>("PZTransformerQueryTransformedValue");
    if (!openSession() || !f) return {};
    return owned(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::string(value).get()));
}

Value ComOrvaneAPZInteractionProviderVer4::nameOfReverseTransformedValueForValue(const Value& value,
                                                                                 const std::string& setting,
                                                                                 const std::string& transformer) {
    Operation op(*this);
    auto f = function<PZTransformerQueryReverseTransformedValueProc>("PZTransformerQueryReverseTransformedValue");
    if (!openSession() || !f) return {};
    return owned(f(session_, pz::string(setting).get(), pz::string(transformer).get(), pz::fromValue(value).get()));
}

// Selects a value by its name, so a plain string is sent. setValueData in the earlier versions
// sends the converted data itself.
bool ComOrvaneAPZInteractionProviderVer4::setValueWithName(const std::string& value, const std::string& setting) {
    Operation op(*this);
    auto f = function<PZSettingSetValueProc>("PZSettingSetValue");
    return openSession() && f && f(session_, pz::string(setting).get(), pz::string(value).get());
}

// ---- Version 50 ----

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderVer5::initWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle) {
    // The plug-in is checked before a provider exists: without a bundle or a creation function the
    // result is null, and the caller gets no half working object.
    if (!bundle) return nullptr;
    // The creation function's name is built from the bundle's principal class. A bundle whose
    // NSPrincipalClass is Foo must export Foo_create.
    const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    auto create = reinterpret_cast<PZPrincipalCreateProc>(bundle->functionPointerForName(principal + "_create"));
    if (!create) return nullptr;
    // create has been looked up by now, so the bundle can be moved into the provider, which takes
    // over the caller's reference.
    return std::shared_ptr<ComOrvaneAPZInteractionProviderVer5>(
        new ComOrvaneAPZInteractionProviderVer5(std::move(presetta), std::move(bundle), create));
}

ComOrvaneAPZInteractionProviderVer5::ComOrvaneAPZInteractionProviderVer5(std::weak_ptr<Handler> presetta,
                                                                         std::shared_ptr<platform::Bundle> bundle,
                                                                         PZPrincipalCreateProc create)
    : ComOrvaneAPZObjCAPIInteractionProvider(std::move(presetta), std::move(bundle)), create_(create) {}

ComOrvaneAPZInteractionProviderVer5::~ComOrvaneAPZInteractionProviderVer5() { closeSession(); }

// Version 50 talks to a plug-in object instead of C functions that take a handle. The object is
// created with this provider as its argument, so it can call the provider's methods directly and
// needs no token.
bool ComOrvaneAPZInteractionProviderVer5::openSession() {
    if (session_) return true;
    if (!context_) return false;
    Operation op(*this);
    // The new object stays in a local pointer until its session has opened. On failure it is
    // destroyed on return, session_ remains null and the next call starts over with a fresh
    // object.
    std::unique_ptr<ComOrvaneIPZInteraction> object(create_(this));
    if (!object) return false;
    PZDictionaryRef error = nullptr;
    const bool opened = object->openSessionAndReturnError(&error);
    // Opening has no way to pass an error on to the caller, so the reference is just given back;
    // false is the only sign of failure.
    PZRelease(error);
    if (opened) session_ = std::move(object);
    return opened;
}

void ComOrvaneAPZInteractionProviderVer5::closeSession() {
    if (!session_) return;
    Operation op(*this);
    // The object is told to close before it is destroyed. The session then counts as closed
    // whatever happened inside, unlike versions 10 and 20, which keep it open if the plug-in
    // refuses.
    session_->closeSession();
    session_.reset();
}

// Opens the session if needed and returns the plug-in object, or null if that failed, so callers
// must test the pointer. session_ keeps ownership; the pointer goes stale once closeSession resets
// it and shouldn't be stored.
ComOrvaneIPZInteraction* ComOrvaneAPZInteractionProviderVer5::session() {
    openSession();
    return session_.get();
}

bool ComOrvaneAPZInteractionProviderVer5::saveSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    ComOrvaneIPZInteraction* s = session();
    if (!s) return false;
    PZDictionaryRef error = nullptr;
    // The error pointer is passed even when the caller gave no errorData, so the plug-in may hand
    // over an object nobody reads. The owned call on the next line releases it in that case too.
    const bool ok = s->saveSettingsAndReturnError(&error);
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

bool ComOrvaneAPZInteractionProviderVer5::restoreSettingsAndReturnErrorData(Value* errorData) {
    Operation op(*this);
    if (errorData) *errorData = Value();
    ComOrvaneIPZInteraction* s = session();
    if (!s) return false;
    PZDictionaryRef error = nullptr;
    // As in saving, an error object is requested unconditionally and has to pass through owned to
    // be released.
    const bool ok = s->restoreSettingsAndReturnError(&error);
    Value e = owned(error);
    if (errorData) *errorData = e;
    return ok;
}

bool ComOrvaneAPZInteractionProviderVer5::applyNewPageFormat() { return restorePageFormatOnly(); }

bool ComOrvaneAPZInteractionProviderVer5::dispatchRequestWithName(const std::string& name, const Value& info) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    // If no session could be opened, s is null and the request counts as not handled.
    return s && s->handleRequestWithName(pz::string(name).get(), pz::fromValue(info).get());
}

Value ComOrvaneAPZInteractionProviderVer5::supportedSettingNames() {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    return s ? owned(s->settingNames()) : Value();
}

// Setting groups are optional for a plug-in, and only the object itself can say whether it has
// them. Merely asking therefore opens the session; a failed open answers no.
bool ComOrvaneAPZInteractionProviderVer5::offersSettingGroups() {
    ComOrvaneIPZInteraction* s = session();
    return s && s->respondsToSettingGroups();
}

Value ComOrvaneAPZInteractionProviderVer5::topLevelSettingGroupNames() {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    // The support test is repeated here and in the method below, so callers may skip
    // offersSettingGroups and simply get an empty value from a plug-in without groups.
    return s && s->respondsToSettingGroups() ? owned(s->settingGroupNames()) : Value();
}

Value ComOrvaneAPZInteractionProviderVer5::attributeForSettingGroupWithName(const std::string& group,
                                                                            const std::string& key) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    if (!s || !s->respondsToSettingGroups()) return {};
    return owned(s->attributeForSettingGroupWithName(pz::string(group).get(), pz::string(key).get()));
}

int ComOrvaneAPZInteractionProviderVer5::typeForSettingWithName(const std::string& setting) {
    return static_cast<int>(settingAttributeForKey("type", setting).toInt());
}

Value ComOrvaneAPZInteractionProviderVer5::settingAttributeForKey(const std::string& key, const std::string& setting) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    // The object's methods hand over their results as the Query entries do, so they are adopted.
    // The order is again setting first and key last.
    return s ? owned(s->attributeForSettingWithName(pz::string(setting).get(), pz::string(key).get())) : Value();
}

Value ComOrvaneAPZInteractionProviderVer5::settingValueAttributeForKey(const std::string& key,
                                                                       const std::string& setting,
                                                                       const std::string& value) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    return s ? owned(s->attributeForSettingWithNameValue(pz::string(setting).get(), pz::string(value).get(),
                                                         pz::string(key).get()))
             : Value();
}

Value ComOrvaneAPZInteractionProviderVer5::transformerAttributeForKey(const std::string& key,
                                                                      const std::string& transformer,
                                                                      const std::string& setting) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    return s ? owned(s->attributeForSettingWithNameTransformer(pz::string(setting).get(),
                                                               pz::string(transformer).get(), pz::string(key).get()))
             : Value();
}

Value ComOrvaneAPZInteractionProviderVer5::transformedValueForValueWithName(const std::string& value,
                                                                            const std::string& setting,
                                                                            const std::string& transformer) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    // The object takes value, setting, transformer, the same order as this method. The C entries
    // of versions 20 and 40 put the setting first and the value last, so argument lists can't be
    // copied between versions.
    return s ? owned(s->transformedValueForValueWithName(pz::string(value).get(), pz::string(setting).get(),
                                                         pz::string(transformer).get()))
             : Value();
}

Value ComOrvaneAPZInteractionProviderVer5::nameOfReverseTransformedValueForValue(const Value& value,
                                                                                 const std::string& setting,
                                                                                 const std::string& transformer) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    return s ? owned(s->nameOfReverseTransformedValueForValue(pz::fromValue(value).get(), pz::string(setting).get(),
                                                              pz::string(transformer).get()))
             : Value();
}

bool ComOrvaneAPZInteractionProviderVer5::setValueWithName(const std::string& value, const std::string& setting) {
    Operation op(*this);
    ComOrvaneIPZInteraction* s = session();
    return s && s->setValueWithName(pz::string(value).get(), pz::string(setting).get());
}

// Version 50's counterpart to presettaNotificationCallback. The plug-in object calls the provider
// itself, so the token lookup falls away; name check, forwarding and lend work the same.
PZTypeRef ComOrvaneAPZInteractionProviderVer5::handlePlugInNotificationWithName(PZStringRef name, PZDictionaryRef info) {
    const char* n = PZStringGetCString(name);
    if (!n) return nullptr;
    return lend(pz::fromValue(forwardNotification(n, pz::toValue(info))));
}

// This and the next four accessors give the plug-in object the context's print objects, or null
// when there is no context. The leading :: on their return types is needed because each method
// bears the name of the type it returns and would hide it inside the class.
ppd_file_s* ComOrvaneAPZInteractionProviderVer5::CUPSPPDFile() { return context_ ? context_->PPDFile() : nullptr; }
::PMPrintSession ComOrvaneAPZInteractionProviderVer5::PMPrintSession() {
    return context_ ? context_->printSession() : nullptr;
}
::PMPrinter ComOrvaneAPZInteractionProviderVer5::PMPrinter() { return context_ ? context_->printer() : nullptr; }
::PMPrintSettings ComOrvaneAPZInteractionProviderVer5::PMPrintSettings() {
    return context_ ? context_->printSettings() : nullptr;
}
::PMPageFormat ComOrvaneAPZInteractionProviderVer5::PMPageFormat() {
    return context_ ? context_->pageFormat() : nullptr;
}

PZBoolean ComOrvaneAPZInteractionProviderVer5::boolAttribute(std::string_view key) {
    // && binds tighter than ?:, so a missing context and a false attribute both give PZ_NO. The
    // five queries below differ only in the key they pass.
    return context_ && context_->attributeForKey(key).toBool() ? PZ_YES : PZ_NO;
}

PZBoolean ComOrvaneAPZInteractionProviderVer5::representsPDEContext() { return boolAttribute(kPZIsPDEContextKey); }
PZBoolean ComOrvaneAPZInteractionProviderVer5::validatesSettingValue() {
    return boolAttribute(kPZSettingValueIsValidatingKey);
}
PZBoolean ComOrvaneAPZInteractionProviderVer5::restoresPageFormatSettingsOnly() {
    return boolAttribute(kPZPageFormatSettingsOnlyKey);
}
PZBoolean ComOrvaneAPZInteractionProviderVer5::restoresStandardSettingsOnly() {
    return boolAttribute(kPZStandardPrintSettingsOnlyKey);
}
PZBoolean ComOrvaneAPZInteractionProviderVer5::notifiesAboutChangedSettings() {
    return boolAttribute(kPZNotifyAboutChangedSettingsKey);
}

// Turns a path or file URL into a URL object for the bundle found there. The result is kept in
// holder, one per getter, so the pointer is borrowed: it should be used before the same getter is
// called again, or retained.
PZURLRef ComOrvaneAPZInteractionProviderVer5::bundleURL(const std::string& path, pz::Ref& holder) {
    std::string p = path;
    if (p.starts_with("file://")) p.erase(0, 7);
    auto bundle = p.empty() ? nullptr : platform::Bundle::open(p);
    // The URL is built from the path the opened bundle reports, not from the text passed in. If no
    // bundle opens, holder is emptied, so a URL from an earlier call isn't returned for a path
    // that no longer works.
    holder = bundle ? pz::Ref::adopt(PZURLCreateWithFileSystemPath(bundle->path().c_str())) : pz::Ref();
    return holder.get();
}

PZURLRef ComOrvaneAPZInteractionProviderVer5::driverBundle() {
    // Without a context the path is empty, which bundleURL answers with null and without trying to
    // open a bundle.
    return bundleURL(context_ ? context_->attributeForKey(kPZPMPathKey).stringOr() : std::string(), driverBundleURL_);
}
PZURLRef ComOrvaneAPZInteractionProviderVer5::PDEBundle() {
    return bundleURL(context_ ? context_->attributeForKey(kPZPDEPathKey).stringOr() : std::string(), PDEBundleURL_);
}
PZURLRef ComOrvaneAPZInteractionProviderVer5::plugInBundle() {
    // The path comes from the provider's own plug-in bundle, so this getter works without a
    // context, unlike the two above.
    return bundleURL(plugInBundle_ ? plugInBundle_->path() : std::string(), plugInBundleURL_);
}
