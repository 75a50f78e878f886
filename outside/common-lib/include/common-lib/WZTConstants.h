// WZTConstants: the names, keys and fixed values the common library and its callers share.
#pragma once

#include <string_view>

// Names other components define first; the same objects serve here.
#include "event-store/QzEventStoreConstants.h"          // kWZTDeviceModelNameKey, kWZTDeviceSerialNumberKey
#include "monitoring-common/QzDeviceMonitorConstants.h"  // kWZTAlertPriority, kWZTIsDeviceColor, kWZTUserInfoDeviceModelNameKey

// Edge insets of the layout helpers, in points, stored left, right, top, bottom (the order
// callers list them in).
struct WZTEdgeInsets {
    // The order matters wherever the struct is filled by position. {10, 30, 5, 15} means left 10,
    // right 30, top 5, bottom 15; Qt's setContentsMargins() takes left, top, right, bottom, so the
    // same insets are passed there as 10, 5, 30, 15.
    double left;    // from the left edge
    double right;   // from the right edge
    double top;     // from the upper edge
    double bottom;  // from the lower edge
};
inline constexpr WZTEdgeInsets kWZTZeroInsets{0, 0, 0, 0};
// 20 points on each side: a view of 300 by 200 keeps 260 by 160 for its content. With four equal
// values a mix-up of the field order does not show here, only with uneven insets.
inline constexpr WZTEdgeInsets kWZTDefaultContentInsets{20, 20, 20, 20};

// Model description keys (WZTConfig).
inline constexpr std::string_view kDeviceConfigPluginsKey = "DeviceConfigPlugins";       // array of plug-in descriptions
// Read from each entry of the kDeviceConfigPluginsKey array, not from the top level of the model
// description.
inline constexpr std::string_view kDeviceConfigPluginNameKey = "DeviceConfigPluginName"; // the plug-in's bundle name
// The value is the bare "LandingPage" and does not repeat the constant's name, so a description
// must use that short text.
inline constexpr std::string_view kLandingPagePluginNameKey = "LandingPage";             // appended to every task list

// Connection types of a printer connection.
inline constexpr int kWZTConnectionTypeUSB = 1;
// Device records report these numbers too: a printer found over the network has connectionType()
// 2. WZTConfig::configInfoForPrinterModel takes the same numbers, so renumbering here must be
// matched there.
inline constexpr int kWZTConnectionTypeNetwork = 2;
inline constexpr int kWZTConnectionTypeBluetooth = 3;
// Outside the range 1 to 3 that WZTConfig::configInfoForPrinterModel describes, so no plug-in
// configuration belongs to it.
inline constexpr int kWZTConnectionTypeAppleTalk = 4;  // never made on this system

