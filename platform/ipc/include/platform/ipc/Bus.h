// platform::ipc bus basics: which bus, the IPC error domain and its codes.
#pragma once

#include <string_view>

namespace platform {

// The two message buses a program talks to.
enum class BusType {
    Session,  // the login session's bus ($DBUS_SESSION_BUS_ADDRESS)
    System,   // the machine's bus, shared by every session ($DBUS_SYSTEM_BUS_ADDRESS)
};

// Failures of bus calls and services are Errors of this domain.
inline constexpr std::string_view kIPCErrorDomain = "com.orvane.ipc";

inline constexpr long long kIPCServiceUnknownError = 1;  // no owner and nothing to activate
inline constexpr long long kIPCNameHasNoOwnerError = 2;  // the name has no owner now
inline constexpr long long kIPCNoReplyError = 3;         // no answer within the time-out
inline constexpr long long kIPCDisconnectedError = 4;    // the bus or the peer went away
inline constexpr long long kIPCAccessDeniedError = 5;    // the bus policy refused the message
inline constexpr long long kIPCNameTakenError = 6;       // another connection owns the name
inline constexpr long long kIPCInvalidArgumentsError = 7;  // arguments or payload malformed or too large
inline constexpr long long kIPCFailedError = 8;          // the peer's handler failed; see the description

// The D-Bus error name a service answers when its handler failed, and when it
// is quitting (the caller may retry: the next owner or an activation takes it).
inline constexpr std::string_view kIPCFailedErrorName = "com.orvane.ipc.Error.Failed";
inline constexpr std::string_view kIPCQuittingErrorName = "com.orvane.ipc.Error.Quitting";

}  // namespace platform
