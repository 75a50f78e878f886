// Constants of Core's data channels: channel names, transport statuses, channel error
// codes, notification names and the time-out rule.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/services/DMServiceConstants.h"  // kDMErrorCode, kDMDataChannelState, kDMPrintChannelName...

// ---- Channel names ----
// kDMPrintChannelName ("Print") comes with the service constants.
inline constexpr std::string_view kDMConfigUploadChannelName = "QZ-CONFIGURATION-UPLOAD";
inline constexpr std::string_view kDMConfigDownloadChannelName = "QZ-CONFIGURATION-DOWNLOAD";
inline constexpr std::string_view kDMScanChannelName = "Scan";
inline constexpr std::string_view kDMEchoChannelName = "Echo";
inline constexpr std::string_view kDMEWSChannelName = "Embedded Web Server";
inline constexpr std::string_view kDMIPPChannelName = "IPP";
// Not discovered by default.
inline constexpr std::string_view kDMMGLChannelName = "MGL";
inline constexpr std::string_view kDMSSLChannelName = "SSL";
inline constexpr std::string_view kDMXDMChannelName = "XDM";
inline constexpr std::string_view kDMESCLChannelName = "eSCL Scan";

// Error domain for callers that turn a channel error record into an error object.
inline constexpr std::string_view kDMDataChannelDomain = "com.qz.kpw.DataChannel.ErrorDomain";

// ---- Open and close notices (local, default notification centre) ----
inline constexpr std::string_view kDMConnectionDidOpenNotification = "DMConnectionDidOpenNotification";
inline constexpr std::string_view kDMConnectionDidCloseNotification = "kDMConnectionDidCloseNotification";
inline constexpr std::string_view kDMChannelTypeKey = "DMChannelTypeKey";  // user info: the provider's channelType
inline constexpr std::string_view kDMChannelTypeUSB = "DMChannelTypeUSB";

// ---- Transport statuses (signed 16-bit) ----
using DMTransportStatus = std::int16_t;
inline constexpr DMTransportStatus kDMStatusSuccess = 0;
inline constexpr DMTransportStatus kDMStatusInvalidArgument = -12;   // reported by a plug-in
inline constexpr DMTransportStatus kDMStatusTimedOut = -14;
inline constexpr DMTransportStatus kDMStatusNotProvided = -21;       // base hook, memory, I/O thread start
inline constexpr DMTransportStatus kDMStatusNotConnected = -25;      // closed or not open
inline constexpr DMTransportStatus kDMStatusInProgress = -52;        // same direction already busy
inline constexpr DMTransportStatus kDMStatusOpeningBlocked = -53;    // the channels tracker blocks the type
inline constexpr DMTransportStatus kDMStatusPlugInKeepsOpen = -200;  // plug-in's own; connection stays open

// ---- Channel error codes ("DMErrorCode" of channel records) ----
enum DMDataChannelErrorCode : int {
    kDMDataChannelNoError = 0,          // never put into a record
    kDMDataChannelTimedOut = 1,
    kDMDataChannelInvalidArgument = 2,  // missing buffer, zero length, negative or NaN time-out
    kDMDataChannelNotOpen = 3,          // not open, or connection closed or lost
    kDMDataChannelInProgress = 4,       // an operation of the same direction runs
    kDMDataChannelOpeningBlocked = 5,
    kDMDataChannelFailure = 6,          // anything else, exhausted memory included
    kDMDataChannelPlugInStatus = 7,     // the plug-in's status -200
};

// "State" of a channel record: the direction that failed.
enum DMDataChannelState : int {
    kDMDataChannelStateRead = 1,
    kDMDataChannelStateWrite = 2,
};

// Time-out rule of every channel operation: seconds to signed 32-bit microseconds.
// Below 0 (and NaN) is refused (nullopt); below 1800 s truncates toward zero; 1800 s and
// more is -1, no time-out.
inline constexpr double kDMUnlimitedTimeoutSeconds = 1800.0;
inline std::optional<std::int32_t> DMTimeoutFromSeconds(double seconds) {
    if (!(seconds >= 0.0)) return std::nullopt;
    if (seconds >= kDMUnlimitedTimeoutSeconds) return -1;
    return static_cast<std::int32_t>(seconds * 1000000.0);
}

DM_EXPORT_END
