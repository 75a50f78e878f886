// The concrete print-settings object, its variant factory and the validation error.
#include "print-settings/ComOrvaneAPZConcretePresetta.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/printing/ColorDevices.h"
#include "print-settings/PrintInfo.h"
#include "print-settings/ComOrvaneAPZCalveraConcretePresetta.h"
#include "ComOrvaneAPZDelegateCStub.h"

using platform::Value;

namespace {

std::mutex gBundlePathMutex;  // guards gBundlePath
std::string gBundlePath;


// Null pointers and values that are not arrays give an empty list, and items that are not strings
// are dropped, so callers can pass the result of a failed lookup directly.
std::vector<std::string> stringsOf(const Value* v) {
    std::vector<std::string> out;
    if (v && v->array())
        for (const Value& item : *v->array())
            if (item.string()) out.push_back(*item.string());
    return out;
}

// Same tolerance as stringsOf: a null pointer or a value without a dictionary gives no keys.
std::vector<std::string> keysOf(const Value* v) {
    return v && v->dictionary() ? v->dictionary()->keys() : std::vector<std::string>();
}

}  // namespace

// Returns a copy made under the lock, so the caller can use the path after another thread has
// replaced it.
std::string ComOrvaneAPZConcretePresetta::libraryBundlePath() {
    std::lock_guard lock(gBundlePathMutex);
    return gBundlePath.empty() ? platform::paths::data() + "/OrvanePresetta.bundle" : gBundlePath;
}

// An empty path brings back the default location, because libraryBundlePath treats empty as not
// set.
void ComOrvaneAPZConcretePresetta::setLibraryBundlePathForTesting(std::string path) {
    std::lock_guard lock(gBundlePathMutex);
    gBundlePath = std::move(path);
}

// The order matters. The listener goes before the provider because its callback holds a raw
// pointer to this object and uses the provider. The settings are invalidated at the end, when the
// plug-in session is already gone.
ComOrvaneAPZConcretePresetta::~ComOrvaneAPZConcretePresetta() {
    ComOrvaneAPZDelegateCStub::presettaDidGoAway(this);
    listener_.reset();
    provider_.reset();  // closes the plug-in session
    for (auto& [name, setting] : requestedSettings_) setting->invalidate();
}

PMPrinter ComOrvaneAPZConcretePresetta::printer() const {
    return provider_ && provider_->context() ? provider_->context()->printer() : nullptr;
}

// Setting the current provider again does nothing, and null drops the listener together with the
// provider. Replacing one provider by another keeps the existing listener, whose callback reads
// provider_ at the time it runs and so reaches the new one.
void ComOrvaneAPZConcretePresetta::setInteractionProvider(std::shared_ptr<ComOrvaneAPZInteractionProvider> provider) {
    if (provider && provider == provider_) return;
    if (!provider) {
        listener_.reset();
        provider_.reset();
        return;
    }
    if (!provider_) {
        std::vector<std::string> names = {"CMDeviceProfilesNotification", "CMDeviceUnregisteredNotification"};
        // The data store notification is requested for plug-in version 40 and up, so version 39
        // gets just the two colour device names.
        if (provider->plugInVersion() >= 40) names.push_back("QzDataStoreDidChangeNotification");
        // The callback captures this without owning it, so listener_ must not outlive the object.
        // An owning capture would form a cycle, since the object holds the listener.
        listener_ = ComOrvaneAPZSessionBusListener::listen(names, [this](const std::string& name,
                                                                         const platform::Dictionary& info) {
            if (name == "QzDataStoreDidChangeNotification")
                handleNotification(name);
            else
                deviceProfilesDidChange(info);
        });
    }
    provider_ = std::move(provider);
}

// Entry points call this before they read cached state. The listener's callback can reach
// settingForName, which calls this again, so code on that path has to tolerate being entered
// twice.
void ComOrvaneAPZConcretePresetta::drainNotifications() {
    if (listener_) listener_->drain();
}

