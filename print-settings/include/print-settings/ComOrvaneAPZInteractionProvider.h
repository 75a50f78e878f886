// ComOrvaneAPZInteractionProvider: one interface over a settings plug-in of any protocol
// version (10 to 50), its factory and the version classes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "print-settings/ComOrvaneAPZInteractionContext.h"
#include "print-settings/PZValues.h"
#include "pz-plugin.h"

// What a provider passes the plug-in's notifications to (the print-settings object).
class ComOrvaneAPZPlugInNotificationHandler {
public:
    // Virtual because the print-settings object derives from this interface and may be destroyed
    // through it. Providers refer to the handler weakly, so its lifetime is decided elsewhere.
    virtual ~ComOrvaneAPZPlugInNotificationHandler() = default;
    // Answers the notification; null when it has nothing to say.
    virtual platform::Value handlePlugInNotificationWithName(const std::string& name,
                                                             const platform::Value& info) = 0;
};

// Contract:
// - A provider is made for one handler and one plug-in bundle; it opens the plug-in's
//   session on the first operation that needs it (retrying a failed opening on every
//   such operation) and closes it in closeSession() or when destroyed.
// - Everything runs on the caller's thread; plug-in callbacks are expected on it too.
// - Results are platform values the caller owns; what the plug-in handed over is
//   released by the provider. Operations a version does not offer answer NO, null or 0
//   without calling the plug-in.
// - Plug-ins never see addresses of library objects: they get a token, looked up in a
//   table of live providers, so a callback after the provider is gone finds nothing.
class ComOrvaneAPZInteractionProvider : public std::enable_shared_from_this<ComOrvaneAPZInteractionProvider> {
public:
    using Handler = ComOrvaneAPZPlugInNotificationHandler;
    using Context = ComOrvaneAPZInteractionContext;

    // The shared factory's provider for the bundle, or empty.
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZInteractionProvider> interactionProviderWithPresetta(
        std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> plugInBundle);

    // When this destructor runs, the derived part is already gone and closeSession() is pure at
    // this level. A version class therefore has to close its session in its own destructor;
    // nothing here can do it for it.
    virtual ~ComOrvaneAPZInteractionProvider();
    // A copy would carry the same token_ as the original, while a token has to lead back to one
    // provider. It would also duplicate the operation depth and the lent values.
    ComOrvaneAPZInteractionProvider(const ComOrvaneAPZInteractionProvider&) = delete;
    ComOrvaneAPZInteractionProvider& operator=(const ComOrvaneAPZInteractionProvider&) = delete;

    // The answers are 10, 20, 30, 40 and 50. Versions 30 and 40 derive from the class below them,
    // so each has to override this or it would report its parent's number.
    virtual unsigned plugInVersion() const = 0;
    // NO for versions 10 and 20, YES for 30 and 50; version 40 inherits the answer of 30.
    virtual bool usesCustomAttributesContainer() const = 0;
    // Returns a reference to the member, so what the caller sees changes with the next
    // setContext(). Copy the pointer to keep using one context across such a change.
    const std::shared_ptr<Context>& context() const { return context_; }
    // Swaps the pointer and nothing else: no settings are saved to the old context or restored
    // from the new one. An empty pointer is accepted, and the C providers then have a null print
    // session.
    void setContext(std::shared_ptr<Context> context) { context_ = std::move(context); }
    // Saves into the context; the context when that succeeded, else empty.
    std::shared_ptr<Context> updatedContext();
    // Empty once the handler has been destroyed. Keep the returned pointer for as long as the
    // handler is used, since the weak reference alone does not hold it.
    std::shared_ptr<Handler> presetta() const { return presetta_.lock(); }