// Notification names (local notification centre unless said otherwise).
inline constexpr std::string_view WZTDeviceIsUnreachableNotification = "WZTDeviceIsUnreachableNotification";
// The value leaves out the leading k of the constant's name, as most values in this header do.
// Observers are matched by the value, so code that spells a name out instead of using the constant
// must leave the k out too.
inline constexpr std::string_view kWZTAssistantControllerDidCloseNotification = "WZTAssistantControllerDidCloseNotification";
// Allowing and not allowing are two separate names, so an observer that follows the state has to
// register for both this one and the next.
inline constexpr std::string_view kWZTControllerDoAllowChangesNotification = "WZTControllerDoAllowChangesNotification";
inline constexpr std::string_view kWZTControllerDoNotAllowChangesNotification = "WZTControllerDoNotAllowChangesNotification";
// Finish and start are separate names as well; code that counts running critical tasks needs both.
inline constexpr std::string_view kWZTCriticalTaskDidFinishNotification = "WZTCriticalTaskDidFinishNotification";
inline constexpr std::string_view kWZTCriticalTaskWillStartNotification = "WZTCriticalTaskWillStartNotification";
inline constexpr std::string_view kWZTDeviceDataSourceDeviceListDidChangeNotification = "WZTDeviceDataSourceDeviceListDidChangeNotification";
inline constexpr std::string_view kWZTDeviceDataSourceDidAddDeviceNotification = "WZTDeviceDataSourceDidAddDeviceNotification";
inline constexpr std::string_view kWZTDeviceDataSourceDidAddScannersNotification = "WZTDeviceDataSourceDidAddScannersNotification";
inline constexpr std::string_view kWZTDeviceDidReconnectNotification = "WZTDeviceDidReconnectNotification";
inline constexpr std::string_view kWZTDeviceEventDidResolveNotification = "WZTDeviceEventDidResolveNotification";
inline constexpr std::string_view kWZTDeviceStatusDidChangeNotification = "WZTDeviceStatusDidChangeNotification";
inline constexpr std::string_view kWZTExitToTaskSelectionNotification = "WZTExitToTaskSelectionNotification";
inline constexpr std::string_view kWZTNeedToRemoveSelectedDeviceNotification = "WZTNeedToRemoveSelectedDeviceNotification";
inline constexpr std::string_view kWZTQueueIsCreatedForDeviceNotification = "WZTQueueIsCreatedForDeviceNotification";
// This name and the next also travel through the distributed notification centre, where the
// agent's notices are observed. Their text is therefore shared between processes, and a change has
// to reach both sides together.
inline constexpr std::string_view kWZTSetupAssistantDidLaunchNotification = "WZTSetupAssistantDidLaunchNotification";
inline constexpr std::string_view kWZTSetupAssistantDidTerminateNotification = "WZTSetupAssistantDidTerminateNotification";
// Here the value does keep the leading k. A literal written after the pattern of the names around
// it would never match.
inline constexpr std::string_view kWZTSmartGroupWindowDidFinishNotification = "kWZTSmartGroupWindowDidFinishNotification";
inline constexpr std::string_view kWZTTaskControllerWantsChangeViewSizeNotification = "WZTTaskControllerWantsChangeViewSizeNotification";
inline constexpr std::string_view kWZTTaskControllerWantsShowLockedFeatureView = "WZTTaskControllerWantsShowLockedFeatureView";
inline constexpr std::string_view kWZTUriChangedNotification = "WZTUriChangedNotification";
// Posted from the event loop, not from within performHorizontalFlip(). An animator destroyed
// before the loop runs posts nothing, so no one may rely on this notice to release what a flip
// holds.
inline constexpr std::string_view kWZTWindowEffectsAnimatorDidPerformFlip = "WZTWindowEffectsAnimatorDidPerformFlip";

// Launch options and modes.
inline constexpr std::string_view kWZTLaunchOptionActionArgumentsKey = "WZTLaunchOptionActionArgumentsKey";
// The value is the short "Action", without the prefix the neighbouring keys carry; options built
// by hand must use exactly that.
inline constexpr std::string_view kWZTLaunchOptionActionKey = "Action";
inline constexpr std::string_view kWZTLaunchOptionDiscoverableDeviceModelNamesKey = "WZTLaunchOptionDiscoverableDeviceModelNamesKey";
// Not the same key as kWZTReconnectionTimeoutParameterKey: the texts differ, so a timeout stored
// under one is not found under the other.
inline constexpr std::string_view kWZTLaunchOptionReconnectionTimeoutKey = "WZTLaunchOptionReconnectionTimeoutKey";
// Short and in mixed case, "serialNumber". Device records keep their serial number under
// kWZTDeviceInfoSerialNumberKey, so copying from a record to launch options means changing the
// key.
inline constexpr std::string_view kWZTLaunchOptionSerialNumberKey = "serialNumber";
inline constexpr std::string_view kWZTLaunchOptionShowAllTasksAction = "WZTLaunchOptionShowAllTasksAction";
// Holds an array of task controller class names, an array even for a single task, such as one with
// only "WZTTestStepA".
inline constexpr std::string_view kWZTLaunchOptionTaskControllersKey = "WZTLaunchOptionTaskControllersKey";
inline constexpr std::string_view kWZTModeDevicesKey = "WZTModeDevicesKey";
inline constexpr std::string_view kWZTModeTaskNameKey = "WZTModeTaskNameKey";

