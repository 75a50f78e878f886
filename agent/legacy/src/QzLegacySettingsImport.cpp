// The legacy import: scan-to-computer and fax-archive files, alert and e-mail preferences,
// device set-up models on print queues and favourite devices.
#include "agent/legacy/QzLegacySettingsImport.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <libsecret/secret.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMMGLAccess.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/security/SecretStore.h"
#include "platform/system/HostNames.h"

namespace agent {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Moves settings left in files and preference domains into the settings store in three passes:
// scan to computer, fax archive and device set-up. Each pass merges feature dictionaries under a
// serial number, or under a URI identifier in the unresolved settings, inside the store's locked
// change; record() mirrors the on or off state in the feature maps. The first two passes are
// driven by a file that is deleted or rewritten afterwards, the third by file times compared with
// a saved mark. Values are checked strictly, and a scan or fax record that fails a required check
// is skipped.
constexpr double kUnixTo2001 = 978307200.0;  // seconds from 1970 to 2001-01-01 UTC

// A stored boolean, or a number that is exactly 0 or 1.
std::optional<bool> legacyBool(const Value* v) {
    // Callers pass the result of find() unchecked, so an absent key arrives as a null pointer and
    // gives the same nullopt as an unusable value.
    if (!v) return std::nullopt;
    if (v->isBool()) return v->toBool();
    if (v->isInteger()) {
        const auto i = v->toInt();
        if (i == 0 || i == 1) return i == 1;
        return std::nullopt;
    }
    if (v->isReal()) {
        const double d = v->toDouble();
        if (d == 0.0 || d == 1.0) return d == 1.0;
    }
    // Strings such as "YES" end here as well and count as no value.
    return std::nullopt;
}

// A whole number stored as an integer or a real: 2 and 2.0 both give 2, while 2.5 and strings give
// nullopt.
std::optional<std::int64_t> legacyInteger(const Value* v) {
    if (!v || !(v->isInteger() || v->isReal())) return std::nullopt;
    const double d = v->toDouble();
    if (std::isnan(d) || d != std::floor(d)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// A URL with a scheme: letters, digits, "+", "-", "." after a first letter, then ":".
bool hasURLScheme(const std::string& s) {
    const auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The rule the settings reader applies at load: escaping leaves "%" and "#"; a URL then
// forms unless an escape is broken or a second fragment mark appears.
bool formsURLOnceEscaped(const std::string& s) {
    if (s.empty()) return false;
    int hashes = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '#' && ++hashes > 1) return false;
        // An escape needs two hex digits: "a%20b" passes, "a%2" and "100%" fail. The length test
        // comes first and keeps the two reads ahead inside the string.
        if (s[i] == '%' && (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))))
            return false;
    }
    return true;
}

// compare clips the range to the length of s, so a string shorter than the prefix just compares
// unequal.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void addTo(std::map<std::string, std::set<std::string>>& map, const std::string& key, const std::string& item) {
    map[key].insert(item);
}

// Drops the key together with its last item, so no key is left behind with an empty set.
void eraseFrom(std::map<std::string, std::set<std::string>>& map, const std::string& key, const std::string& item) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    it->second.erase(item);
    if (it->second.empty()) map.erase(it);
}

// A map merged into the feature of an entry: its keys replace existing ones.
void mergeFeature(Dictionary& entry, const std::string& feature, const Dictionary& values) {
    Value* existing = entry.find(feature);
    // Keys that values lacks keep their old setting: {a: 1, b: 2} merged with {b: 3} gives {a: 1,
    // b: 3}. A feature that is absent or not a dictionary is replaced whole.
    if (existing && existing->isDictionary()) {
        for (const auto& [k, v] : values) existing->mutableDictionary()->set(k, v);
    } else {
        entry.set(feature, Value(values));
    }
}

