// Discovery constants: local notifications, session-parameter keys, protocol names, error
// texts and the private run-loop mode and start-request keys.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string_view>

// Local notifications, posted by ADMDiscoveringFactory with the facade as object.
inline constexpr std::string_view kDMDiscoveryWillStartNotification = "DMDiscoveryWillStartNotification";
inline constexpr std::string_view kDMDiscoveryDidStopNotification = "DMDiscoveryDidStopNotification";
inline constexpr std::string_view kDMDiscoveryDidFindServiceNotification = "DMDiscoveryDidFindServiceNotification";
inline constexpr std::string_view kDMDiscoveryDidRemoveServiceNotification =
    "DMDiscoveryDidRemoveServiceNotification";
// User info: the error dictionary.
inline constexpr std::string_view kDMDiscoveryDidNotDiscoverNotification = "DMDiscoveryDidNotDiscoverNotification";
inline constexpr std::string_view kDMDiscoveryFilterDidChangeNotification = "DMDiscoveryFilterDidChangeNotification";
// User-info key of the found and removed notifications: the record's archive
// (dataRepresentation), read back with ADMServiceInfo::serviceInfoWithData.
inline constexpr std::string_view kDMServiceInfoKey = "DMServiceInfoKey";

// Session parameters.
// Bool: the discovery delivers on the main thread's run loop.
inline constexpr std::string_view kDMDiscoveryScheduledOnMainThreadKey = "DMDiscoveryScheduledOnMainThreadKey";
// Bool true: the session runs inside a synchronous discovery.
inline constexpr std::string_view kDMSyncDiscoveryKey = "DMSyncDiscoveryKey";

// Protocol names (see ADMBaseDiscovery::channelNameForProtocol).
inline constexpr std::string_view kDMDiscoveryEWSProtocolName = "EWS";
inline constexpr std::string_view kDMDiscoveryHDTProtocolName = "HDT";
inline constexpr std::string_view kDMDiscoveryMGLProtocolName = "MGL";
inline constexpr std::string_view kDMDiscoveryPrintProtocolName = "PRINT";
inline constexpr std::string_view kDMDiscoveryVstatusProtocolName = "VSTATUS";
// Channel name of the embedded web server; the others map to kDMPrintChannelName.
inline constexpr std::string_view kDMEmbeddedWebServerChannelName = "Embedded Web Server";

// Error texts of discovery ("DMErrorDescription").
inline constexpr std::string_view kDMDiscoveryRunningAlreadyDescription = "Discovery running already";
inline constexpr std::string_view kDMDiscoveryNotScheduledDescription =
    "Discovery is not scheduled in any run loop or mode";
// Error texts of a session's start ("DMErrorDescription", with "DMErrorCode").
inline constexpr std::string_view kDMInvalidDiscoveryImplementorDescription = "Invalid discovery implementor (nil).";
inline constexpr std::string_view kDMFailedToStartDiscoveryDescription = "Failed to start service discovery.";

// The interface discovery plug-ins implement, looked up by connection type.
inline constexpr std::string_view kDMServiceDiscoveryInterface = "IDMServiceDiscovery";

// The run-loop mode of a synchronous discovery.
inline constexpr std::string_view kDMDiscoveryMode = "DMDiscoveryMode";
// Keys of the start thread's request.
inline constexpr std::string_view kDMDiscoveryConnectionTypesKey = "connectionTypes";            // array of types
inline constexpr std::string_view kDMDiscoveryConnectionParametersKey = "connectionParameters";  // type -> keys

// Status codes of ADMDiscoveryProvider.
inline constexpr int kDMDiscoveryStatusSuccess = 0;           // done
inline constexpr int kDMDiscoveryStatusNotBrowsing = 1;       // the base browses nothing; init without a name
inline constexpr int kDMDiscoveryStatusMissingArgument = 4;   // a required parameter argument is missing
inline constexpr int kDMDiscoveryStatusUnknownParameter = 6;  // the base knows no parameter

DM_EXPORT_END
