// Administrator rights through pkexec: a fixed program, a fixed verb, and pkexec's refusals.
#include "platform/security/AdministratorRights.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

namespace platform::security {

std::string_view AdministratorRights::verbName(Verb verb) {
    return verb == Verb::RepairEventStore ? kRepairEventStoreVerb : kRemoveEventStoreVerb;
}

bool AdministratorRights::run(Verb verb, Error* error, const std::string& pkexec) {
    if (pkexec.empty() || pkexec[0] != '/') {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 22, "pkexec must be an absolute path"));
        return false;
    }
    const std::string tool = paths::libexec() + "/orvane-admin";
    auto pid = process::spawn(pkexec, {pkexec, tool, std::string(verbName(verb))}, {}, error);
    if (!pid) return false;
    const auto status = process::wait(*pid, error);
    if (!status) return false;
    if (*status == 126 || *status == 127) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kAdministratorRightsRefusedError,
                                               "administrator rights were refused"));
        return false;
    }
    if (*status != 0) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), *status,
                                               "orvane-admin " + std::string(verbName(verb)) + " failed with status " +
                                                   std::to_string(*status)));
        return false;
    }
    return true;
}

}  // namespace platform::security