std::uint32_t ComOrvaneAPZConcretePresetta::printerID() {
    // Zero means not yet known. A failed lookup leaves it at zero and is repeated on the next
    // call, while a found ID is kept for the life of the object.
    if (printerID_ == 0) {
        const std::string id = PMPrinterGetID(printer());
        auto device = id.empty() ? std::nullopt : platform::printing::currentColorDeviceRegistry()->deviceIDForPrinter(id);
        if (device) printerID_ = *device;
    }
    return printerID_;
}

// Turns a colour profile change into a settings change for the delegate, but only when the
// notification concerns a printer device and that device is this printer.
void ComOrvaneAPZConcretePresetta::deviceProfilesDidChange(const platform::Dictionary& userInfo) {
    if (!delegate_ || !responds_.settingsDidChange) return;
    const Value* cls = userInfo.find("DeviceClass");
    const Value* device = userInfo.find("DeviceID");
    if (!cls || cls->stringOr() != "prtr" || !device || !device->isNumber()) return;
    const std::uint32_t id = printerID();
    // The test for zero is needed because an unresolved printer would otherwise match a
    // notification whose DeviceID is 0.
    if (id == 0 || static_cast<std::uint32_t>(device->toInt()) != id) return;
    // The setting is null when the driver does not list it, and then the delegate is not called.
    if (ComOrvaneAPZConcreteSetting* s = settingForName("QzColorSyncProfile")) delegate_->presettaSettingsDidChange(this, {s});
}

// Hands the notification on to the plug-in by name alone; the info dictionary that came with it is
// not passed.
void ComOrvaneAPZConcretePresetta::handleNotification(const std::string& name) {
    if (provider_)
        provider_->dispatchRequestWithName("PZRequestNameHandleExternalNotification",
                                           platform::Dictionary{{"PZRequestInfoNotificationName", name}});
}

void ComOrvaneAPZConcretePresetta::setDelegate(ComOrvaneIPZPresettaDelegate* delegate) {
    delegate_ = delegate;
    // The delegate's answers are taken once, here, and the handlers test this copy before each
    // optional call. A delegate that changes its answers later has to be set again. Null resets
    // all flags.
    responds_ = delegate ? delegate->respondsTo() : ComOrvaneIPZPresettaDelegate::RespondsTo{};
}

Value ComOrvaneAPZConcretePresetta::driverSettingNamesOfPlugIn() {
    if (!driverSettingNames_) {
        Value names = provider_ ? provider_->supportedSettingNames() : Value();
        // A null answer is not cached, so the plug-in is asked again next time, for instance once
        // a provider has been set.
        if (names.isNull()) return {};
        driverSettingNames_ = std::move(names);
    }
    return *driverSettingNames_;
}

Value ComOrvaneAPZConcretePresetta::driverSettingNames() {
    drainNotifications();
    return driverSettingNamesOfPlugIn();
}

// Gives the driver's names that also appear in the library's public list, in the driver's order.
// With driver names A, B, C and public names C, A the result is A, C. The result is cached once it
// is found.
Value ComOrvaneAPZConcretePresetta::supportedSettingNames() {
    drainNotifications();
    if (supportedSettingNames_) return *supportedSettingNames_;
    const Value driver = driverSettingNames();
    auto bundle = platform::Bundle::open(libraryBundlePath());
    const std::string resource = bundle ? bundle->resourcePath("PZPublicSettingNames", "plist") : std::string();
    auto publicNames = resource.empty() ? std::nullopt : platform::PropertyList::readFile(resource, nullptr, 1u << 20);
    // Without a readable public list the driver's names are used unfiltered, and that result is
    // cached too unless it is null.
    if (!publicNames || !publicNames->array()) {
        if (driver.isNull()) return {};
        supportedSettingNames_ = driver;
        return driver;
    }
    const std::vector<std::string> listed = stringsOf(&*publicNames);
    platform::Array kept;
    for (const std::string& name : stringsOf(&driver))
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) kept.push_back(name);
    // An empty intersection is reported as null and left out of the cache, so the next call
    // computes it afresh.
    if (kept.empty()) return {};
    supportedSettingNames_ = Value(std::move(kept));
    return *supportedSettingNames_;
}