    // Pure, as each protocol opens differently. Version 40 has no opening of its own and uses that
    // of version 30.
    virtual bool openSession() = 0;
    virtual void closeSession() = 0;
    // errorData, when given, receives the plug-in's error data (null when none).
    virtual bool saveSettingsAndReturnErrorData(platform::Value* errorData) = 0;
    virtual bool restoreSettingsAndReturnErrorData(platform::Value* errorData) = 0;
    // From here on the operations are no longer pure: a version class that leaves one out gets the
    // body of its nearest base. For dispatchRequestWithName that means versions 10 to 30 answer
    // from this class, and 40 and 50 from their own overrides.
    virtual bool applyNewPageFormat();
    virtual bool dispatchRequestWithName(const std::string& name, const platform::Value& info);
    virtual platform::Value supportedSettingNames();
    // Version 50 plug-ins that answer groups; others answer null.
    virtual bool offersSettingGroups() { return false; }
    // An empty Value is the null answer. The version 50 class is the one that replaces this,
    // together with offersSettingGroups().
    virtual platform::Value topLevelSettingGroupNames() { return {}; }
    // Group first, key second, the reverse of settingAttributeForKey. Both are strings, so swapped
    // arguments still compile.
    virtual platform::Value attributeForSettingGroupWithName(const std::string& group, const std::string& key);
    // Versions 10 and 20 override this and 30 and 40 inherit it from 20, but the version 50 class
    // does not. There the answer comes from this class and says nothing about the setting itself.
    // The same holds for the next two operations and for the value data operations below.
    virtual bool isApplicableSettingWithName(const std::string& setting);
    virtual bool canBeChangedSettingWithName(const std::string& setting);
    virtual platform::Value dataForSettingWithName(const std::string& setting);
    // Zero also stands for "not offered", which is what version 10 answers for every setting, so a
    // caller cannot read 0 as a type the plug-in reported.
    virtual int typeForSettingWithName(const std::string& setting);
    virtual platform::Value valueDataForSettingWithName(const std::string& setting);
    virtual bool setValueData(const platform::Value& data, const std::string& setting);
    virtual platform::Value defaultValueDataForSettingWithName(const std::string& setting);
    virtual platform::Value availableValuesDataForSettingWithName(const std::string& setting);
    virtual platform::Value supportedValuesDataForSettingWithName(const std::string& setting);
    // The key comes before the setting. Offered from version 20 on; version 10 falls back to this
    // class.
    virtual platform::Value settingAttributeForKey(const std::string& key, const std::string& setting);
    // Offered from version 30 on. The order is key, setting, value, and the value is given by name
    // rather than as data.
    virtual platform::Value settingValueAttributeForKey(const std::string& key, const std::string& setting,
                                                        const std::string& value);
    // Here the transformer precedes the setting, while the two transforming operations below take
    // the setting first. All are strings, so the compiler does not catch a mix-up.
    virtual platform::Value transformerAttributeForKey(const std::string& key, const std::string& transformer,
                                                       const std::string& setting);
    virtual platform::Value transformedValueForValueWithName(const std::string& value, const std::string& setting,
                                                             const std::string& transformer);
    // The opposite direction of transformedValueForValueWithName: it takes a transformed value,
    // which may be of any platform type and is therefore a Value, and answers with a name.
    virtual platform::Value nameOfReverseTransformedValueForValue(const platform::Value& value,
                                                                  const std::string& setting,
                                                                  const std::string& transformer);
    // Sets a value by its name, where setValueData() takes the value's data. Versions 40 and 50
    // override it; the others answer from this class.
    virtual bool setValueWithName(const std::string& value, const std::string& setting);

    // ---- For the plug-in callbacks ----
    // Passes a plug-in notification to the handler; null without one.
    platform::Value forwardNotification(const std::string& name, const platform::Value& info);
    // Keeps a value handed to the plug-in without ownership until the current operation
    // ends (or the next one, for values handed out between operations).
    PZTypeRef lend(pz::Ref value);
    // This is what goes to a plug-in in place of the provider's address. It is not const, and
    // token_ starts at 0, so do not read the member directly in its place.
    PZPresettaRef token();
    // The result shares ownership, so a callback that holds it keeps the provider alive until it
    // returns, even if the last outside owner lets go meanwhile. Check for empty first: a late
    // callback finds no provider.
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> providerForToken(PZPresettaRef token);
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> providerForToken(std::uint64_t token);

protected:
    explicit ComOrvaneAPZInteractionProvider(std::weak_ptr<Handler> presetta) : presetta_(std::move(presetta)) {}
    // Restores with "PZ_PageFormatSettingsOnly" YES around it (versions 30 to 50).
    bool restorePageFormatOnly();

