// Postponed set-up options: what the set-up assistant should leave out for a device, kept per
// device URI in a defaults domain.
#pragma once

#include <string_view>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

// The defaults key holding the dictionary device URI -> options.
inline constexpr std::string_view kKVRPostponedSetupOptionsDefaultsKey = "KVRPostponedSetupOptions";

// The consent a launch URL carried, kept apart from the user's own decision: any web page can
// open such a URL, so the assistant may only pre-select it (a boolean).
inline constexpr std::string_view kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey =
    "KVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURL";

// Stores for deviceURI a dictionary of the options' kKVRPostponedSetupOptionsDroppedTasksKey
// (an array of strings) and kKVRPostponedSetupOptionsUsageDataCollectionConsentKey (a
// boolean) and kKVRPostponedSetupOptionsUsageDataCollectionConsentFromLaunchURLKey (a
// boolean), each only when options hold it with that type; other keys are dropped. Options
// with neither store an empty dictionary. Replaces what was stored for that URI. False when
// the URI is empty or the write failed.
bool com_orvane_ch_addPostponedSetupOptions(platform::UserDefaults& defaults, const platform::Dictionary& options,
                                            std::string_view deviceURI);

// The options stored for deviceURI; empty when there are none.
platform::Dictionary com_orvane_ch_postponedSetupOptionsForDevice(platform::UserDefaults& defaults,
                                                                  std::string_view deviceURI);

// Forgets the options of deviceURI. False only when a write failed.
bool com_orvane_ch_removePostponedSetupOptionsForDevice(platform::UserDefaults& defaults, std::string_view deviceURI);