bool ComOrvaneAPZConcretePresetta::isSupported(const std::string& name) {
    // stringsOf copies the strings out, so nothing points into the temporary value once this
    // statement ends.
    const std::vector<std::string> names = stringsOf(&static_cast<const Value&>(supportedSettingNames()));
    return std::find(names.begin(), names.end(), name) != names.end();
}

Value ComOrvaneAPZConcretePresetta::topLevelSettingGroupNames() {
    drainNotifications();
    if (topLevelSettingGroupNames_) return *topLevelSettingGroupNames_;
    // A plug-in that offers no groups is not asked for their names. Null answers are not cached.
    if (!provider_ || !provider_->offersSettingGroups()) return {};
    Value names = provider_->topLevelSettingGroupNames();
    if (!names.isNull()) topLevelSettingGroupNames_ = names;
    return names;
}

// Creates a setting on first request and returns the same object afterwards. The map owns it, so
// callers get a plain pointer that they must not delete or keep beyond this object's life.
ComOrvaneAPZConcreteSetting* ComOrvaneAPZConcretePresetta::settingForName(const std::string& name) {
    drainNotifications();
    if (name.empty()) return nullptr;
    if (auto it = requestedSettings_.find(name); it != requestedSettings_.end()) return it->second.get();
    const Value driver = driverSettingNames();
    const std::vector<std::string> names = stringsOf(&driver);
    // The check uses the driver's full list and not the public one, so a setting missing from
    // supportedSettingNames can still be fetched here by name.
    if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
    // The lock fails when no shared pointer owns this object, as during destruction, and then no
    // setting is made.
    auto self = std::static_pointer_cast<ComOrvaneAPZConcretePresetta>(weak_from_this().lock());
    auto setting = self ? ComOrvaneAPZConcreteSetting::settingWithName(name, self) : nullptr;
    if (!setting) return nullptr;
    return (requestedSettings_[name] = std::move(setting)).get();
}

// Follows the order of supportedSettingNames and leaves out names for which no setting could be
// created.
std::vector<ComOrvaneAPZConcreteSetting*> ComOrvaneAPZConcretePresetta::supportedSettings() {
    std::vector<ComOrvaneAPZConcreteSetting*> out;
    const Value names = supportedSettingNames();
    for (const std::string& n : stringsOf(&names))
        if (ComOrvaneAPZConcreteSetting* s = settingForName(n)) out.push_back(s);
    return out;
}

std::vector<ComOrvaneAPZConcreteSettingGroup*> ComOrvaneAPZConcretePresetta::topLevelSettingGroups() {
    drainNotifications();
    if (!topLevelGroups_) {
        // Filled in before the loop so that the groups are built once. Later calls reuse the map
        // even when it came out empty.
        topLevelGroups_.emplace();
        for (const std::string& name : stringsOf(&static_cast<const Value&>(topLevelSettingGroupNames())))
            if (auto g = ComOrvaneAPZConcreteSettingGroup::settingGroupWithName(
                    name, std::static_pointer_cast<ComOrvaneAPZConcretePresetta>(weak_from_this().lock())))
                (*topLevelGroups_)[name] = std::move(g);
    }
    std::vector<ComOrvaneAPZConcreteSettingGroup*> out;
    for (auto& [name, g] : *topLevelGroups_) out.push_back(g.get());
    return out;
}

namespace {

// Depth first: a sub-group of the wanted name is the answer, even when it was left out.
bool findGroup(ComOrvaneAPZConcreteSettingGroup* group, const std::string& name, ComOrvaneAPZConcreteSettingGroup** found) {
    // The names are walked rather than the groups, because a name can be listed while
    // subGroupForName yields null for it.
    for (const std::string& sub : group->subGroupNames()) {
        ComOrvaneAPZConcreteSettingGroup* child = group->subGroupForName(sub);
        if (sub == name) {
            *found = child;
            // A match ends the whole search, with a null child as a valid outcome. The caller must
            // therefore look at the return value and not at the pointer to know whether to go on.
            return true;
        }
        // A null child has no names to walk, so the search moves on to its next sibling.
        if (child && findGroup(child, name, found)) return true;
    }
    return false;
}

}  // namespace