// Device record keys.
inline constexpr std::string_view kWZTDeviceInfoAvailableKey = "WZTDeviceInfoAvailableKey";
inline constexpr std::string_view kWZTDeviceInfoDeviceIDMDLKey = "WZTDeviceInfoDeviceIDMDLKey";
inline constexpr std::string_view kWZTDeviceInfoIPAddressKey = "WZTDeviceInfoIPAddressKey";
inline constexpr std::string_view kWZTDeviceInfoIconKey = "WZTDeviceInfoIconKey";
inline constexpr std::string_view kWZTDeviceInfoIsQueueRemovedKey = "WZTDeviceInfoIsQueueRemovedKey";
inline constexpr std::string_view kWZTDeviceInfoNameKey = "WZTDeviceInfoNameKey";
inline constexpr std::string_view kWZTDeviceInfoQueueIDKey = "WZTDeviceInfoQueueIDKey";
inline constexpr std::string_view kWZTDeviceInfoSerialNumberKey = "WZTDeviceInfoSerialNumberKey";
inline constexpr std::string_view kWZTDeviceInfoURIKey = "WZTDeviceInfoURIKey";

// URI schemes.
inline constexpr std::string_view kWZTDNSSDScheme = "dnssd";
// Compare the whole scheme, not its beginning: "ipps" also starts with "ipp".
inline constexpr std::string_view kWZTIPPScheme = "ipp";
inline constexpr std::string_view kWZTLPDScheme = "lpd";
inline constexpr std::string_view kWZTMDNSScheme = "mdns";
inline constexpr std::string_view kWZTSocketScheme = "socket";
inline constexpr std::string_view kWZTUSBScheme = "usb";

// Supply types and colour names.
inline constexpr std::string_view kWZTDrumSupplyType = "WZTDrumSupplyType";
inline constexpr std::string_view kWZTFuserKitSupplyType = "WZTFuserKitSupplyType";
inline constexpr std::string_view kWZTInkSupplyType = "WZTInkSupplyType";
// The spelling is the same in the name and the value, and the value is matched as text, so both
// must be used exactly as they stand.
inline constexpr std::string_view kWZTPrintheadSypplyType = "WZTPrintheadSypplyType";
inline constexpr std::string_view kWZTStapleCartridgeSupplyType = "WZTStapleCartridgeSupplyType";
// Compare colour names whole. This value is also the beginning of the black and yellow one below,
// so a prefix test would take a two-colour supply for a black one.
inline constexpr std::string_view kWZTSupplyColorNameBlack = "WZTSupplyColorNameBlack";
// A supply with two colours has a single name of its own, not a list of two names; code that
// handles colours one by one must map it to both.
inline constexpr std::string_view kWZTSupplyColorNameBlackYellow = "WZTSupplyColorNameBlackYellow";
inline constexpr std::string_view kWZTSupplyColorNameCMY = "WZTSupplyColorNameCMY";
inline constexpr std::string_view kWZTSupplyColorNameCyan = "WZTSupplyColorNameCyan";
inline constexpr std::string_view kWZTSupplyColorNameCyanMagenta = "WZTSupplyColorNameCyanMagenta";
// A fuser kit has a colour name besides its supply type kWZTFuserKitSupplyType. The two strings
// differ and cannot stand in for each other.
inline constexpr std::string_view kWZTSupplyColorNameFuserKit = "WZTSupplyColorNameFuserKit";
inline constexpr std::string_view kWZTSupplyColorNameGGK = "WZTSupplyColorNameGGK";
inline constexpr std::string_view kWZTSupplyColorNameKCM = "WZTSupplyColorNameKCM";
// Left and right are positions, yet they share the set of colour names, so not every value here
// can be turned into a colour to draw.
inline constexpr std::string_view kWZTSupplyColorNameLeft = "WZTSupplyColorNameLeft";
inline constexpr std::string_view kWZTSupplyColorNameLightCyan = "WZTSupplyColorNameLightCyan";
inline constexpr std::string_view kWZTSupplyColorNameLightGray = "WZTSupplyColorNameLightGray";
// Also the beginning of the light magenta and light cyan name that follows.
inline constexpr std::string_view kWZTSupplyColorNameLightMagenta = "WZTSupplyColorNameLightMagenta";
inline constexpr std::string_view kWZTSupplyColorNameLightMagentaLightCyan = "WZTSupplyColorNameLightMagentaLightCyan";
inline constexpr std::string_view kWZTSupplyColorNameMagenta = "WZTSupplyColorNameMagenta";
inline constexpr std::string_view kWZTSupplyColorNameMagentaYellow = "WZTSupplyColorNameMagentaYellow";
inline constexpr std::string_view kWZTSupplyColorNameMatteBlack = "WZTSupplyColorNameMatteBlack";
inline constexpr std::string_view kWZTSupplyColorNameMatteBlackCyan = "WZTSupplyColorNameMatteBlackCyan";
inline constexpr std::string_view kWZTSupplyColorNamePhotoBlack = "WZTSupplyColorNamePhotoBlack";
inline constexpr std::string_view kWZTSupplyColorNamePhotoBlackLightGray = "WZTSupplyColorNamePhotoBlackLightGray";
inline constexpr std::string_view kWZTSupplyColorNameRight = "WZTSupplyColorNameRight";
// An ordinary non-empty string: test for it by comparing, since a check for an empty name does not
// catch it.
inline constexpr std::string_view kWZTSupplyColorNameUndefined = "WZTSupplyColorNameUndefined";
inline constexpr std::string_view kWZTSupplyColorNameYellow = "WZTSupplyColorNameYellow";
inline constexpr std::string_view kWZTTonerSupplyType = "WZTTonerSupplyType";

