// Model settings of the agent: which events a model has and how they are handled, read from
// the enciphered resource "ModelSettings.eplist" and the plain table "Event Details.plist".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Keys of a model's settings; the three with dots are single keys, not key paths.
inline constexpr std::string_view kQzModelEventDetailsKey = "eventDetails";
inline constexpr std::string_view kQzModelSupplyColorDetailsKey = "supplyColorDetails.color";
inline constexpr std::string_view kQzModelUnloadAppIdentifierKey = "unloadOptions.unloadAppInfo.applicationIdentifier";
inline constexpr std::string_view kQzModelUnloadAppPathKey = "unloadOptions.unloadAppInfo.appPath";
inline constexpr std::string_view kQzModelHelpPathKey = "helpPath";
inline constexpr std::string_view kQzModelIsTPSBasedKey = "isTPSBasedProduct";
inline constexpr std::string_view kQzModelCanStorePhotoLinkKey = "canStorePhotoLink";

// Keys of an event-info record (SxCFEventDetails).
inline constexpr std::string_view kQzEventInfoEventIDKey = "eventID";
inline constexpr std::string_view kQzEventInfoInterfaceNameKey = "interfaceName";
inline constexpr std::string_view kQzEventInfoFeatureKey = "feature";
inline constexpr std::string_view kQzEventInfoPropertyKey = "property";
inline constexpr std::string_view kQzEventInfoIdentifiersKey = "identifiers";
inline constexpr std::string_view kQzEventInfoMasksKey = "masks";
inline constexpr std::string_view kQzEventInfoPluginPathKey = "pluginPath";
inline constexpr std::string_view kQzEventInfoEventTypesKey = "eventTypes";
inline constexpr std::string_view kQzEventInfoAlertPriorityKey = "alertPriority";
inline constexpr std::string_view kQzEventInfoShouldAcknowledgeKey = "shouldAcknowledge";
inline constexpr std::string_view kQzEventInfoRequiredAlertTypeKey = "requiredAlertType";

// Contract:
// - The settings are loaded once per process (safe when threads arrive together) from
//   <data>/agent/Resources/ModelSettings.eplist and kept read-only; anything wrong with the
//   file leaves them empty. Values of the wrong type read as absent.
// - "Event Details.plist" beside it is read again when its modification time or size changes.
// - Every lookup takes the model name a device answers; none, or a model the settings lack,
//   gives none (or NO).
void loadModelSettings();
// The settings folder; set before the first load (tests, tools).
void setModelSettingsResourceFolder(std::string folder);
std::string modelSettingsResourceFolder();

std::optional<platform::Array> modelEventDetails(const std::optional<std::string>& modelName);
std::optional<platform::Dictionary> modelEventInfoForEventID(const std::optional<std::string>& modelName,
                                                             std::string_view eventID);
// slot: "0" event-store handler, "1" alert handler, "2" action handler.
std::optional<std::string> modelHandlerNameForEvent(const std::optional<std::string>& modelName,
                                                    std::string_view eventID, std::string_view slot);
std::optional<platform::Dictionary> defaultEventInfoForEventID(std::string_view entryName);
// 1 status event, 2 front-panel event, 0 anything else.
std::int64_t eventTypeForEventInfo(const platform::Dictionary& eventInfo);
std::optional<platform::Array> modelSupplyColorDetails(const std::optional<std::string>& modelName);
std::optional<std::string> modelUnloadApplicationIdentifier(const std::optional<std::string>& modelName);
std::optional<std::string> modelUnloadApplicationPath(const std::optional<std::string>& modelName);
std::optional<platform::Dictionary> modelHelpPaths(const std::optional<std::string>& modelName);
bool modelIsTPSBased(const std::optional<std::string>& modelName);
bool modelCanStorePhotoLink(const std::optional<std::string>& modelName);
std::set<std::string> modelsWithHostScanEvents();
std::set<std::string> modelsWithImageUnloadEvents();
std::set<std::string> modelsWithHelpEvents();
// The host's first IPv4 address that is not the loopback address.
std::optional<std::string> primaryIPv4Address();
// The settings as loaded (empty when the resource failed); for tests and tools.
const platform::Dictionary& loadedModelSettings();

// NSString(Parse) and NSDictionary(Parse): angle brackets of front-panel event properties.
std::string parsedString(std::string_view text);
platform::Dictionary parsedDictionary(const platform::Dictionary& dictionary);