    // Marks a provider operation; lent values go when the outermost one ends.
    class Operation {
    public:
        // Operations may call each other, so this counts instead of setting a flag. With one
        // operation inside another, depth_ goes 0, 1, 2; when the inner one ends, the outer one is
        // still running and its lent values must stay valid.
        explicit Operation(ComOrvaneAPZInteractionProvider& p) : p_(p) { ++p_.depth_; }
        ~Operation();
        // An implicit copy would not raise depth_ but its destructor would still run, so the count
        // would no longer match the running operations and lent values could go too early.
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        // A plain reference, and the destructor still uses it: the provider has to outlive the
        // guard. A callback that might drop the last owner during an operation needs a shared
        // pointer held further out.
        ComOrvaneAPZInteractionProvider& p_;
    };

    // Weak, so a provider does not keep its handler alive. It has to be locked for each use, as
    // presetta() does.
    std::weak_ptr<Handler> presetta_;
    // Empty until setContext() is called and shared with whoever set it, so changes to the context
    // made elsewhere are visible here.
    std::shared_ptr<Context> context_;

private:
    std::uint64_t token_ = 0;
    // The number of Operation guards alive on this provider. It is a plain int without a lock and
    // relies on everything running on the caller's thread.
    int depth_ = 0;
    // Values lent while depth_ is 0 have no operation to end with, so they stay here until the
    // next operation is over.
    std::vector<pz::Ref> lent_;
};

// The version classes, by the version they serve.
class ComOrvaneAPZInteractionProviderFactory {
public:
    using Maker = std::function<std::shared_ptr<ComOrvaneAPZInteractionProvider>(
        std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler>, std::shared_ptr<platform::Bundle>)>;
    struct Registration {
        // Tells the two kinds of plug-in apart, so that a version number alone does not pick a
        // class made for the other interface. The default suits the C versions; version 50 has to
        // set it.
        bool objectInterface = false;  // made for a principal class (version 50) rather than C entry points
        // Has the same signature as the static initWithPresetta of the version classes, so those
        // can be registered as they are.
        Maker make;
    };

    // Take the result by reference. The class can be copied, and a registration made on a copy
    // would not reach the shared factory.
    static ComOrvaneAPZInteractionProviderFactory& sharedFactory();
    void registerClass(unsigned plugInVersion, Registration registration);

    // Chooses by the plug-in's principal class or its "PZGetBundleVersion". Refused (empty):
    // a version with no registered class, a principal class declaring a C version, a C
    // plug-in reporting the object version.
    [[nodiscard]] std::shared_ptr<ComOrvaneAPZInteractionProvider> interactionProviderWithPresetta(
        std::weak_ptr<ComOrvaneAPZPlugInNotificationHandler> presetta, std::shared_ptr<platform::Bundle> plugInBundle);

private:
    ComOrvaneAPZInteractionProviderFactory();
    // Keyed by plug-in version, so a version has at most one registration.
    std::map<unsigned, Registration> registeredClasses_;
};

// Providers of C plug-ins: entry points looked up by name; found addresses are cached.
class ComOrvaneAPZCAPIInteractionProvider : public ComOrvaneAPZInteractionProvider {
public:
    // Returns an untyped address; function() gives it the entry point's type.
    void* plugInFunctionForName(const std::string& name);

protected:
    ComOrvaneAPZCAPIInteractionProvider(std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle)
        : ComOrvaneAPZInteractionProvider(std::move(presetta)), plugInBundle_(std::move(bundle)) {}
    template <class F>
    F function(const char* name) {
        // The cast is unchecked: F must be the exact pointer type of the entry point, because a
        // wrong signature compiles and then goes wrong at the call. A null address stays null, so
        // test the result before calling it.
        return reinterpret_cast<F>(plugInFunctionForName(name));
    }
    // Null without a context, so callers need no check of context_ of their own.
    PMPrintSession printSession() const { return context_ ? context_->printSession() : nullptr; }

