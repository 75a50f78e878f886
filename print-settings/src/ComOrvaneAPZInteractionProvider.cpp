// The provider base, the live-provider table, the plug-in callbacks and the factory.
#include "print-settings/ComOrvaneAPZInteractionProvider.h"

#include <cctype>
#include <mutex>

#include "platform/foundation/Paths.h"

namespace {

// Turns a plug-in bundle into a provider that speaks the interface version the plug-in reports,
// and lets callbacks find that provider again. The factory loads the bundle, decides between the
// object and the C interface, and calls the function registered for the version. A provider handed
// to a plug-in is represented by a number from token(), kept in one table for the whole process
// and removed by the destructor. The base class also keeps lent values alive for the plug-in and
// gives empty answers to the settings calls.
struct LiveProviders {
    std::mutex mutex;  // guards providers and next
    // Weak references, so being in the table does not keep a provider alive.
    std::map<std::uint64_t, std::weak_ptr<ComOrvaneAPZInteractionProvider>> providers;
    // Incremented before use, so the first token is 0x5a01 and 0 can mean that a provider has none
    // yet.
    std::uint64_t next = 0x5a00;
};

LiveProviders& live() {
    static LiveProviders* l = new LiveProviders;  // callbacks may come during static destruction
    return *l;
}

}  // namespace

ComOrvaneAPZInteractionProvider::Operation::~Operation() {
    // Operations can nest; values lent in an inner one stay valid until the outermost ends and the
    // depth is back at 0.
    if (--p_.depth_ == 0) p_.lent_.clear();
}

ComOrvaneAPZInteractionProvider::~ComOrvaneAPZInteractionProvider() {
    // A provider that never gave out a token has no entry and needs no lock. By this time its weak
    // reference has expired, so a lookup that comes before the erase gets null.
    if (token_) {
        std::lock_guard lock(live().mutex);
        live().providers.erase(token_);
    }
}

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProvider::interactionProviderWithPresetta(
    std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> plugInBundle) {
    return ComOrvaneAPZInteractionProviderFactory::sharedFactory().interactionProviderWithPresetta(
        std::move(presetta), std::move(plugInBundle));
}

// Registers the provider on the first call and returns the same number afterwards.
PZPresettaRef ComOrvaneAPZInteractionProvider::token() {
    if (!token_) {
        std::lock_guard lock(live().mutex);
        token_ = ++live().next;
        // weak_from_this works only once a shared_ptr owns the object; called from a constructor,
        // it would put an empty reference in the table.
        live().providers[token_] = weak_from_this();
    }
    // The pointer is just the number in another type and must never be dereferenced.
    return reinterpret_cast<PZPresettaRef>(static_cast<std::uintptr_t>(token_));
}

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProvider::providerForToken(std::uint64_t token) {
    std::lock_guard lock(live().mutex);
    auto it = live().providers.find(token);
    // An unknown number and a provider already being destroyed both give null. Otherwise the
    // caller gets a strong reference that keeps the provider alive during the callback.
    return it == live().providers.end() ? nullptr : it->second.lock();
}

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProvider::providerForToken(PZPresettaRef token) {
    return providerForToken(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(token)));
}

// Returns a plain reference that stays valid as long as lent_ holds the value. A null value is
// passed through and not stored.
PZTypeRef ComOrvaneAPZInteractionProvider::lend(pz::Ref value) {
    PZTypeRef v = value.get();
    // Outside an operation nothing clears the list, so it is cut to the newest 64 before adding:
    // 65 entries become 64, then 65 again. Inside an operation nothing is dropped, since the
    // plug-in may still be using it.
    if (depth_ == 0 && lent_.size() > 64) lent_.erase(lent_.begin(), lent_.end() - 64);
    if (v) lent_.push_back(std::move(value));
    return v;
}

platform::Value ComOrvaneAPZInteractionProvider::forwardNotification(const std::string& name,
                                                                     const platform::Value& info) {
    // The handler is held weakly; if it is gone, the notification is answered with a null value.
    // The lock keeps it alive during the call.
    auto handler = presetta_.lock();
    return handler ? handler->handlePlugInNotificationWithName(name, info) : platform::Value();
}

std::shared_ptr<ComOrvaneAPZInteractionContext> ComOrvaneAPZInteractionProvider::updatedContext() {
    // The context is handed out only after the plug-in has saved into it successfully; error data
    // is not asked for.
    return saveSettingsAndReturnErrorData(nullptr) ? context_ : nullptr;
}

// Runs a normal restore with the page-format-only flag set in the context.
bool ComOrvaneAPZInteractionProvider::restorePageFormatOnly() {
    Operation op(*this);
    if (!context_ || !context_->setBoolAttribute(true, kPZPageFormatSettingsOnlyKey)) return false;
    // The result is held back so that the flag is cleared after a failed restore too. If clearing
    // fails, the answer is false even when the restore worked.
    const bool restored = restoreSettingsAndReturnErrorData(nullptr);
    if (!context_->setBoolAttribute(false, kPZPageFormatSettingsOnlyKey)) return false;
    return restored;
}

