// The feature settings tree, its changes and their preference writes.
#include <algorithm>
#include <condition_variable>
#include <strings.h>

#include "agent/settings/QzFeatureSettings.h"

namespace agent {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Null means that the feature has no on/off key. Loading and adding legacy settings use this to
// turn away features they don't know.
const std::string* controlKeyOf(const std::string& feature) {
    const auto& map = featureNameToControlKeyMap();
    const auto it = map.find(feature);
    return it == map.end() ? nullptr : &it->second;
}

// A missing dictionary, a missing key and a value that is not a number all count as off, so
// callers may pass null for a feature that is not stored yet.
bool controlOn(const Dictionary* featureSettings, const std::string& feature) {
    const std::string* key = controlKeyOf(feature);
    if (!key || !featureSettings) return false;
    const Value* v = featureSettings->find(*key);
    return v && v->isNumber() && v->toBool();
}

// An emptied set is removed with its key, so a key left by this function stands for at least one
// feature.
void eraseFrom(std::map<std::string, std::set<std::string>>& map, const std::string& key, const std::string& item) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    it->second.erase(item);
    if (it->second.empty()) map.erase(it);
}

// This is the sort order of the URI list kept by updateURI.
bool caseInsensitiveLess(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

}  // namespace

// Nothing is read from the preferences here. That is left to loadSettings.
QzFeatureSettingsStore::QzFeatureSettingsStore(std::shared_ptr<platform::UserDefaults> defaults,
                                               std::shared_ptr<QzFeatureSettingsEffects> effects)
    : defaults_(std::move(defaults)),
      effects_(std::move(effects)),
      writer_(platform::DispatchQueue::create("com.orvane.devicemonitor.settings-writer")) {}

// Waits for the synchronisations already queued, so the last changes are handed over before the
// store goes away.
QzFeatureSettingsStore::~QzFeatureSettingsStore() { waitForWrites(); }

void QzFeatureSettingsStore::loadSettings() {
    std::lock_guard guard(lock_);
    // Both trees are rebuilt from the preferences, so changes not yet written to them are lost.
    settings_.clear();
    unresolved_.reset();
    if (auto stored = defaults_->dictionaryForKey(kWZTSettingsKey)) {
        for (const auto& [serial, deviceValue] : *stored) {
            const Dictionary* device = deviceValue.dictionary();
            if (!device) continue;
            Dictionary entry;
            for (const auto& [feature, featureValue] : *device) {
                const Dictionary* fs = featureValue.dictionary();
                // Besides features with a control key, only the device information is let through.
                // It cannot be switched on or off, but holds the URIs by which a device is found
                // again.
                if (!fs || (!controlKeyOf(feature) && feature != kDeviceInformationFeature)) continue;
                auto read = featureSettingsFromPreferences(feature, *fs);
                if (!read) continue;
                // Must come before the next statement, which moves the dictionary out of read.
                if (controlOn(&*read, feature)) serialNumberToMonitoredFeaturesMap[serial].insert(feature);
                entry.set(feature, Value(std::move(*read)));
            }
            if (!entry.empty()) settings_.set(serial, Value(std::move(entry)));
        }
    }
    if (auto stored = defaults_->dictionaryForKey(kWZTUnresolvedLegacySettingsKey)) {
        // Legacy settings are filed under a device URI identifier because their serial number is
        // not known yet. Device information is not accepted here.
        for (const auto& [identifier, legacyValue] : *stored) {
            const Dictionary* legacy = legacyValue.dictionary();
            if (!legacy) continue;
            Dictionary entry;
            for (const auto& [feature, featureValue] : *legacy) {
                const Dictionary* fs = featureValue.dictionary();
                if (!fs || !controlKeyOf(feature)) continue;
                auto read = featureSettingsFromPreferences(feature, *fs);
                if (!read) continue;
                noteLegacyControl(identifier, feature, controlOn(&*read, feature));
                entry.set(feature, Value(std::move(*read)));
            }
            if (entry.empty()) continue;
            // Created only once an entry has survived, so that a present value means there is
            // something to resolve. hasUnresolvedLegacySettings relies on this.
            if (!unresolved_) unresolved_.emplace();
            unresolved_->set(identifier, Value(std::move(entry)));
        }
    }
}