    // Held for the provider's whole life, as the cached addresses below point into this plug-in's
    // code. Members go in reverse order, so the cache is destroyed before the bundle is released.
    std::shared_ptr<platform::Bundle> plugInBundle_;
    std::map<std::string, void*> cachedPlugInFunctions_;
};

// Stands beside the version 20 class, not beneath it: both derive from the C provider directly, so
// a change here does not reach the later versions, and shared behaviour has to go into the C
// provider.
class ComOrvaneAPZInteractionProviderVer1 : public ComOrvaneAPZCAPIInteractionProvider {
public:
    // The constructors are not public, so providers are obtained here. They must be owned by a
    // shared pointer, since the base class hands out further owners through
    // enable_shared_from_this.
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> initWithPresetta(std::weak_ptr<Handler> presetta,
                                                                             std::shared_ptr<platform::Bundle> bundle);
    ~ComOrvaneAPZInteractionProviderVer1() override;
    unsigned plugInVersion() const override { return 10; }
    bool usesCustomAttributesContainer() const override { return false; }
    bool openSession() override;
    void closeSession() override;
    bool saveSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool restoreSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool applyNewPageFormat() override;
    platform::Value supportedSettingNames() override;
    bool isApplicableSettingWithName(const std::string& setting) override;
    bool canBeChangedSettingWithName(const std::string& setting) override;
    platform::Value dataForSettingWithName(const std::string& setting) override;
    // Answers without asking the plug-in, so no session is opened for it.
    int typeForSettingWithName(const std::string&) override { return 0; }
    platform::Value valueDataForSettingWithName(const std::string& setting) override;
    bool setValueData(const platform::Value& data, const std::string& setting) override;
    platform::Value defaultValueDataForSettingWithName(const std::string& setting) override;
    platform::Value availableValuesDataForSettingWithName(const std::string& setting) override;
    platform::Value supportedValuesDataForSettingWithName(const std::string& setting) override;

private:
    using ComOrvaneAPZCAPIInteractionProvider::ComOrvaneAPZCAPIInteractionProvider;
    bool synchronize(std::int32_t direction);
    platform::Value copyValue(const char* entry, const std::string& setting);
    // Version 10 keeps just this flag, where version 20 holds a session reference. While it is
    // false, the next operation that needs a session tries to open one.
    bool sessionOpened_ = false;
};

// Also the base of versions 30 and 40, so changing a body here changes them wherever they do not
// override it. The operations on value data, for example, are served from here for all three.
class ComOrvaneAPZInteractionProviderVer2 : public ComOrvaneAPZCAPIInteractionProvider {
public:
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> initWithPresetta(std::weak_ptr<Handler> presetta,
                                                                             std::shared_ptr<platform::Bundle> bundle);
    ~ComOrvaneAPZInteractionProviderVer2() override;
    unsigned plugInVersion() const override { return 20; }
    bool usesCustomAttributesContainer() const override { return false; }
    bool openSession() override;
    void closeSession() override;
    bool saveSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool restoreSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool applyNewPageFormat() override;
    platform::Value supportedSettingNames() override;
    bool isApplicableSettingWithName(const std::string& setting) override;
    bool canBeChangedSettingWithName(const std::string& setting) override;
    platform::Value dataForSettingWithName(const std::string& setting) override;
    int typeForSettingWithName(const std::string& setting) override;
    platform::Value valueDataForSettingWithName(const std::string& setting) override;
    bool setValueData(const platform::Value& data, const std::string& setting) override;
    platform::Value defaultValueDataForSettingWithName(const std::string& setting) override;
    platform::Value availableValuesDataForSettingWithName(const std::string& setting) override;
    platform::Value supportedValuesDataForSettingWithName(const std::string& setting) override;
    platform::Value settingAttributeForKey(const std::string& key, const std::string& setting) override;
    platform::Value transformerAttributeForKey(const std::string& key, const std::string& transformer,
                                               const std::string& setting) override;
    platform::Value transformedValueForValueWithName(const std::string& value, const std::string& setting,
                                                     const std::string& transformer) override;
    platform::Value nameOfReverseTransformedValueForValue(const platform::Value& value, const std::string& setting,
                                                          const std::string& transformer) override;

protected:
    using ComOrvaneAPZCAPIInteractionProvider::ComOrvaneAPZCAPIInteractionProvider;
    // Not virtual, so it does the same when reached during destruction, where virtual calls no
    // longer go to a derived class.
    void closeOpenSession();
    platform::Value copyValue(const char* entry, const std::string& setting);
    // Null while no session is open. It belongs to the plug-in, so it must not be released here or
    // used after closing. Versions 30 and 40 share this member.
    PZSession session_ = nullptr;  // the plug-in's, not owned
};