bool ComOrvaneAPZInteractionProvider::applyNewPageFormat() { return false; }
bool ComOrvaneAPZInteractionProvider::dispatchRequestWithName(const std::string&, const platform::Value&) {
    return false;
}
// From here down the base answers questions about settings with a null value, false or 0, which is
// what a caller gets from a provider class that does not override the method.
platform::Value ComOrvaneAPZInteractionProvider::supportedSettingNames() { return {}; }
platform::Value ComOrvaneAPZInteractionProvider::attributeForSettingGroupWithName(const std::string&,
                                                                                  const std::string&) {
    return {};
}
bool ComOrvaneAPZInteractionProvider::isApplicableSettingWithName(const std::string&) { return false; }
bool ComOrvaneAPZInteractionProvider::canBeChangedSettingWithName(const std::string&) { return false; }
platform::Value ComOrvaneAPZInteractionProvider::dataForSettingWithName(const std::string&) { return {}; }
int ComOrvaneAPZInteractionProvider::typeForSettingWithName(const std::string&) { return 0; }
platform::Value ComOrvaneAPZInteractionProvider::valueDataForSettingWithName(const std::string&) { return {}; }
bool ComOrvaneAPZInteractionProvider::setValueData(const platform::Value&, const std::string&) { return false; }
platform::Value ComOrvaneAPZInteractionProvider::defaultValueDataForSettingWithName(const std::string&) { return {}; }
platform::Value ComOrvaneAPZInteractionProvider::availableValuesDataForSettingWithName(const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::supportedValuesDataForSettingWithName(const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::settingAttributeForKey(const std::string&, const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::settingValueAttributeForKey(const std::string&, const std::string&,
                                                                             const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::transformerAttributeForKey(const std::string&, const std::string&,
                                                                            const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::transformedValueForValueWithName(const std::string&,
                                                                                  const std::string&,
                                                                                  const std::string&) {
    return {};
}
platform::Value ComOrvaneAPZInteractionProvider::nameOfReverseTransformedValueForValue(const platform::Value&,
                                                                                       const std::string&,
                                                                                       const std::string&) {
    return {};
}
bool ComOrvaneAPZInteractionProvider::setValueWithName(const std::string&, const std::string&) { return false; }

// ---- Factory ----

ComOrvaneAPZInteractionProviderFactory& ComOrvaneAPZInteractionProviderFactory::sharedFactory() {
    // Never destroyed, so it remains usable during static destruction.
    static ComOrvaneAPZInteractionProviderFactory* f = new ComOrvaneAPZInteractionProviderFactory;
    return *f;
}

// The key is the version a plug-in reports and the flag tells whether that version uses the object
// interface. Versions must match exactly: one reporting 15 finds no entry.
ComOrvaneAPZInteractionProviderFactory::ComOrvaneAPZInteractionProviderFactory() {
    registerClass(10, {false, &ComOrvaneAPZInteractionProviderVer1::initWithPresetta});
    registerClass(20, {false, &ComOrvaneAPZInteractionProviderVer2::initWithPresetta});
    registerClass(30, {false, &ComOrvaneAPZInteractionProviderVer3::initWithPresetta});
    registerClass(40, {false, &ComOrvaneAPZInteractionProviderVer4::initWithPresetta});
    registerClass(50, {true, &ComOrvaneAPZInteractionProviderVer5::initWithPresetta});
}

void ComOrvaneAPZInteractionProviderFactory::registerClass(unsigned plugInVersion, Registration registration) {
    // Registering a version a second time replaces the earlier entry.
    registeredClasses_[plugInVersion] = std::move(registration);
}

namespace {

// Accepts names that can form part of a function name: "Foo_1" passes, while "Foo.Bar" and "1Foo"
// do not.
bool isIdentifier(const std::string& s) {
    if (s.empty() || s.size() > 200 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

std::shared_ptr<ComOrvaneAPZInteractionProvider> ComOrvaneAPZInteractionProviderFactory::interactionProviderWithPresetta(
    std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler> presetta, std::shared_ptr<platform::Bundle> plugInBundle) {
    // Loading comes before any function lookup, and a bundle that fails to load yields no
    // provider.
    if (!plugInBundle || !plugInBundle->load()) return nullptr;
    const std::string principal = plugInBundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    // A principal class alone is not enough: for "Foo" the function "Foo_create" must exist too.
    // Otherwise the bundle is treated as a C plug-in.
    if (isIdentifier(principal) && plugInBundle->functionPointerForName(principal + "_create")) {
        auto version = reinterpret_cast<PZPrincipalVersionProc>(
            plugInBundle->functionPointerForName(principal + "_plugInVersion"));
        // The object interface has no default version, unlike the C one below.
        if (!version) return nullptr;
        auto it = registeredClasses_.find(version());
        // A principal class declaring a C version cannot be bound either way.
        if (it == registeredClasses_.end() || !it->second.objectInterface) return nullptr;
        return it->second.make(std::move(presetta), std::move(plugInBundle));
    }
    auto getVersion = reinterpret_cast<PZGetBundleVersionProc>(plugInBundle->functionPointerForName("PZGetBundleVersion"));
    // A C plug-in without the version function is taken as version 10.
    const std::int64_t v = getVersion ? getVersion() : 10;
    // Must precede the cast below, which would turn -1 into a huge unsigned number.
    if (v < 0) return nullptr;
    auto it = registeredClasses_.find(static_cast<unsigned>(v));
    // A C plug-in that reports 50 is refused, because that version is registered for the object
    // interface.
    if (it == registeredClasses_.end() || it->second.objectInterface) return nullptr;
    return it->second.make(std::move(presetta), std::move(plugInBundle));
}

// ---- C providers ----

void* ComOrvaneAPZCAPIInteractionProvider::plugInFunctionForName(const std::string& name) {
    // Found addresses are answered from the cache, even before the bundle is tested for null.
    if (auto it = cachedPlugInFunctions_.find(name); it != cachedPlugInFunctions_.end()) return it->second;
    if (!plugInBundle_) return nullptr;
    void* address = plugInBundle_->functionPointerForName(name);
    // Failures are not cached, so a missing function is looked up again on the next call.
    if (address) cachedPlugInFunctions_[name] = address;
    return address;
}