// Top-level groups are all compared before any sub-group is searched, so a top-level group wins
// over a nested one of the same name, even one inside an earlier group.
ComOrvaneAPZConcreteSettingGroup* ComOrvaneAPZConcretePresetta::settingGroupForName(const std::string& name) {
    const auto groups = topLevelSettingGroups();
    for (auto* g : groups)
        if (g->name() == name) return g;
    for (auto* g : groups) {
        ComOrvaneAPZConcreteSettingGroup* found = nullptr;
        // Returns even when found is null: the name was located but its group was left out, and
        // later groups are not searched.
        if (findGroup(g, name, &found)) return found;
    }
    return nullptr;
}

// Fills new objects from the plug-in's current context. The caller owns what it receives and must
// release it with PMRelease. Either pointer may be null to skip that part, and asking for neither
// succeeds without a provider.
bool ComOrvaneAPZConcretePresetta::getPrintSettingsCopy(PMPrintSettings* printSettings, PMPageFormat* pageFormat) {
    drainNotifications();
    if (!printSettings && !pageFormat) return true;
    auto context = provider_ ? provider_->updatedContext() : nullptr;
    if (!context) return false;
    bool ok = true;
    if (printSettings) {
        PMPrintSettings copy = nullptr;
        if (PMCreatePrintSettings(&copy) == kPMNoError) {
            if (context->copyPrintSettings(copy)) {
                *printSettings = copy;
            } else {
                // The new object has not reached the caller yet, so it is released here and the
                // caller gets null.
                PMRelease(copy);
                *printSettings = nullptr;
                ok = false;
            }
        }
    }
    // Runs even when the settings could not be copied. A false result can therefore come with one
    // valid object, which the caller still has to release.
    if (pageFormat) {
        PMPageFormat copy = nullptr;
        if (PMCreatePageFormat(&copy) == kPMNoError) {
            if (context->copyPageFormat(copy)) {
                *pageFormat = copy;
            } else {
                PMRelease(copy);
                *pageFormat = nullptr;
                ok = false;
            }
        }
    }
    return ok;
}

// Puts the caller's settings into the context first and then has the plug-in take them over.
// Passing neither object counts as success and leaves the plug-in alone.
bool ComOrvaneAPZConcretePresetta::updateFromPrintSettings(PMPrintSettings printSettings, PMPageFormat pageFormat,
                                                           platform::Error* error) {
    drainNotifications();
    if (error) *error = platform::Error();
    if (!printSettings && !pageFormat) return true;
    // Only a context built on PM objects can take these two arguments. With any other context, or
    // none, the call fails and the error stays in its cleared state.
    auto* context = provider_ ? dynamic_cast<ComOrvaneAPZPMObjectsInteractionContext*>(provider_->context().get())
                              : nullptr;
    if (!context) return false;
    if (printSettings) {
        // The plug-in's own keys never come back from the caller's copy.
        if (const platform::Dictionary* held = PMPrintSettingsGetDictionary(context->printSettings()))
            for (const std::string& key : held->keys()) {
                // Comparing two lower-cased characters makes "QzColor" and "QZcolor" both match,
                // while "PzColor" does not. A shorter key gives a shorter prefix and cannot match.
                std::string lower = key.substr(0, 2);
                // The cast is required because tolower is undefined for negative values other than
                // EOF, which a plain char can hold.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "qz") (void)PMPrintSettingsSetValue(context->printSettings(), key, Value());
            }
        // Must follow the loop above, which works on the settings the context held until now.
        context->setPrintSettings(printSettings);
    }
    if (pageFormat) context->setPageFormat(pageFormat);
    Value errorData;
    // New settings call for a full restore, which can hand back error data. A page format on its
    // own takes the other route, which has no error data, so a failure there produces an error
    // with empty info.
    const bool ok = printSettings ? provider_->restoreSettingsAndReturnErrorData(&errorData)
                                  : provider_->applyNewPageFormat();
    if (!ok && error) {
        platform::Dictionary info;
        if (const platform::Dictionary* d = errorData.dictionary()) info = *d;
        *error = platform::Error(std::string(kErrorDomain), -1, std::move(info));
    }
    return ok;
}

