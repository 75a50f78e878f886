// Postponed set-up options per device URI.
#include "common-lib/WZTPostponedSetupOptions.h"

#include "common-lib/WZTConstants.h"

namespace {

// Keeps one dictionary in the user defaults that maps a device URI to its postponed options.
// Adding and removing read the whole dictionary, change one entry and write it back, while a
// lookup only reads. Options pass through sanitized both on the way in and on the way out. An
// absent dictionary counts as an empty one.
platform::Dictionary storedOptions(platform::UserDefaults& defaults) {
    auto all = defaults.dictionaryForKey(kKVRPostponedSetupOptionsDefaultsKey);
    return all ? std::move(*all) : platform::Dictionary();
}

bool isArrayOfStrings(const platform::Value& value) {
    const platform::Array* array = value.array();
    if (!array) return false;
    // An empty array passes, so an empty list of dropped tasks is kept as a real value.
    for (const platform::Value& v : *array)
        if (!v.isString()) return false;
    return true;
}

// Only the designed keys (and the launch URL's suggestion), each with its type.
platform::Dictionary sanitized(const platform::Dictionary& options) {
    // Starting from an empty dictionary drops unknown keys. A known key with a wrong type is left
    // out on its own and doesn't spoil the others.
    platform::Dictionary out;
    if (const platform::Value* tasks = options.find(kKVRPostponedSetupOptionsDroppedTasksKey);
        tasks && isArrayOfStrings(*tasks))
        out.set(std::string(kKVRPostponedSetupOptionsDroppedTasksKey), *tasks);
    // A consent of false is copied like true, so a refusal stays distinct from a missing answer.
    if (const platform::Value* consent = options.find(kKVRPostponedSetupOptionsUsageDataCollectionConsentKey);
        consent && consent->isBool())
        out.set(std::string(kKVRPostponedSetupOptionsUsageDataCollectionConsentKey), *consent);
    if (const platform::Value* suggested =
            options.find(kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey);
        suggested && suggested->isBool())
        out.set(std::string(kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey), *suggested);
    return out;
}

}  // namespace

bool com_orvane_ch_addPostponedSetupOptions(platform::UserDefaults& defaults, const platform::Dictionary& options,
                                            std::string_view deviceURI) {
    if (deviceURI.empty()) return false;
    platform::Dictionary all = storedOptions(defaults);
    // Replaces what was stored for this URI and doesn't merge: a key missing from the new options
    // is gone afterwards.
    all.set(std::string(deviceURI), sanitized(options));
    return defaults.setObject(kKVRPostponedSetupOptionsDefaultsKey, std::move(all));
}

platform::Dictionary com_orvane_ch_postponedSetupOptionsForDevice(platform::UserDefaults& defaults,
                                                                  std::string_view deviceURI) {
    if (deviceURI.empty()) return {};
    const platform::Dictionary all = storedOptions(defaults);
    const platform::Value* options = all.find(deviceURI);
    // An unknown device and an entry that isn't a dictionary both give empty options.
    if (!options || !options->dictionary()) return {};
    // What another program stored is checked like what a caller gives.
    return sanitized(*options->dictionary());
}

bool com_orvane_ch_removePostponedSetupOptionsForDevice(platform::UserDefaults& defaults, std::string_view deviceURI) {
    if (deviceURI.empty()) return true;
    platform::Dictionary all = storedOptions(defaults);
    // With nothing stored for the device the goal is already met, so this reports success without
    // writing.
    if (!all.erase(deviceURI)) return true;
    // Removing the last device takes the key away too, so no empty dictionary is left in the
    // defaults.
    if (all.empty()) return defaults.removeObject(kKVRPostponedSetupOptionsDefaultsKey);
    return defaults.setObject(kKVRPostponedSetupOptionsDefaultsKey, std::move(all));
}