std::optional<Dictionary> readMapFile(const std::string& path) {
    auto value = platform::PropertyList::readFile(path);
    // nullopt covers both a file that cannot be read and one whose top level is not a dictionary;
    // the callers treat the two alike.
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

// A recipient with only "Name" and "EmailID", both strings; nullopt for anything else.
std::optional<Value> cleanRecipient(const Value& v) {
    const Dictionary* d = v.dictionary();
    if (!d) return std::nullopt;
    const Value* name = d->find("Name");
    const Value* email = d->find("EmailID");
    if (!name || !email || !name->string() || !email->string()) return std::nullopt;
    // Both keys are known to be present here, so a size of 2 means there is nothing else to strip.
    // A larger dictionary is rebuilt, which drops its other keys.
    if (d->size() == 2) return v;
    return Value(Dictionary{{"Name", *name}, {"EmailID", *email}});
}

std::string modelWithoutParentheses(std::string s) {
    // Takes off one outer pair: "(QX90)" gives "QX90" and "((A))" gives "(A)". The size test keeps
    // front() and back() away from an empty string.
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

// Where a legacy feature goes: a serial number's entry of the tree, or an unresolved entry.
struct QzLegacySettingsImport::Target {
    // Decides which maps record() changes and whether the set-up import writes to the tree or to
    // the unresolved settings.
    bool bySerialNumber = true;
    std::string key;      // serial number or device URI identifier
    // Filled by the set-up import alone; the other two passes merge straight into the store and
    // leave this empty.
    Dictionary entry;     // the features put into it during this source's work
};

QzLegacySettingsImport::QzLegacySettingsImport(QzFeatureSettingsStore& store,
                                               std::shared_ptr<platform::UserDefaults> agentDefaults, Options options)
    : store_(store), agentDefaults_(std::move(agentDefaults)), options_(std::move(options)) {
    // Each option left empty gets its default here, so the import code calls all five without
    // testing them.
    if (!options_.storePassword) options_.storePassword = QzStoreLegacyPassword;
    // The default calls back into this object through the captured pointer, so the importer must
    // outlive any use of the function, and a copy of it would still call the first object.
    if (!options_.fixHostName)
        options_.fixHostName = [this](const std::string& uri, const std::optional<std::string>& model) {
            fixDFAHostNameForDeviceWithURI(uri, model);
        };
    if (!options_.imageUnloadModels) options_.imageUnloadModels = modelsWithImageUnloadEvents;
    if (!options_.helpModels) options_.helpModels = modelsWithHelpEvents;
    if (!options_.scanModels) options_.scanModels = modelsWithHostScanEvents;
}

bool QzLegacySettingsImport::importLegacySettings() {
    // Each result is kept before the "or" is formed. Written as one a() || b() expression, the
    // first import that succeeded would keep the later ones from running.
    const bool ssm = importLegacySSMSettings();
    const bool dfa = importLegacyDFASettings();
    const bool setup = importLegacyDeviceSetupSettings();
    return ssm || dfa || setup;
}

// A serial number has a map of monitored features only, so "off" just removes the feature. An
// unresolved device also has a map of disabled features; the feature is put into one and taken out
// of the other, so that it does not stand in both.
void QzLegacySettingsImport::record(const Target& target, const std::string& feature, bool on) {
    if (target.bySerialNumber) {
        if (on) addTo(store_.serialNumberToMonitoredFeaturesMap, target.key, feature);
        else eraseFrom(store_.serialNumberToMonitoredFeaturesMap, target.key, feature);
        return;
    }
    if (on) {
        addTo(store_.URIIdentifierToMonitoredFeaturesMap, target.key, feature);
        eraseFrom(store_.URIIdentifierToDisabledFeaturesMap, target.key, feature);
    } else {
        eraseFrom(store_.URIIdentifierToMonitoredFeaturesMap, target.key, feature);
        addTo(store_.URIIdentifierToDisabledFeaturesMap, target.key, feature);
    }
}

// The unresolved identifier to use for identifier: itself, or one equal to it without
// regard to case that exists already.
std::optional<std::string> QzLegacySettingsImport::unresolvedIdentifierFor(const std::string& identifier) {
    std::optional<std::string> found;
    store_.changeSettingsLocked([&](Dictionary&, std::optional<Dictionary>& unresolved) {
        // An exact match, or no unresolved settings at all, leaves found empty and the identifier
        // is used as given. Otherwise an existing "ABC" is chosen for "abc", which avoids a second
        // entry for the same device.
        if (!unresolved || unresolved->contains(identifier)) return;
        for (const auto& [existing, v] : *unresolved)
            if (strcasecmp(existing.c_str(), identifier.c_str()) == 0) {
                found = existing;
                return;
            }
    });
    // The result holds a value in either case, which is why the callers dereference it without a
    // test.
    return found ? found : std::optional<std::string>(identifier);
}

// ---- scan to computer ----

bool QzLegacySettingsImport::importLegacySSMSettings() {
    const std::string path = platform::paths::userPreferencesFile(kQzLegacySSMDomain);
    bool imported = false;
    // A missing or malformed file skips the loop but still reaches the unlink below.
    if (auto file = readMapFile(path)) {
        for (const auto& [serial, recordValue] : *file) {
            const Dictionary* rec = recordValue.dictionary();
            if (!rec) continue;
            const auto on = legacyBool(rec->find("SSMScanHostSubscriptionState"));
            if (!on) continue;
            // The capture is spelled out because C++17 does not let a lambda capture a structured
            // binding by its plain name.
            store_.changeSettingsLocked([&, &serial = serial](Dictionary& settings, std::optional<Dictionary>&) {
                Value& device = settings[serial];
                // A new device, or one with some other kind of value in its place, gets an empty
                // dictionary so that the merge has something to write to.
                if (!device.isDictionary()) device = Value(Dictionary{});
                mergeFeature(*device.mutableDictionary(), "scanToComputerSettings", Dictionary{{"scansToComputer", *on}});
            });
            record(Target{true, serial, {}}, "scanToComputerSettings", *on);
            imported = true;
        }
    }
    ::unlink(path.c_str());
    return imported;
}

// ---- fax archive ----

bool QzLegacySettingsImport::importLegacyDFASettings() {
    const std::string path = platform::paths::userPreferencesFile(kQzLegacyDFADomain);
    auto file = readMapFile(path);
    if (!file) {
        ::unlink(path.c_str());  // unreadable or malformed: nothing in it can be imported
        return false;
    }
    bool imported = false;
    Dictionary kept;  // records whose password the secret store refused: tried again next start
    // Each record stands or falls alone. A continue leaves it out of the import, and a refused
    // password is the one case that also puts it into kept.
    for (const auto& [key, recordValue] : *file) {
        const Dictionary* rec = recordValue.dictionary();
        if (!rec) continue;
        // Archiving on or off.
        const auto setting = legacyInteger(rec->find("DFASetting"));
        if (!setting) continue;
        // DFASetting and DFAMode decide together: 0 or 2 is off whatever the mode, 1 with mode 1
        // is on, 1 with mode 0 is off, and other combinations drop the record.
        bool on;
        if (*setting == 0 || *setting == 2) {
            on = false;
        } else if (*setting == 1) {
            const auto mode = legacyInteger(rec->find("DFAMode"));
            if (!mode || (*mode != 0 && *mode != 1)) continue;
            on = *mode == 1;
        } else {
            continue;
        }
        // With archiving off this key is all that gets merged, so a destination already in the
        // settings stays there.
        Dictionary feature{{"archivesFaxes", on}};
        if (on) {
            const Value* folderType = rec->find("FolderType");
            if (!folderType || !folderType->string()) continue;
            // The folder type doubles as the URL prefix that the record's path or server address
            // must begin with.
            const std::string prefix = *folderType->string();
            std::string destination;
            std::optional<std::string> password;
            if (prefix == "file://localhost") {
                const Value* p = rec->find("Path");
                if (!p || !p->string() || !startsWith(*p->string(), prefix)) continue;
                destination = *p->string();
            } else {
                const Value* server = rec->find("ServerURL");
                if (!server || !server->string() || !startsWith(*server->string(), prefix)) continue;
                destination = *server->string();
                if (const Value* user = rec->find("User"); user && user->string()) {
                    destination = prefix + *user->string() + "@" + server->string()->substr(prefix.size());
                    if (const Value* pw = rec->find("Password"); pw && pw->string()) password = *pw->string();
                }
            }
            // Checked before the password is stored, so that a destination the settings cannot use
            // leaves no secret item behind.
            if (!formsURLOnceEscaped(destination)) continue;
            feature.set("faxArchiveDestinationURL", Value(destination));
            if (password) {
                // Asked before any setting is changed, so a refusal leaves this record's settings
                // and maps as they were.
                auto uuid = options_.storePassword(platform::security::SecretString(*password), destination);
                if (!uuid) {
                    kept.set(key, recordValue);  // never imported without its password
                    continue;
                }
                feature.set("faxArchiveDestinationPasswordUUID", Value(*uuid));
            }
            // These keys are optional: an absent or unusable value is left out, and the merge then
            // keeps what the settings already had.
            if (auto b = legacyBool(rec->find("FAXNOTIFICATION"))) feature.set("notifiesOfArchivedFaxes", *b);
            if (auto b = legacyBool(rec->find("TIFFHEADER"))) feature.set("addsMetadataToArchivedFaxes", *b);
            // Multiplied by 60 as a real number whichever way it was stored: 5 gives 300.0.
            if (const Value* poll = rec->find("PollingTime"); poll && (poll->isInteger() || poll->isReal()))
                feature.set("faxArchiveDestinationRetryTimeInterval", Value(poll->toDouble() * 60));
        }
        Target target;
        // A key that is a URL names a device without a known serial number, which goes to the
        // unresolved settings. Any other key is taken as a serial number.
        if (hasURLScheme(key)) {
            std::optional<std::string> model;
            if (const Value* m = rec->find("DeviceName"); m && m->string()) model = *m->string();
            // Given the full URI, because the settings keep just the identifier made from it. This
            // also runs for a record that turns archiving off.
            options_.fixHostName(key, model);
            auto identifier = deviceURIIdentifier(key);
            if (!identifier) continue;
            target.bySerialNumber = false;
            target.key = *unresolvedIdentifierFor(*identifier);
            store_.changeSettingsLocked([&](Dictionary&, std::optional<Dictionary>& unresolved) {
                // The unresolved settings may not exist yet; the first entry creates them.
                if (!unresolved) unresolved.emplace();
                Value& entry = (*unresolved)[target.key];
                if (!entry.isDictionary()) entry = Value(Dictionary{});
                mergeFeature(*entry.mutableDictionary(), "digitalFaxArchiveSettings", feature);
            });
        } else {
            store_.changeSettingsLocked([&, &key = key](Dictionary& settings, std::optional<Dictionary>&) {
                // The serial number as written is used if it has an entry, otherwise its
                // upper-case form: "cn12ab" without an entry goes to "CN12AB". Choosing inside the
                // locked change means that the test and the write see the same settings.
                target.key = settings.contains(key) ? key : upper(key);
                Value& device = settings[target.key];
                if (!device.isDictionary()) device = Value(Dictionary{});
                mergeFeature(*device.mutableDictionary(), "digitalFaxArchiveSettings", feature);
            });
        }
        // Has to follow the change above, which picks the key that the maps must share with the
        // settings.
        record(target, "digitalFaxArchiveSettings", on);
        imported = true;
    }
    // Records that were imported or failed a check are not in kept, so a file whose records were
    // all unusable is deleted as well.
    if (kept.empty()) {
        ::unlink(path.c_str());
    } else {
        // Only the records still waiting for their password, readable by the user alone.
        platform::PropertyList::writeFile(path, Value(kept), platform::PropertyList::Format::XML, nullptr, 0600);
        ::chmod(path.c_str(), 0600);
    }
    return imported;
}

// ---- device set-up ----

void QzLegacySettingsImport::applySetupSettings(Target& target, const std::string& model,
                                                const std::optional<Dictionary>& alerts,
                                                const std::optional<Dictionary>& email,
                                                const std::set<std::string>& imageUnload,
                                                const std::set<std::string>& help, const std::set<std::string>& scan) {
    // Gathers the values in target.entry and reads the on or off state from the control key; a
    // missing or unusable state counts as off. The maps change at once, the settings only when
    // land() runs, so target.key must be final before this is called.
    auto apply = [&](const std::string& feature, const Dictionary& values, const char* controlKey) {
        mergeFeature(target.entry, feature, values);
        const Value* control = values.find(controlKey);
        record(target, feature, legacyBool(control).value_or(false));
    };
    // The two preference maps apply whatever the model is. The three features after them are
    // switched on only for a model in the matching set, and are otherwise left alone rather than
    // turned off.
    if (alerts) apply("alertSettings", *alerts, "displaysAlerts");
    if (email) apply("emailAlertSettings", *email, "sendsEmailAlerts");
    if (imageUnload.count(model)) apply("imageUnloadSettings", Dictionary{{"unloadsImages", true}}, "unloadsImages");
    if (help.count(model)) apply("helpSettings", Dictionary{{"displaysHelp", true}}, "displaysHelp");
    if (scan.count(model)) apply("scanToComputerSettings", Dictionary{{"scansToComputer", true}}, "scansToComputer");
}

bool QzLegacySettingsImport::importLegacyDeviceSetupSettings() {
    // Seconds since 2001, the same scale as the file times below. Without a saved mark this is 0,
    // so set-up files modified after the start of 2001 count as new.
    const double last = agentDefaults_->doubleForKey(kWZTLastLegacySettingsImportTimeKey, 0);
    std::set<std::string> setupModels;
    double newest = last;
    const std::string folder = platform::paths::systemApplicationSupport() + "/" + std::string(kQzLegacyDeviceSetupFolder);
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives no files, and a failed step ends
    // the loop with the models found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() != ".plist") continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped even when it points to a
        // regular file.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // File times count from 1970, so the offset is taken off: 978307260 becomes 60.0, which is
        // new against a mark of 59 but not against one of 60.
        const double modified =
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 - kUnixTo2001;
        if (modified <= last) continue;
        // The file name without its extension is the model name, and print queues and favourites
        // must match it letter for letter.
        setupModels.insert(p.stem().string());
        newest = std::max(newest, modified);
    }
    // Leaves before any preference is read or removed, so they are still there when a newer set-up
    // file turns up.
    if (setupModels.empty()) return false;

    // Alert preferences, key by key; a missing display key means yes.
    platform::UserDefaults alertDomain{std::string(kQzLegacyAlertsDomain)};
    Dictionary alerts;
    {
        const Value show = alertDomain.objectForKey("QzMCShowBezelAlertWhenEventArrives");
        // A missing key and an unusable value differ here: a value such as 2 sets nothing.
        if (show.isNull()) alerts.set("displaysAlerts", true);
        else if (auto b = legacyBool(&show)) alerts.set("displaysAlerts", *b);
        struct Category {
            const char* legacyKey;
            const char* key;
            std::map<std::int64_t, const char*> values;
        };
        const Category categories[] = {
            {"QzMCPreferenceDisplayAlertType", "alertCategoryToDisplay", {{1, "all"}, {2, "non-information"}, {3, "error"}}},
            {"QzMCPreferenceAutoDisposalAlertType", "alertCategoryToAutodismiss",
             {{1, "all"}, {4, "information"}, {5, "non-error"}}},
        };
        const Value dismiss = alertDomain.objectForKey("QzMCAutomaticallyDisposeBezelAlert");
        if (auto b = legacyBool(&dismiss)) alerts.set("autodismissesAlerts", *b);
        for (const Category& c : categories) {
            const Value v = alertDomain.objectForKey(c.legacyKey);
            // A number outside the category's own table adds nothing: a display type of 3 gives
            // "error", while 4 is known to the dismissal table only and is dropped.
            if (auto n = legacyInteger(&v); n && c.values.count(*n)) alerts.set(c.key, c.values.at(*n));
        }
        const Value seconds = alertDomain.objectForKey("QzMCAutoDisposalTimeInSeconds");
        // Passed on with the type it was stored in, without conversion.
        if (seconds.isInteger() || seconds.isReal()) alerts.set("autodismissalTimeInterval", seconds);
        bool removed = false;
        // Runs after all the reads above and also clears keys whose values were unusable.
        // removeObject stands to the left of the "or", so it is called even when removed is
        // already true.
        for (const char* k : {"QzMCShowBezelAlertWhenEventArrives", "QzMCPreferenceDisplayAlertType",
                              "QzMCAutomaticallyDisposeBezelAlert", "QzMCPreferenceAutoDisposalAlertType",
                              "QzMCAutoDisposalTimeInSeconds"})
            if (!alertDomain.objectForKey(k).isNull()) removed = alertDomain.removeObject(k) || removed;
        if (!alerts.empty() || removed) alertDomain.synchronize();
    }

    // E-mail alert preferences.
    platform::UserDefaults emailDomain{std::string(kQzLegacyEmailAlertsDomain)};
    Dictionary email;
    {
        const Value recipients = emailDomain.objectForKey("QzMCEmailRecipients");
        if (const Array* list = recipients.array()) {
            Array cleaned;
            for (const Value& r : *list)
                if (auto c = cleanRecipient(r)) cleaned.push_back(*c);
            // Set even when every recipient was rejected: an empty list still makes the e-mail map
            // non-empty and so replaces the recipients of the devices below.
            email.set("emailAlertRecipients", Value(std::move(cleaned)));
        }
        const Value enable = emailDomain.objectForKey("QzMCPreferenceEnableEmailAlert");
        // Unlike the alert display, a missing key is not read as yes. Recipients without it make
        // applySetupSettings record the feature as off.
        if (auto b = legacyBool(&enable)) email.set("sendsEmailAlerts", *b);
        bool removed = false;
        for (const char* k : {"QzMCEmailRecipients", "QzMCPreferenceEnableEmailAlert"})
            if (!emailDomain.objectForKey(k).isNull()) removed = emailDomain.removeObject(k) || removed;
        if (!email.empty() || removed) emailDomain.synchronize();
    }

    // An empty map becomes nullopt, so that applySetupSettings leaves the feature alone instead of
    // recording it as off.
    const std::optional<Dictionary> alertMap = alerts.empty() ? std::nullopt : std::optional<Dictionary>(alerts);
    const std::optional<Dictionary> emailMap = email.empty() ? std::nullopt : std::optional<Dictionary>(email);
    // Fetched once, since both the print queues and the favourites are checked against these sets.
    const auto imageUnload = options_.imageUnloadModels();
    const auto help = options_.helpModels();
    const auto scan = options_.scanModels();

    // Puts what a target gathered into the tree or the unresolved settings.
    auto land = [&](Target& target) {
        // A target that gathered nothing must not create an empty entry for its device.
        if (target.entry.empty()) return;
        store_.changeSettingsLocked([&](Dictionary& settings, std::optional<Dictionary>& unresolved) {
            Value* slot;
            if (target.bySerialNumber) {
                slot = &settings[target.key];
            } else {
                if (!unresolved) unresolved.emplace();
                slot = &(*unresolved)[target.key];
            }
            if (!slot->isDictionary()) *slot = Value(Dictionary{});
            // Merged feature by feature, so that features and keys the device already has, and
            // this import does not set, survive.
            for (const auto& [feature, values] : target.entry)
                if (values.dictionary()) mergeFeature(*slot->mutableDictionary(), feature, *values.dictionary());
        });
    };
    auto unresolvedTarget = [&](const std::string& uri) -> std::optional<Target> {
        auto identifier = deviceURIIdentifier(uri);
        if (!identifier) return std::nullopt;
        Target t;
        t.bySerialNumber = false;
        t.key = *unresolvedIdentifierFor(*identifier);
        return t;
    };

    // System print queues whose PPD names a set-up model.
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        // Points into dests, so it must not be used after cupsFreeDests. It is null for a queue
        // without the option, which is tested further down.
        const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
        const char* ppdPath = cupsGetPPD2(CUPS_HTTP_DEFAULT, dests[i].name);
        if (!ppdPath) continue;
        // cupsGetPPD2 returns a buffer that its next call overwrites, so the name is copied. The
        // file it names is a temporary copy that the caller has to delete.
        const std::string ppdFile = ppdPath;
        std::optional<std::string> model;
        if (ppd_file_t* ppd = ppdOpenFile(ppdFile.c_str())) {
            // A PPD can hold several Product entries, usually written like "(QX90)"; the first
            // that names a set-up model wins. model is a copy, so it outlives ppdClose.
            for (ppd_attr_t* a = ppdFindAttr(ppd, "Product", nullptr); a && !model;
                 a = ppdFindNextAttr(ppd, "Product", nullptr)) {
                if (!a->value) continue;
                const std::string product = modelWithoutParentheses(a->value);
                if (setupModels.count(product)) model = product;
            }
            ppdClose(ppd);
        }
        ::unlink(ppdFile.c_str());
        // Tested only after the PPD is closed and its temporary copy deleted, so a skipped queue
        // leaves neither behind.
        if (!model || !uri) continue;
        auto target = unresolvedTarget(uri);
        if (!target) continue;
        applySetupSettings(*target, *model, alertMap, emailMap, imageUnload, help, scan);
        land(*target);
    }
    cupsFreeDests(count, dests);

    // Favourite devices of the utility.
    platform::UserDefaults utility{std::string(kQzLegacyUtilityDomain)};
    if (auto favourites = utility.arrayForKey(kQzLegacyFavoriteDevicesKey)) {
        for (const Value& f : *favourites) {
            const Dictionary* d = f.dictionary();
            if (!d) continue;
            const Value* uri = d->find("URI");
            const Value* model = d->find("Model");
            // The URI is required even when a serial number is present and becomes the key.
            if (!uri || !uri->string() || !hasURLScheme(*uri->string())) continue;
            if (!model || !model->string() || !setupModels.count(*model->string())) continue;
            std::optional<Target> target;
            // A serial number takes priority and leads straight to the device's entry in the tree.
            // Without one the favourite goes to the unresolved settings, provided that its URI
            // yields an identifier.
            if (const Value* serial = d->find("SerialNumber"); serial && serial->string()) {
                target = Target{true, *serial->string(), {}};
            } else {
                target = unresolvedTarget(*uri->string());
            }
            if (!target) continue;
            applySetupSettings(*target, *model->string(), alertMap, emailMap, imageUnload, help, scan);
            land(*target);
        }
    }

    // The mark becomes the time of the newest file seen, not the current time, so that a file
    // added later counts as new if its own time is past that. It is moved last, after the queues
    // and favourites have been handled.
    if (newest > last) agentDefaults_->setObject(kWZTLastLegacySettingsImportTimeKey, Value(newest));
    return true;
}