// Postponed set-up options and localisation options.
inline constexpr std::string_view kKVRAutolocalizationOptionStringTablesKey = "KVRAutolocalizationOptionStringTablesKey";
// This and the next are bare table names, without the prefix of the keys around them.
inline constexpr std::string_view kKVRLinksStringTableName = "Links";
inline constexpr std::string_view kKVRLocalizableStringTableName = "Localizable";
inline constexpr std::string_view kKVRPostponedSetupOptionsDroppedTasksKey = "KVRPostponedSetupOptionsDroppedTasksKey";
inline constexpr std::string_view kKVRPostponedSetupOptionsUsageDataCollectionConsentKey = "KVRPostponedSetupOptionsUsageDataCollectionConsentKey";

// String table keys of the library.
inline constexpr std::string_view kWZTCancelButtonTitle = "WZTCancelButtonTitle";
inline constexpr std::string_view kWZTConnectingToDeviceProgressTitle = "WZTConnectingToDeviceProgressTitle";
inline constexpr std::string_view kWZTContinueButtonTitle = "WZTContinueButtonTitle";
inline constexpr std::string_view kWZTOKButtonTitle = "WZTOKButtonTitle";
inline constexpr std::string_view kWZTQzCartwiseSupportString = "WZTQzCartwiseSupportString";
inline constexpr std::string_view kWZTQzWirelessConnectConnectionName = "WZTQzWirelessConnectConnectionName";
// This value and the two after it keep the leading k, unlike the other keys of the group.
inline constexpr std::string_view kWZTRulesMatchStyleAll = "kWZTRulesMatchStyleAll";
inline constexpr std::string_view kWZTRulesMatchStyleAny = "kWZTRulesMatchStyleAny";
inline constexpr std::string_view kWZTTaskGroupScanSettingsTitleKey = "kWZTTaskGroupScanSettingsTitleKey";
// Trays 2 and 3 have a key each. There is no number to fill in, so another tray needs its own key
// and its own table entry.
inline constexpr std::string_view kWZTTray2MissingOrOpenStringID = "WZTTray2MissingOrOpenStringID";
inline constexpr std::string_view kWZTTray3MissingOrOpenStringID = "WZTTray3MissingOrOpenStringID";

// Links.
inline constexpr std::string_view kWZTPrivacyPolicyOnlineLink = "https://www.orvane.com/privacy";
// The path names one model, so this link does not suit a message about printers in general.
inline constexpr std::string_view kWZTQuietModeSettingsLink = "https://support.orvane.com/qx90/quiet-mode";
inline constexpr std::string_view kWZTQzCartwiseSupportLink = "https://support.orvane.com/cartwise";