// Keeps a feature in just one of the two maps for an identifier. The features that are off must be
// remembered too, because resolving the identifier later has to take them away from the device's
// monitored set.
void QzFeatureSettingsStore::noteLegacyControl(const std::string& identifier, const std::string& feature, bool on) {
    auto& into = on ? URIIdentifierToMonitoredFeaturesMap : URIIdentifierToDisabledFeaturesMap;
    auto& outOf = on ? URIIdentifierToDisabledFeaturesMap : URIIdentifierToMonitoredFeaturesMap;
    into[identifier].insert(feature);
    eraseFrom(outOf, identifier, feature);
}

std::optional<Dictionary> QzFeatureSettingsStore::settingsForFeature(const std::string& feature,
                                                                     const std::string& serialNumber) {
    // The caller gets a copy made under the lock, so changing it has no effect on the store. An
    // unknown device or feature gives nullopt.
    std::lock_guard guard(lock_);
    const Value* device = settings_.find(serialNumber);
    if (!device || !device->dictionary()) return std::nullopt;
    const Value* fs = device->dictionary()->find(feature);
    if (!fs || !fs->dictionary()) return std::nullopt;
    return *fs->dictionary();
}

void QzFeatureSettingsStore::setSettings(const Dictionary& given, const std::string& feature,
                                         const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    // An unknown serial number gets a new entry here, unlike in updateURI, which ignores it.
    Value& deviceValue = settings_[serialNumber];
    if (!deviceValue.isDictionary()) deviceValue = Value(Dictionary{});
    Dictionary& device = *deviceValue.mutableDictionary();
    Value* existing = device.find(feature);
    Dictionary* current = existing ? existing->mutableDictionary() : nullptr;
    // Read before the merged settings replace the dictionary that current points into.
    const bool wasOn = controlOn(current, feature);

    // The given keys are laid over the present ones, and a null value deletes its key. {"a": 1,
    // "b": 2} with {"a": null, "c": 3} becomes {"b": 2, "c": 3}.
    Dictionary merged = current ? *current : Dictionary{};
    for (const auto& [key, value] : given) merged.set(key, value);
    for (const auto& [key, value] : given)
        if (value.isNull()) merged.erase(key);
    const bool isOn = controlOn(&merged, feature);
    device.set(feature, Value(std::move(merged)));

    // Only a switch of the control key counts: 1 for turned on, -1 for turned off, 0 when it
    // stayed as it was. The effects are told even for 0, since other keys may have changed.
    const int change = (!wasOn && isOn) ? 1 : (wasOn && !isOn) ? -1 : 0;
    // The task runs later, so it captures copies of its arguments and not references to them.
    postMain([this, change, feature, serialNumber] {
        if (change > 0) serialNumberToMonitoredFeaturesMap[serialNumber].insert(feature);
        if (change < 0) eraseFrom(serialNumberToMonitoredFeaturesMap, serialNumber, feature);
        effects_->noteSettingsDidChange(change, feature, serialNumber);
        if (change < 0 && feature == "scanToComputerSettings") effects_->noteScanningToComputerDisabled(serialNumber);
    });
    writeSettingsLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::disableAllFeaturesForDevice(const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    Value* device = settings_.find(serialNumber);
    if (!device || !device->isDictionary()) return;
    bool changed = false;
    for (auto& [feature, fsValue] : *device->mutableDictionary()) {
        Dictionary* fs = fsValue.mutableDictionary();
        // Passing this test proves that fs and the control key both exist, so the next line may
        // dereference them. Only the control key is set to false, and the feature's other settings
        // are kept for when it is turned on again.
        if (!controlOn(fs, feature)) continue;
        fs->set(*controlKeyOf(feature), Value(false));
        changed = true;
    }
    // With every feature already off, nothing is posted or written.
    if (!changed) return;
    postMain([this, serialNumber] {
        serialNumberToMonitoredFeaturesMap.erase(serialNumber);
        effects_->stopMonitoringDevice(serialNumber);
        effects_->noteScanningToComputerDisabled(serialNumber);
    });
    writeSettingsLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::disableAllFeaturesForDevicesExcludedFromSet(const std::set<std::string>& keep) {
    std::lock_guard guard(lock_);
    bool changed = false;
    // Unresolved settings go whatever keep holds, because keep lists serial numbers and these are
    // filed under URI identifiers.
    if (unresolved_) {
        unresolved_.reset();
        changed = true;
    }
    std::vector<std::string> disabled;
    for (auto& [serial, deviceValue] : settings_) {
        if (keep.count(serial) || !deviceValue.isDictionary()) continue;
        bool any = false;
        for (auto& [feature, fsValue] : *deviceValue.mutableDictionary()) {
            Dictionary* fs = fsValue.mutableDictionary();
            if (!controlOn(fs, feature)) continue;
            fs->set(*controlKeyOf(feature), Value(false));
            any = true;
        }
        // Only devices that had something switched off are collected. The others cause no call to
        // the effects.
        if (any) {
            disabled.push_back(serial);
            changed = true;
        }
    }
    if (!changed) return;
    postMain([this, disabled] {
        // Both maps describe the unresolved settings dropped above, so they are emptied along with
        // them.
        URIIdentifierToMonitoredFeaturesMap.clear();
        URIIdentifierToDisabledFeaturesMap.clear();
        for (const std::string& serial : disabled) {
            serialNumberToMonitoredFeaturesMap.erase(serial);
            effects_->stopMonitoringDevice(serial);
            effects_->noteScanningToComputerDisabled(serial);
        }
    });
    writeSettingsLocked();
    // As unresolved_ is empty by now, this removes the stored legacy key.
    writeUnresolvedLocked();
    synchronizeSoon();
}

bool QzFeatureSettingsStore::copyLegacySettingsLocked(const std::string& identifier, const std::string& serialNumber) {
    // The caller must hold the lock. On true the legacy entry is still in unresolved_, and the
    // caller has to erase it. On false nothing was changed.
    if (!unresolved_) return false;
    const Value* legacyValue = unresolved_->find(identifier);
    if (!legacyValue || !legacyValue->dictionary() || legacyValue->dictionary()->empty()) return false;
    Value& deviceValue = settings_[serialNumber];
    if (!deviceValue.isDictionary()) deviceValue = Value(Dictionary{});
    Dictionary& device = *deviceValue.mutableDictionary();
    for (const auto& [feature, legacyFeature] : *legacyValue->dictionary()) {
        const Dictionary* legacy = legacyFeature.dictionary();
        if (!legacy) continue;
        Value* current = device.find(feature);
        if (current && current->isDictionary()) {
            // Legacy values win key by key, and keys found only on the device stay. A device with
            // {"displaysAlerts": false, "displaysCloudAlerts": true} and legacy {"displaysAlerts":
            // true} ends up with both true.
            for (const auto& [key, value] : *legacy) current->mutableDictionary()->set(key, value);
        } else {
            device.set(feature, Value(*legacy));
        }
    }
    return true;
}

void QzFeatureSettingsStore::resolveLegacySettingsFromDeviceURIsToSerialNumbers(
    const std::map<std::string, std::string>& uris) {
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [serial, uri] : uris) {
        const auto identifier = deviceURIIdentifier(uri);
        // The copy happens inside this condition. A URI without an identifier, or one without
        // legacy settings, is passed over.
        if (!identifier || !copyLegacySettingsLocked(*identifier, serial)) continue;
        pairs.emplace_back(serial, *identifier);
        // Erased at once, so if two devices share an identifier, the first serial number in map
        // order takes the settings and the second finds none.
        unresolved_->erase(*identifier);
    }
    if (pairs.empty()) return;
    postMain([this, pairs] {
        for (const auto& [serial, identifier] : pairs) {
            auto& monitored = serialNumberToMonitoredFeaturesMap;
            // count is asked first because the index operator would create an empty set for a
            // device that is not monitored.
            const bool scannedBefore = monitored.count(serial) && monitored[serial].count("scanToComputerSettings");
            if (auto it = URIIdentifierToDisabledFeaturesMap.find(identifier);
                it != URIIdentifierToDisabledFeaturesMap.end()) {
                // Features that the legacy settings turned off are taken out first, then those
                // turned on are added. The set may stay empty in between, and is checked only
                // after both steps.
                if (auto m = monitored.find(serial); m != monitored.end())
                    for (const auto& f : it->second) m->second.erase(f);
                URIIdentifierToDisabledFeaturesMap.erase(it);
            }
            if (auto it = URIIdentifierToMonitoredFeaturesMap.find(identifier);
                it != URIIdentifierToMonitoredFeaturesMap.end()) {
                monitored[serial].insert(it->second.begin(), it->second.end());
                URIIdentifierToMonitoredFeaturesMap.erase(it);
            }
            bool scannedAfter = false;
            if (auto m = monitored.find(serial); m != monitored.end()) {
                scannedAfter = m->second.count("scanToComputerSettings") > 0;
                // If the device monitored only "scanToComputerSettings" and the legacy settings
                // turned it off, its set is empty here: monitoring stops, and the scanning notice
                // follows below.
                if (m->second.empty()) {
                    monitored.erase(m);
                    effects_->stopMonitoringDevice(serial);
                }
            }
            if (scannedBefore && !scannedAfter) effects_->noteScanningToComputerDisabled(serial);
        }
    });
    // unresolved_ surely has a value, since a pair exists only after a successful copy from it.
    if (unresolved_->empty()) unresolved_.reset();
    writeSettingsLocked();
    writeUnresolvedLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::resolveLegacySettingsFromDeviceURIIdentifier(const std::string& identifier,
                                                                          const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    // Unlike the method for several URIs, this one posts no task, so the monitored maps and the
    // effects are not touched.
    if (!copyLegacySettingsLocked(identifier, serialNumber)) return;
    writeSettingsLocked();
    unresolved_->erase(identifier);
    if (unresolved_->empty()) unresolved_.reset();
    writeUnresolvedLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::updateURI(const std::string& uri, const std::optional<std::string>& modelName,
                                       const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    Value* device = settings_.find(serialNumber);
    // A device without stored settings is ignored, so a URI alone never creates an entry.
    if (!device || !device->isDictionary()) return;
    Value& infoValue = (*device->mutableDictionary())[kDeviceInformationFeature];
    if (!infoValue.isDictionary()) infoValue = Value(Dictionary{});
    Dictionary& info = *infoValue.mutableDictionary();
    if (modelName) info.set("modelName", Value(*modelName));
    Value& urisValue = info["URIs"];
    // The first URI reported for a device during the life of this store replaces the stored list,
    // which may hold old addresses. Later ones are added to it.
    if (!confirmedURIs_.count(serialNumber) || !urisValue.isArray()) {
        urisValue = Value(Array{Value(uri)});
        confirmedURIs_.insert(serialNumber);
    } else {
        Array& list = *urisValue.mutableArray();
        const auto at = std::lower_bound(list.begin(), list.end(), uri, [](const Value& e, const std::string& u) {
            return e.string() && caseInsensitiveLess(*e.string(), u);
        });
        if (at == list.end() || !at->string() || *at->string() != uri) list.insert(at, Value(uri));
    }
    writeSettingsLocked();
    synchronizeSoon();
}

std::optional<std::string> QzFeatureSettingsStore::serialNumberForDeviceWithURI(const std::string& uri) {
    // Worked out before taking the lock, as it uses no shared state. Comparing identifiers lets a
    // URI match although its port or path differs from the stored one.
    const auto wanted = deviceURIIdentifier(uri);
    if (!wanted) return std::nullopt;
    std::lock_guard guard(lock_);
    std::optional<std::string> candidate;
    for (const auto& [serial, deviceValue] : settings_) {
        const Dictionary* device = deviceValue.dictionary();
        const Value* info = device ? device->find(kDeviceInformationFeature) : nullptr;
        const Value* uris = info && info->dictionary() ? info->dictionary()->find("URIs") : nullptr;
        if (!uris || !uris->array()) continue;
        for (const Value& u : *uris->array()) {
            if (!u.string()) continue;
            const auto id = deviceURIIdentifier(*u.string());
            if (!id || strcasecmp(id->c_str(), wanted->c_str()) != 0) continue;
            // A device whose URIs were confirmed in this run is returned at once. An unconfirmed
            // match is only a candidate, and two different candidates give nullopt, because an old
            // address may since have passed to another device.
            if (confirmedURIs_.count(serial)) return serial;
            if (candidate && *candidate != serial) return std::nullopt;
            candidate = serial;
        }
    }
    return candidate;
}

void QzFeatureSettingsStore::disableScanningToComputerUnlessConfiguredForNetworkConnections(
    const std::string& serialNumber) {
    std::lock_guard guard(lock_);
    Value* device = settings_.find(serialNumber);
    Value* fs = device && device->isDictionary() ? device->mutableDictionary()->find("scanToComputerSettings") : nullptr;
    if (fs && fs->isDictionary()) {
        const Value* net = fs->dictionary()->find("configuredForNetworkConnections");
        // A missing or non-numeric key counts as not configured for the network.
        if (net && net->isNumber() && net->toBool()) return;
        // The control key is erased, not set to false. controlOn reads both as off, but a reader
        // of the stored settings can tell them apart.
        fs->mutableDictionary()->erase("scansToComputer");
    }
    // Reached even when the device has no scan settings stored, so the effects are told in that
    // case too.
    postMain([this, serialNumber] {
        eraseFrom(serialNumberToMonitoredFeaturesMap, serialNumber, "scanToComputerSettings");
        effects_->preserveScanHostDestinations(serialNumber);
        effects_->noteSettingsDidChange(-1, "scanToComputerSettings", serialNumber);
    });
    writeSettingsLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::addUnresolvedLegacySettings(const std::string& identifier, const std::string& feature,
                                                         const Dictionary& settings) {
    std::lock_guard guard(lock_);
    // Features without a control key are ignored. For the others, the given settings replace
    // earlier ones for the same identifier and feature. Only memory changes here, so writeAll must
    // follow to store them.
    if (!controlKeyOf(feature)) return;
    if (!unresolved_) unresolved_.emplace();
    Value& entry = (*unresolved_)[identifier];
    if (!entry.isDictionary()) entry = Value(Dictionary{});
    entry.mutableDictionary()->set(feature, Value(settings));
    noteLegacyControl(identifier, feature, controlOn(&settings, feature));
}

void QzFeatureSettingsStore::writeAll() {
    // Stores what addUnresolvedLegacySettings and changeSettingsLocked have changed, since neither
    // writes by itself.
    std::lock_guard guard(lock_);
    writeSettingsLocked();
    writeUnresolvedLocked();
    synchronizeSoon();
}

void QzFeatureSettingsStore::changeSettingsLocked(
    const std::function<void(Dictionary& settings, std::optional<Dictionary>& unresolved)>& change) {
    // The method takes the lock itself and holds it while the callback runs. The references are
    // good only during that call, and neither the preferences nor the monitored maps are updated
    // afterwards.
    std::lock_guard guard(lock_);
    change(settings_, unresolved_);
}

bool QzFeatureSettingsStore::hasUnresolvedLegacySettings() {
    std::lock_guard guard(lock_);
    return unresolved_.has_value();
}

Dictionary QzFeatureSettingsStore::settingsSnapshot() {
    // Returned by value, so the caller can read it without holding the lock.
    std::lock_guard guard(lock_);
    return settings_;
}

std::optional<Dictionary> QzFeatureSettingsStore::unresolvedLegacySettingsSnapshot() {
    std::lock_guard guard(lock_);
    return unresolved_;
}

// Tasks outliving the store (it is dropped on the main thread) do nothing.
void QzFeatureSettingsStore::postMain(std::function<void()> task) {
    effects_->post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        // The pointer from lock() is already released when the task starts. It only tests that the
        // store exists and does not keep it alive, which is why the store must be dropped on the
        // thread that runs the tasks.
        if (alive.lock()) task();
    });
}

// The whole tree is set each time, and the caller must hold the lock so that it is not changed
// during the copy.
void QzFeatureSettingsStore::writeSettingsLocked() { defaults_->setObject(kWZTSettingsKey, Value(settings_)); }

void QzFeatureSettingsStore::writeUnresolvedLocked() {
    // Having no legacy settings is stored as a missing key, which loadSettings reads back as no
    // value.
    if (unresolved_)
        defaults_->setObject(kWZTUnresolvedLegacySettingsKey, Value(*unresolved_));
    else
        defaults_->removeObject(kWZTUnresolvedLegacySettingsKey);
}

// One serial writer: a later synchronisation never lands before an earlier one.
void QzFeatureSettingsStore::synchronizeSoon() {
    // The job holds its own share of the defaults and never uses the store.
    writer_->async([defaults = defaults_] { defaults->synchronize(); });
}

void QzFeatureSettingsStore::waitForWrites() {
    // The queue runs jobs in order, so this empty one finishes only after every synchronisation
    // queued before it.
    writer_->sync([] {});
}

}  // namespace agent
