// platform::security::AdministratorRights: fixed repairs run as root through pkexec and orvane-admin.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform::security {

// The verbs orvane-admin knows; nothing else, and never a path, reaches it.
inline constexpr std::string_view kRepairEventStoreVerb = "repair-event-store";
inline constexpr std::string_view kRemoveEventStoreVerb = "remove-event-store";

// Error code (kPlatformErrorDomain) when the administrator refused or could not be asked.
inline constexpr long long kAdministratorRightsRefusedError = 126;

// Contract:
// - run() starts /usr/bin/pkexec by absolute path with <libexec>/orvane-admin and one
//   fixed verb, and blocks (the user may be asked for a password) until it ends.
// - pkexec's 126 (dismissed or not authorised) and 127 (authentication failed) mean
//   refused: the result is false with kAdministratorRightsRefusedError and nothing ran.
//   Any other non-zero status is orvane-admin's own failure.
// - Any thread but one whose run loop must keep serving.
class AdministratorRights {
public:
    enum class Verb { RepairEventStore, RemoveEventStore };
    static constexpr std::string_view kPkexec = "/usr/bin/pkexec";

    AdministratorRights() = delete;

    static std::string_view verbName(Verb verb);
    // pkexec names the program that grants the rights; tests pass a stand-in.
    static bool run(Verb verb, Error* error = nullptr, const std::string& pkexec = std::string(kPkexec));
};

}  // namespace platform::security