// Icon names.
inline constexpr std::string_view kWZTCriticalErrorIconName = "WZTCriticalErrorIconName";
inline constexpr std::string_view kWZTInformationIconName = "WZTInformationIconName";
inline constexpr std::string_view kWZTMinorWarningIconName = "WZTMinorWarningIconName";

// Other keys and values.
inline constexpr std::string_view kWZTActivePrinterConnectionKey = "WZTActivePrinterConnectionKey";
inline constexpr std::string_view kWZTAlertsOrderURLKey = "WZTAlertsOrderURLKey";
inline constexpr std::string_view kWZTAlignmentAlertResolveStatusKey = "WZTAlignmentAlertResolveStatusKey";
inline constexpr std::string_view kWZTAssistantControllerLaunchedStatusKey = "WZTAssistantControllerLaunchedStatusKey";
inline constexpr std::string_view kWZTCartridgesStatusChanged = "WZTCartridgesStatusChanged";
inline constexpr std::string_view kWZTDeviceStatusChanged = "WZTDeviceStatusChanged";
// The spelling is part of the key: a literal written differently finds nothing.
inline constexpr std::string_view kWZTDeviceSuportsXDMKey = "WZTDeviceSuportsXDMKey";
inline constexpr std::string_view kWZTDeviceUserInfoKey = "WZTDeviceUserInfoKey";
inline constexpr std::string_view kWZTICDeviceKey = "WZTICDeviceKey";
inline constexpr std::string_view kWZTNewUriKey = "WZTNewUriKey";
inline constexpr std::string_view kWZTPrintheadsStatusChanged = "WZTPrintheadsStatusChanged";
// A value among keys: a numeric address as text, without scheme or port. It lies in a private
// range, so it reaches a printer only from the same local network.
inline constexpr std::string_view kWZTQzDeviceFixedIPAddress = "192.168.223.1";
inline constexpr std::string_view kWZTReconnectionTimeoutParameterKey = "WZTReconnectionTimeoutParameterKey";
inline constexpr std::string_view kWZTResultPrinterConnectionCacheKey = "WZTResultPrinterConnectionCacheKey";
inline constexpr std::string_view kWZTSHCNetworkCacheKey = "WZTSHCNetworkCacheKey";
inline constexpr std::string_view kWZTSHCNetworkDeviceModelNameCacheKey = "WZTSHCNetworkDeviceModelNameCacheKey";
inline constexpr std::string_view kWZTSelectedDeviceParameterKey = "WZTSelectedDeviceParameterKey";
inline constexpr std::string_view kWZTSelectedTaskByMenuItemParameterKey = "WZTSelectedTaskByMenuItemParameterKey";
inline constexpr std::string_view kWZTServiceInfoResolvedStateKey = "WZTServiceInfoResolvedStateKey";
inline constexpr std::string_view kWZTShowLockedViewFlagKey = "WZTShowLockedViewFlagKey";
// Given as the answer to an applicability request when a step does not work in the assistant's
// mode. It travels as a std::string beside reasons that steps make up themselves, so the receiver
// recognises it by its text.
inline constexpr std::string_view kWZTTaskInapplicabilityReasonUnsupportedMode = "WZTTaskInapplicabilityReasonUnsupportedMode";
// The value keeps the leading k here as well.
inline constexpr std::string_view kWZTWLDeviceIOManagementProviderKey = "kWZTWLDeviceIOManagementProviderKey";
inline constexpr std::string_view kWZTWantedTaskViewSize = "WZTWantedTaskViewSize";
inline constexpr std::string_view kWZTWarnAboutGoingOnlineFeatureKey = "WZTWarnAboutGoingOnlineFeatureKey";
inline constexpr std::string_view kWZTZIPCodeCountryPreferenceKey = "WZTZIPCodeCountryPreferenceKey";
inline constexpr std::string_view kWZTZIPCodePreferenceKey = "WZTZIPCodePreferenceKey";