// ---- host-name fix ----

void QzLegacySettingsImport::fixDFAHostNameForDeviceWithURI(const std::string& uri,
                                                            const std::optional<std::string>& modelName) {
    Dictionary spec{{std::string(kURIProp), Value(uri)}};
    if (modelName) spec.set(std::string(kModelNameProp), Value(*modelName));
    // From here on, any step that cannot be carried out ends the fix quietly, and the import goes
    // on without it.
    auto record = ADMServiceInfo::serviceInfoWithSpec(spec);
    if (!record) return;
    auto factory = ADMCoreFactory::newMGLServiceFactory();
    auto access = factory ? factory->MGLAccessProviderWithServiceInfo(record) : nullptr;
    if (!access || !access->isAvailable()) return;
    // The agent setting wins; the built-in identifier is the default when it is absent.
    std::string object = agentDefaults_->stringForKey(kQzFaxArchiveHostNameObjectKey, kMGLFaxArchiveHostNameOID);
    auto answer = access->performRequest(ADMMGLRequest(object));
    auto deviceValue = answer ? answer->stringValue() : std::nullopt;
    if (!deviceValue) return;
    const std::string localHostName = platform::system::HostNames::localHostName();
    // The device is changed only while it holds this computer's display name. With computer name
    // "Office PC" and local host name "office-pc", the device value "Office PC" is replaced,
    // "office-pc" needs no change, and "other-host" is left alone.
    if (localHostName.empty() || localHostName == *deviceValue) return;
    if (*deviceValue != platform::system::HostNames::computerName()) return;
    // The completion is empty: the outcome of this write is not looked at, and the import does not
    // depend on it.
    access->scheduleRequest(std::make_shared<ADMMGLMutableRequest>(object, ADMMGLValue(localHostName)),
                            platform::RunLoop::main(), platform::kDefaultRunLoopMode, [](auto&, auto&) {});
}