std::unique_ptr<PrintInfo> ComOrvaneAPZConcretePresetta::printInfo() {
    drainNotifications();
    const std::string id = PMPrinterGetID(printer());
    // Works on a separate printer object created from the ID. It is owned here and released at the
    // end, whether or not the settings could be copied.
    PMPrinter named = id.empty() ? nullptr : PMPrinterCreateFromPrinterID(id);
    if (!named) return nullptr;
    std::unique_ptr<PrintInfo> info;
    // Both start as null because getPrintSettingsCopy can fail before it writes to them, and the
    // releases below test for that.
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
    if (getPrintSettingsCopy(&settings, &format)) {
        info = std::make_unique<PrintInfo>();
        info->setPrinter(named);
        info->setCom_orvane_PZPMPrintSettings(settings);
        info->setCom_orvane_PZPMPageFormat(format);
    }
    // These run after a failed copy as well, since one of the two objects may have been filled
    // before the other failed.
    if (settings) PMRelease(settings);
    if (format) PMRelease(format);
    PMRelease(named);
    return info;
}

// Asks the plug-in to refresh its alerts. The result is false without a provider, and otherwise
// tells whether the request was accepted by dispatchRequestWithName.
bool ComOrvaneAPZConcretePresetta::updateAlerts() {
    drainNotifications();
    return provider_ && provider_->dispatchRequestWithName("PZRequestNameUpdateAlerts", Value());
}

bool ComOrvaneAPZConcretePresetta::cancelAlertsUpdate() {
    drainNotifications();
    return provider_ && provider_->dispatchRequestWithName("PZRequestNameCancelAlertsUpdate", Value());
}

// Entry point for messages from the plug-in. The should-change, approval and will-change handlers
// answer with a boolean that the plug-in can act on; the two did-change handlers and unknown names
// answer null.
Value ComOrvaneAPZConcretePresetta::handlePlugInNotificationWithName(const std::string& name, const Value& info) {
    if (name == "PZNotificationNameShouldChangeSetting") return handleShouldChange(info);
    if (name == "PZNotificationNameDidChangeSetting") return handleDidChange(info);
    if (name == "PZNotificationNameDidChangeAttributes") return handleDidChangeAttributes(info);
    if (name == "PZNotificationNameChangeSettingApproval") return handleChangeSettingApproval(info);
    if (name == "PZNotificationNameWillChangeSetting") return handleWillChange(info);
    return {};
}