// Opens, saves and restores in its own way but has no closeSession() or destructor body of its
// own. A session it opens must therefore be left in session_, where the inherited closing code
// looks for it.
class ComOrvaneAPZInteractionProviderVer3 : public ComOrvaneAPZInteractionProviderVer2 {
public:
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> initWithPresetta(std::weak_ptr<Handler> presetta,
                                                                             std::shared_ptr<platform::Bundle> bundle);
    unsigned plugInVersion() const override { return 30; }
    bool usesCustomAttributesContainer() const override { return true; }
    bool openSession() override;
    bool saveSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool restoreSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool applyNewPageFormat() override;
    platform::Value settingAttributeForKey(const std::string& key, const std::string& setting) override;
    platform::Value settingValueAttributeForKey(const std::string& key, const std::string& setting,
                                                const std::string& value) override;
    platform::Value transformerAttributeForKey(const std::string& key, const std::string& transformer,
                                               const std::string& setting) override;

protected:
    using ComOrvaneAPZInteractionProviderVer2::ComOrvaneAPZInteractionProviderVer2;
};

// Adds requests and setting by name, and replaces the names, type and transforming operations.
// Session handling, saving and restoring come from version 30, and the value data operations from
// version 20.
class ComOrvaneAPZInteractionProviderVer4 : public ComOrvaneAPZInteractionProviderVer3 {
public:
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> initWithPresetta(std::weak_ptr<Handler> presetta,
                                                                             std::shared_ptr<platform::Bundle> bundle);
    unsigned plugInVersion() const override { return 40; }
    bool dispatchRequestWithName(const std::string& name, const platform::Value& info) override;
    platform::Value supportedSettingNames() override;
    int typeForSettingWithName(const std::string& setting) override;
    platform::Value transformedValueForValueWithName(const std::string& value, const std::string& setting,
                                                     const std::string& transformer) override;
    platform::Value nameOfReverseTransformedValueForValue(const platform::Value& value, const std::string& setting,
                                                          const std::string& transformer) override;
    bool setValueWithName(const std::string& value, const std::string& setting) override;

private:
    using ComOrvaneAPZInteractionProviderVer3::ComOrvaneAPZInteractionProviderVer3;
};

// Providers of plug-ins with a principal class.
class ComOrvaneAPZObjCAPIInteractionProvider : public ComOrvaneAPZInteractionProvider {
protected:
    ComOrvaneAPZObjCAPIInteractionProvider(std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle)
        : ComOrvaneAPZInteractionProvider(std::move(presetta)), plugInBundle_(std::move(bundle)) {}
    // Base members are destroyed after derived ones, so this is still held while the version 50
    // class destroys its principal object, whose code lives in the plug-in.
    std::shared_ptr<platform::Bundle> plugInBundle_;
};

