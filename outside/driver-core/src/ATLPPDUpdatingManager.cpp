// ATLPPDUpdatingManager: PPD option choices the device reports, by main keyword.
#include "outside/driver-core/ATLPPDUpdatingManager.h"

#include <cups/ppd.h>

#include <string>

#include "outside/driver-core/ComOrvaneATLPPDFile.h"

ATLPPDUpdatingManager& ATLPPDUpdatingManager::sharedInstance() {
    static ATLPPDUpdatingManager manager;
    return manager;
}

// Asks the device for a value under each PPD option keyword and keeps those that name a choice of
// that option. An unsupported status or an unreadable PPD gives an empty dictionary, not an error.
platform::Dictionary ATLPPDUpdatingManager::PPDUpdatingValuesForDeviceStatus(const ATLCSDeviceStatus& status,
                                                                             std::string_view /*deviceURI*/,
                                                                             std::string_view PPDFile) const {
    platform::Dictionary values;
    if (!status.isStatusSupported()) return values;
    // file must stay in scope through the loop, because ppd and its options belong to it.
    auto file = ComOrvaneATLPPDFile::PPDFileWithPath(PPDFile);
    ppd_file_t* ppd = file ? file->ppd() : nullptr;
    if (!ppd) return values;
    // The position is stored inside ppd, so the loop body must not start another option walk on
    // it.
    for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
        const std::optional<platform::Value> reported = status.statusValueForKey(option->keyword);
        if (!reported || !reported->isString()) continue;
        const std::string choice = reported->stringOr();
        // A value the PPD does not list is dropped, since it could not be selected there.
        if (!ppdFindChoice(option, choice.c_str())) continue;
        values.set(std::string(kTLPPDUpdatingKeyPrefix) + option->keyword, choice);
    }
    return values;
}