// Asks the delegate whether a change and its side effects on other settings may go ahead. Without
// an interested delegate, or with incomplete info, the answer is true, so a change is refused only
// by the delegate itself.
Value ComOrvaneAPZConcretePresetta::handleShouldChange(const Value& info) {
    if (!delegate_ || !responds_.shouldChangeSetting) return true;
    const platform::Dictionary* d = info.dictionary();
    if (!d) return true;
    auto find = [d](std::string_view key) { return d->find(key); };
    std::vector<std::string> names = stringsOf(find("PZNotificationInfoSettingNames"));
    // The fallback applies when the name list is absent, not when it is empty. An explicit empty
    // list stays empty and leads to the early true below.
    if (!find("PZNotificationInfoSettingNames"))
        names = find("PZNotificationInfoSettingValues") ? keysOf(find("PZNotificationInfoSettingValues"))
                                                        : keysOf(find("PZNotificationInfoValueNames"));
    const Value* setting = find("PZNotificationInfoSettingName");
    // The attribute form is preferred over the name form, separately for the old and the new
    // value, so the two can end up in different forms.
    const Value* value = find("PZNotificationInfoValueAttributes") ? find("PZNotificationInfoValueAttributes")
                                                                   : find("PZNotificationInfoSettingValueName");
    const Value* newValue = find("PZNotificationInfoNewValueAttributes") ? find("PZNotificationInfoNewValueAttributes")
                                                                         : find("PZNotificationInfoNewValueName");
    // Both maps must be present in attribute form to be used. Otherwise both are taken as name
    // maps, so that before and after share one form.
    const bool byAttributes = find("PZNotificationInfoSettingValues") && find("PZNotificationInfoNewSettingValues");
    const Value* before = byAttributes ? find("PZNotificationInfoSettingValues") : find("PZNotificationInfoValueNames");
    const Value* after = byAttributes ? find("PZNotificationInfoNewSettingValues") : find("PZNotificationInfoNewValueNames");
    if (!setting || !setting->string() || names.empty() || !value || !newValue || !before || !after) return true;
    std::vector<std::string> affected;
    for (const std::string& n : names)
        if (isSupported(n)) affected.push_back(n);
    // When no affected setting is public, the change goes through without asking the delegate.
    if (affected.empty()) return true;
    // May be null when the driver does not list the setting. The delegate is still asked, with
    // null for the setting and for both values.
    ComOrvaneAPZConcreteSetting* changing = settingForName(*setting->string());
    // Value objects from the reported attributes when both forms are attributes, else the
    // setting's own values of the reported names.
    auto valueOf = [](ComOrvaneAPZConcreteSetting* s, const Value* reported, bool fromAttributes) -> PZValuePtr {
        if (!s || !reported) return nullptr;
        if (fromAttributes) return ComOrvaneAPZConcreteSettingValue::settingValueWithData(*reported, s->sharedSettingImpl());
        return reported->string() ? s->settingImpl().cachedValueForName(*reported->string()) : nullptr;
    };
    // If just one of the two values is in attribute form this is false, and both are looked up by
    // name. The one that is not a string then becomes null.
    const bool valueAttributes =
        find("PZNotificationInfoValueAttributes") && find("PZNotificationInfoNewValueAttributes");
    const PZValuePtr current = valueOf(changing, value, valueAttributes);
    const PZValuePtr proposed = valueOf(changing, newValue, valueAttributes);
    std::map<std::string, PZValuePtr> beforeValues, afterValues;
    for (const std::string& n : affected) {
        const Value* b = before->dictionary() ? before->dictionary()->find(n) : nullptr;
        const Value* a = after->dictionary() ? after->dictionary()->find(n) : nullptr;
        ComOrvaneAPZConcreteSetting* s = settingForName(n);
        PZValuePtr bv = valueOf(s, b, byAttributes), av = valueOf(s, a, byAttributes);
        // A pair is stored only when both sides resolve, so the two maps have the same keys. A
        // name in affected can be missing from both.
        if (bv && av) {
            beforeValues[n] = std::move(bv);
            afterValues[n] = std::move(av);
        }
    }
    return delegate_->presettaShouldChangeSetting(this, changing, current, proposed, affected, beforeValues,
                                                  afterValues);
}

// Tells the delegate about changed settings, limited to supported ones. An empty result is not
// reported, so the delegate can rely on at least one setting in the list.
void ComOrvaneAPZConcretePresetta::reportSupported(const std::vector<std::string>& names) {
    if (!delegate_ || !responds_.settingsDidChange) return;
    std::vector<ComOrvaneAPZConcreteSetting*> changed;
    for (const std::string& n : names)
        if (isSupported(n))
            if (ComOrvaneAPZConcreteSetting* s = settingForName(n)) changed.push_back(s);
    if (!changed.empty()) delegate_->presettaSettingsDidChange(this, changed);
}

Value ComOrvaneAPZConcretePresetta::handleDidChange(const Value& info) {
    const Value* names = info.dictionary() ? info.dictionary()->find("PZNotificationInfoSettingNames") : nullptr;
    if (!names) return {};
    const std::vector<std::string> list = stringsOf(names);
    // Settings that were requested earlier are refreshed before the report, so the delegate reads
    // new attributes. Others are not created for this step, as they have no old state to correct.
    for (const std::string& n : list)
        if (auto it = requestedSettings_.find(n); it != requestedSettings_.end()) it->second->updateAttributes();
    reportSupported(list);
    return {};
}

