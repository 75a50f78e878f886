// ATLPPDUpdatingManager: what a device's status says about its queue's PPD options, kept with
// the device's information so the queue's PPD can be brought up to date after the job.
//
// Contract:
// - An option of the PPD (main keyword K) is learnt from the device when its status answers
//   a string under the status key K that is one of K's choices; the values then hold
//   kTLPPDUpdatingKeyPrefix + K with that choice. A value the PPD does not offer, a status
//   without values and an unreadable PPD give nothing: no choice is ever invented.
// - No state: any thread, as the device status allows (ATLCSDeviceStatus).
#pragma once

#include <string_view>

#include "outside/driver-core/ATLCSDeviceStatus.h"
#include "platform/foundation/Value.h"

// Prefix of the keys the values carry (kTLPPDUpdatingKeyPrefix + PPD main keyword).
inline constexpr std::string_view kTLPPDUpdatingKeyPrefix = "PPDUpdating.";

class ATLPPDUpdatingManager {
public:
    static ATLPPDUpdatingManager& sharedInstance();
    ATLPPDUpdatingManager(const ATLPPDUpdatingManager&) = delete;
    ATLPPDUpdatingManager& operator=(const ATLPPDUpdatingManager&) = delete;

    // The values learnt from status for the queue whose device is deviceURI and whose PPD is
    // PPDFile (a path); every value is a string.
    platform::Dictionary PPDUpdatingValuesForDeviceStatus(const ATLCSDeviceStatus& status, std::string_view deviceURI,
                                                          std::string_view PPDFile) const;

private:
    ATLPPDUpdatingManager() = default;
};