// Calls run both ways: the provider half drives the plug-in's principal object, and the host info
// half answers what that object asks in return. An override below may therefore be entered while
// an operation on the same provider is still running.
class ComOrvaneAPZInteractionProviderVer5 : public ComOrvaneAPZObjCAPIInteractionProvider, public ComOrvaneIPZHostInfo {
public:
    static std::shared_ptr<ComOrvaneAPZInteractionProvider> initWithPresetta(std::weak_ptr<Handler> presetta,
                                                                             std::shared_ptr<platform::Bundle> bundle);
    // Close the session here rather than leaving it to the members: they are destroyed in reverse
    // order, so the bundle URLs would be released before session_, and a principal object asking
    // for them while it ends would find them gone.
    ~ComOrvaneAPZInteractionProviderVer5() override;
    unsigned plugInVersion() const override { return 50; }
    bool usesCustomAttributesContainer() const override { return true; }
    bool openSession() override;
    void closeSession() override;
    bool saveSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool restoreSettingsAndReturnErrorData(platform::Value* errorData) override;
    bool applyNewPageFormat() override;
    bool dispatchRequestWithName(const std::string& name, const platform::Value& info) override;
    platform::Value supportedSettingNames() override;
    // Not a fixed YES, since a version 50 plug-in need not answer groups. Ask this before relying
    // on the two group operations that follow.
    bool offersSettingGroups() override;
    platform::Value topLevelSettingGroupNames() override;
    platform::Value attributeForSettingGroupWithName(const std::string& group, const std::string& key) override;
    int typeForSettingWithName(const std::string& setting) override;
    platform::Value settingAttributeForKey(const std::string& key, const std::string& setting) override;
    platform::Value settingValueAttributeForKey(const std::string& key, const std::string& setting,
                                                const std::string& value) override;
    platform::Value transformerAttributeForKey(const std::string& key, const std::string& transformer,
                                               const std::string& setting) override;
    platform::Value transformedValueForValueWithName(const std::string& value, const std::string& setting,
                                                     const std::string& transformer) override;
    platform::Value nameOfReverseTransformedValueForValue(const platform::Value& value, const std::string& setting,
                                                          const std::string& transformer) override;
    bool setValueWithName(const std::string& value, const std::string& setting) override;

    // ComOrvaneIPZHostInfo: what the plug-in asks of the library.
    PZTypeRef handlePlugInNotificationWithName(PZStringRef name, PZDictionaryRef info) override;
    ppd_file_s* CUPSPPDFile() override;
    PZBoolean representsPDEContext() override;
    ::PMPrintSession PMPrintSession() override;
    ::PMPrinter PMPrinter() override;
    ::PMPrintSettings PMPrintSettings() override;
    ::PMPageFormat PMPageFormat() override;
    PZURLRef driverBundle() override;
    PZURLRef PDEBundle() override;
    // Answers a URL, unlike the similarly named member plugInBundle_, which is the bundle object.
    PZURLRef plugInBundle() override;
    PZBoolean validatesSettingValue() override;
    PZBoolean restoresPageFormatSettingsOnly() override;
    PZBoolean restoresStandardSettingsOnly() override;
    PZBoolean notifiesAboutChangedSettings() override;

private:
    // The creating function is a constructor argument, so initWithPresetta has to obtain it before
    // there is a provider; a plug-in without one can be turned down at that point.
    ComOrvaneAPZInteractionProviderVer5(std::weak_ptr<Handler> presetta, std::shared_ptr<platform::Bundle> bundle,
                                        PZPrincipalCreateProc create);
    PZBoolean boolAttribute(std::string_view key);
    // The holder is the member that keeps the URL alive, and the returned reference is good for as
    // long as that member keeps its value. Pass the holder that belongs to the bundle asked for.
    PZURLRef bundleURL(const std::string& path, pz::Ref& holder);
    // The pointer is borrowed from session_: check it for null and do not keep it past
    // closeSession().
    ComOrvaneIPZInteraction* session();

    // Kept after the first opening, because a new principal object is needed when a session is
    // opened again after closing or after a failed attempt.
    PZPrincipalCreateProc create_;
    std::unique_ptr<ComOrvaneIPZInteraction> session_;  // the principal object, null while closed
    // One holder per bundle, so answering for one does not release a URL the plug-in received for
    // another.
    pz::Ref driverBundleURL_, PDEBundleURL_, plugInBundleURL_;
};