Value ComOrvaneAPZConcretePresetta::handleDidChangeAttributes(const Value& info) {
    const platform::Dictionary* d = info.dictionary();
    if (!d) return {};
    std::vector<std::string> names;
    // The keys are setting names and the values their new attributes, which are applied directly
    // instead of being fetched from the plug-in.
    for (const auto& [name, attributes] : *d) {
        names.push_back(name);
        if (auto it = requestedSettings_.find(name); it != requestedSettings_.end())
            it->second->updateWithAttributes(attributes);
    }
    reportSupported(names);
    return {};
}

// The answer is read as soon as the delegate returns. The delegate must therefore run the recovery
// attempt during the call for the user's choice to count. Info without the full set of texts and
// options gives no attempter, and the change is approved.
Value ComOrvaneAPZConcretePresetta::handleChangeSettingApproval(const Value& info) {
    if (!delegate_ || !responds_.presentValidationError) return true;
    std::shared_ptr<ComOrvaneAPZValidationErrorRecoveryAttempter> attempter;
    platform::Error error = ComOrvaneAPZValidationErrorWithInfo(info, &attempter);
    delegate_->presettaPresentValidationError(this, error);
    return attempter ? attempter->shouldSetValue() : true;
}

// Offers the delegate two chances to refuse, first with plain names and then with objects. Info
// without both names is approved without asking.
Value ComOrvaneAPZConcretePresetta::handleWillChange(const Value& info) {
    bool answer = true;
    if (!delegate_ || (!responds_.willChangeSettingWithName && !responds_.willChangeSetting)) return answer;
    const platform::Dictionary* d = info.dictionary();
    const Value* setting = d ? d->find("PZNotificationInfoSettingName") : nullptr;
    const Value* value = d ? d->find("PZNotificationInfoSettingValueName") : nullptr;
    if (!setting || !setting->string() || !value || !value->string()) return answer;
    if (responds_.willChangeSettingWithName)
        answer = delegate_->presettaWillChangeSettingWithName(this, *setting->string(), *value->string());
    // Skipped after a refusal by name, so the second call cannot overturn it. If the setting or
    // its value cannot be resolved, the first answer stands.
    if (answer && responds_.willChangeSetting)
        if (ComOrvaneAPZConcreteSetting* s = settingForName(*setting->string()))
            if (PZValuePtr v = s->valueForKey(*value->string()).settingValue())
                answer = delegate_->presettaWillChangeSetting(this, s, v);
    return answer;
}

// More than a plain dump: supportedSettingNames drains notifications and may query the plug-in and
// fill caches.
std::string ComOrvaneAPZConcretePresetta::description() {
    return fmt::format("<ComOrvaneAPZConcretePresetta {}>\n{{\n\tPrinter name: {};\n\tDriver name: {};\n\tDriver "
                            "version: {};\n\tNames of supported settings: {};\n}}",
                            static_cast<const void*>(this), PMPrinterGetName(printer()), driverName().description(),
                            driverVersion().description(), supportedSettingNames().description());
}

// ---- Factory ----

ComOrvaneAPZConcretePresettaFactory& ComOrvaneAPZConcretePresettaFactory::sharedFactory() {
    // Allocated once and not deleted, so it remains usable while other static objects are being
    // destroyed at exit.
    static ComOrvaneAPZConcretePresettaFactory* f = new ComOrvaneAPZConcretePresettaFactory;
    return *f;
}