// ---- the secret store ----

std::optional<std::string> QzStoreLegacyPassword(const platform::security::SecretString& password,
                                                 const std::string& destination) {
    // Our password schema, with the upper-case UUID the settings carry, so that
    // SecretStore::findPassword finds the item by that very text.
    static const SecretSchema schema = [] {
        // Zeroes the whole attribute array; the first entry without a name ends the list for
        // libsecret.
        SecretSchema s{};
        // The schema keeps this pointer, so the name must end in a zero and live as long as the
        // static schema does.
        s.name = platform::security::kPasswordSchemaName.data();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"uuid", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    std::string uuid;
    {
        std::ifstream in("/proc/sys/kernel/random/uuid");
        std::getline(in, uuid);
    }
    // A UUID in text form has 32 hex digits and 4 hyphens. If the file could not be read, uuid is
    // empty and is refused here, before anything is stored.
    if (uuid.size() != 36) return std::nullopt;
    uuid = upper(uuid);
    // libsecret takes the password as UTF-8 text. One that is not valid is refused, and the fax
    // import then keeps its record in the file.
    if (!g_utf8_validate(password.c_str(), -1, nullptr)) return std::nullopt;
    const std::string label = "Fax archive: " + destination;
    GError* error = nullptr;
    // Blocks until the secret service has answered. The label is for display, so a destination
    // that is not valid UTF-8 falls back to a plain label instead of failing. The final null ends
    // the attribute list.
    const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT,
                                                       g_utf8_validate(label.c_str(), -1, nullptr) ? label.c_str()
                                                                                                   : "Fax archive",
                                                       password.c_str(), nullptr, &error, "uuid", uuid.c_str(), nullptr);
    if (error) {
        g_error_free(error);  // its message never carries the secret, but nothing is logged here
        return std::nullopt;
    }
    // Covers a refusal that came without an error object.
    if (!stored) return std::nullopt;
    // Reached only once the item is stored, so the caller does not write a UUID into the settings
    // without an item behind it.
    return uuid;
}

}  // namespace agent