// The order of registration is the order of preference, because the first applicable variant is
// chosen for a printer.
ComOrvaneAPZConcretePresettaFactory::ComOrvaneAPZConcretePresettaFactory() {
    registerClass({"ComOrvaneAPZCalveraConcretePresetta", &ComOrvaneAPZCalveraConcretePresetta::isApplicableForPrinter,
                   &ComOrvaneAPZCalveraConcretePresetta::initWithPrinter});
    registerClass({"ComOrvaneAPZPostScriptConcretePresetta",
                   &ComOrvaneAPZPostScriptConcretePresetta::isApplicableForPrinter,
                   [](PMPrinter, PMPrintSettings, PMPageFormat) { return nullptr; }});
}

void ComOrvaneAPZConcretePresettaFactory::registerClass(Variant variant) {
    if (!variant.isApplicableForPrinter || !variant.make) return;
    // New variants go at the end. The requested_ map stores positions in this list, so inserting
    // earlier or removing an entry would make remembered printers point to the wrong variant.
    registeredClasses_.push_back(std::move(variant));
}

// Remembers the first applicable variant by printer ID and skips the tests from then on. A
// negative result is not remembered, so such a printer is tested again on the next call.
bool ComOrvaneAPZConcretePresettaFactory::isRegisteredClassForPrinter(PMPrinter printer) {
    const std::string id = PMPrinterGetID(printer);
    if (id.empty()) return false;
    if (requested_.count(id)) return true;
    for (std::size_t i = 0; i < registeredClasses_.size(); ++i)
        if (registeredClasses_[i].isApplicableForPrinter(printer)) {
            requested_[id] = i;
            return true;
        }
    return false;
}

std::string ComOrvaneAPZConcretePresettaFactory::chosenVariant(const std::string& printerID) const {
    auto it = requested_.find(printerID);
    return it == requested_.end() ? std::string() : registeredClasses_[it->second].name;
}

std::shared_ptr<ComOrvaneAPZConcretePresetta> ComOrvaneAPZConcretePresettaFactory::presettaWithPrinter(
    PMPrinter printer, PMPrintSettings printSettings, PMPageFormat pageFormat) {
    // The registration check comes last and also records the printer's variant. Without it, the
    // index lookup below would insert 0 for an unknown printer and pick the first variant.
    if (!printer || !printSettings || !pageFormat || !isRegisteredClassForPrinter(printer)) return nullptr;
    return registeredClasses_[requested_[PMPrinterGetID(printer)]].make(printer, printSettings, pageFormat);
}

// ---- Validation error ----

bool ComOrvaneAPZValidationErrorRecoveryAttempter::attemptRecovery(const platform::Error&, long long optionIndex) {
    // The first option, index 0, means the value should be set; any other index declines it.
    shouldSetValue_ = optionIndex == 0;
    return true;
}

// Fills the error in a fixed order of description, suggestion and options, and stops at the first
// one missing. Info with a description and options but no informative text gives an error with
// just the description and no attempter.
platform::Error ComOrvaneAPZValidationErrorWithInfo(
    const Value& info, std::shared_ptr<ComOrvaneAPZValidationErrorRecoveryAttempter>* attempter) {
    platform::Error error(std::string(ComOrvaneAPZConcretePresetta::kErrorDomain), -1);
    // Reset first so that the early returns leave the caller with null, which
    // handleChangeSettingApproval takes as approval.
    if (attempter) attempter->reset();
    const platform::Dictionary* d = info.dictionary();
    const Value* text = d ? d->find("PZNotificationInfoDescriptionText") : nullptr;
    if (!text) return error;
    error.userInfo().set(std::string(platform::kErrorDescriptionKey), *text);
    const Value* informative = d->find("PZNotificationInfoInformativeText");
    if (!informative) return error;
    error.userInfo().set(std::string(platform::kErrorRecoverySuggestionKey), *informative);
    const Value* options = d->find("PZNotificationInfoOptions");
    if (!options) return error;
    error.userInfo().set(std::string(platform::kErrorRecoveryOptionsKey), *options);
    auto a = std::make_shared<ComOrvaneAPZValidationErrorRecoveryAttempter>();
    // The error and the caller share one attempter, so a choice made through the error is visible
    // to the caller afterwards.
    error.setRecoveryAttempter(a);
    if (attempter) *attempter = a;
    return error;
}
