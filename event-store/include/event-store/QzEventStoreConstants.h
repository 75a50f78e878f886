// Every string constant the event-store library exports, each with its designed text.
#pragma once

#include <string_view>

// --- Notifications and their keys ---
inline constexpr std::string_view kStoreUpdated = "Store Updated";
// This is a different channel from "Store Updated": it tells other accessors that the file itself
// changed and names no events, whereas "Store Updated" carries event identifiers and a change
// mask.
inline constexpr std::string_view kFileUpdated = "File Updated";
// Local name for a change by this user. For an "Event ID" array the sender's object must also be
// this program, so the same user's change from another program arrives under the external name
// instead.
inline constexpr std::string_view QzEventStoreChangedNotification = "QzEventStoreChangedNotification";
inline constexpr std::string_view QzEventStoreChangedExternallyNotification = "QzEventStoreChangedExternallyNotification";
// The coalescing poster accepts one identifier or an array, but the receiving side splits only an
// array. A bare string under this key on the bus therefore yields no local notice. An array of
// three identifiers yields three notices, each with one identifier.
inline constexpr std::string_view QzEventStoreChangedEventIDKey = "Event ID";
// The value is a sum of bits, so test it with a bitwise and, not for equality: adding a blocked
// event gives 1 + 64 = 65, and saving a new state on a read event gives 4 + 16 = 20. The poster
// groups by the whole number, so masks 4 and 20 stay separate notices.
inline constexpr std::string_view QzEventStoreChangeKey = "QzEventStoreChangeKey";
inline constexpr std::string_view QzEventStoreModifierUserName = "Current User Name";
// Observers must treat this as optional even on an external notice: one that came without "Event
// ID" is passed on without it.
inline constexpr std::string_view QzEventStoreModifierApplicationIDKey = "QzEventStoreModifierApplicationIDKey";
// A received notice's sender uid, from the bus (absent when the bus did not tell).
inline constexpr std::string_view QzEventStoreModifierUserIDKey = "QzEventStoreModifierUserIDKey";
// When a received notice has this key, the relay runs its sourceChanged callback before
// re-posting, so local observers are notified after the source has been handled.
inline constexpr std::string_view kModifiedSourceId = "Modified source id";
inline constexpr std::string_view kModifiedSourceDict = "Modified source dictionary";
// Present only when the poster gave a code, so a receiver has to accept a notice without it.
inline constexpr std::string_view kErrorCode = "Error code";
inline constexpr std::string_view kUser = "User Name";  // informative only: receivers take the sender from the bus

// --- Keys of an event's additional information and of the agent's status updates ---
inline constexpr std::string_view QzDeviceMonitoringValueInitialKey = "Event: Initial Value";
inline constexpr std::string_view QzDeviceMonitoringValueNewKey = "Event: New Value";
inline constexpr std::string_view QzDeviceMonitoringValueOldKey = "Event: Old Value";
inline constexpr std::string_view QzDeviceMonitoringValueConnectionKey = "Event: Connection Status";
// QzEvent::supplyInfo walks the elements of this value and builds one dictionary for each, so no
// colours means an empty result even if other supply keys are set.
inline constexpr std::string_view QzDeviceMonitoringSupplyColorNameKey = "Event: Supply Color";
inline constexpr std::string_view QzDeviceMonitoringSupplyTypeKey = "Event: Supply Type";
inline constexpr std::string_view QzDeviceMonitoringSupplyCountKey = "Event: Supply Count";
inline constexpr std::string_view QzDeviceMonitoringPrintHeadCountKey = "Event: Print Head Count";
inline constexpr std::string_view QzDeviceMonitoringAdditionalEventDetailsKey = "Event: Additional Details";
inline constexpr std::string_view QzDeviceMonitoringCoverIDKey = "Event: Cover Identifier";
inline constexpr std::string_view QzDeviceMonitoringSupplyPartNumberKey = "Event: Supply Part Number";
// supplyInfo copies this value whole into every colour's dictionary and does not pair it by index.
// With two colours and the value [3, 4], both dictionaries hold [3, 4].
inline constexpr std::string_view QzDeviceMonitoringSupplySelectabilityNumberKey = "Event: Supply Selectability Number";
inline constexpr std::string_view QzDeviceMonitoringSupplySupportMessageTypeKey = "Event: Supply Support Message Type";
inline constexpr std::string_view QzDeviceMonitoringSupplySupportMessageValueKey = "Event: Supply Support Message Value";
inline constexpr std::string_view QzDeviceMonitoringSubscriptionErrorKey = "Event: Subscription Error";
inline constexpr std::string_view QzDeviceMonitoringAlertSeverityKey = "Event: Alert Severity";
inline constexpr std::string_view QzDeviceMonitoringAlertIOReferenceKey = "Event: Alert IO Reference";
inline constexpr std::string_view QzDeviceMonitoringAlertProductStatusAlertID = "Event: Product Status Alert ID";
// QzEvent::severity() prefers this entry over the class's severity. With a stored severity of 2
// and an override of 4 it returns 4, while storedSeverity() still returns 2; removing the entry
// brings severity() back to 2.
inline constexpr std::string_view QzDeviceMonitoringOverriddenSeverityKey = "Event: Overridden Severity";
inline constexpr std::string_view QzDeviceMonitoringInkSubscriptionFeatureKey = "Event: Ink Subscription State";
inline constexpr std::string_view QzDeviceMonitoringAuthenticatedRewardsFeatureKey = "Event: Authenticated Rewards State";
inline constexpr std::string_view QzDeviceMonitoringSupplyUniqueIdentifiers = "Event: Supply Unique Identifiers";
inline constexpr std::string_view QzDeviceMonitoringInputBinKey = "Event: Input Bin";
inline constexpr std::string_view QzDeviceMonitoringMediaTypeKey = "Event: Media Type";
inline constexpr std::string_view QzDeviceMonitoringMediaSizeKey = "Event: Media Size";

// --- Keys of the device-event protocol and of source observation ---
inline constexpr std::string_view kWZTEventPropertySupplyInfoKey = "WZTEventPropertySupplyInfo";
// Output key for one colour, distinct from "Event: Supply Color", which holds the whole list in
// the additional information.
inline constexpr std::string_view kWZTSupplyColorNameKey = "WZTSupplyColorName";
inline constexpr std::string_view kWZTSupplySelectabilityNumberKey = "WZTSupplySelectabilityNumber";
inline constexpr std::string_view kWZTDeviceModelNameKey = "WZTDeviceModelName";
inline constexpr std::string_view kWZTDeviceSerialNumberKey = "WZTDeviceSerialNumber";
// The change callbacks of QzEventSource receive this text as their key, after the field has
// changed, so a callback can read the new value from the source. It is not the stored attribute
// name, which is "sourceID".
inline constexpr std::string_view kIdentifier = "identifier";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kAlternateName = "alternateName";

// --- Store file, entities and attributes ---
inline constexpr std::string_view kVelstrandFolder = "Orvane";
inline constexpr std::string_view kEventStoreFolder = "Orvane Event Store";
inline constexpr std::string_view kSharedFolder = "Shared";
inline constexpr std::string_view kQzEventStoreFile = "VyEventStore.vystore";
inline constexpr std::string_view kEventEntity = "QzEvent";
inline constexpr std::string_view kEventClassEntity = "QzEventClass";
inline constexpr std::string_view kSourceEntity = "QzEventSource";
inline constexpr std::string_view kLocalizedSourceEntity = "QzLocalizedSource";
inline constexpr std::string_view kDestinationAppEntity = "QzDestinationApplication";
inline constexpr std::string_view kBlockedEventEntity = "QzBlockedEvent";
// Attribute name in the store, without a space; notices use "Event ID", so the two constants
// cannot be swapped.
inline constexpr std::string_view kEventID = "eventID";
inline constexpr std::string_view kEventReadStatus = "eventReadStatus";
inline constexpr std::string_view kEventTriggerTime = "eventTriggerTime";
// Counterpart of QzEventStatus::location. The matching length, "totalStates", belongs to the event
// class, so telling whether an event is solved needs both rows.
inline constexpr std::string_view kEventCurrentState = "eventCurrentState";
// Names the relationship from an event to its class row, and is the first part of the key paths
// below; "eventClassID" is an attribute on that class row.
inline constexpr std::string_view kEventClass = "eventClass";
inline constexpr std::string_view kEventAdditionalInfo = "eventAdditionalInfo";
inline constexpr std::string_view kEventSourceID = "eventSourceID";
inline constexpr std::string_view kEventVersionNo = "eventVersionNumber";
inline constexpr std::string_view kEventClassID = "eventClassID";
inline constexpr std::string_view kEventHandler = "eventHandler";
inline constexpr std::string_view kEventTotalStates = "totalStates";
inline constexpr std::string_view kEventSeverity = "eventSeverity";
inline constexpr std::string_view kSourceID = "sourceID";
inline constexpr std::string_view kSourceName = "sourceName";
inline constexpr std::string_view kSourceAlternateName = "sourceAlternateName";
inline constexpr std::string_view kSourceIcon = "sourceIcon";
inline constexpr std::string_view kSourceLocalizedInfo = "localizedSources";
inline constexpr std::string_view kDestinationAppPath = "path";
inline constexpr std::string_view kBlockedEventClassID = "blockedEventClassID";
inline constexpr std::string_view kBlockedSourceID = "blockedEventSourceID";
// Built from the relationship and attribute names above, in the "relationship.attribute" form that
// valueForKeyPath takes. Renaming either part means changing this text too.
inline constexpr std::string_view kEventClassIDRelation = "eventClass.eventClassID";
inline constexpr std::string_view kEventTotalStatesRelation = "eventClass.totalStates";
// Reads the class's severity, so a condition on this path does not see an "Event: Overridden
// Severity" held in the additional information.
inline constexpr std::string_view kEventSeverityRelationKey = "eventClass.eventSeverity";
// An event in state 3 of 3 matches and one in state 2 of 3 does not. A default status of 0 of 0
// also counts as solved, because the two numbers are equal.
inline constexpr std::string_view kIsEventSolved = "eventCurrentState == eventClass.totalStates";
inline constexpr std::string_view kIsEventUnsolved = "eventCurrentState != eventClass.totalStates";

// --- Query placeholders and the launch argument ---
inline constexpr std::string_view QzESAttributeEventSourceID = "__$<SourceID>$__";
inline constexpr std::string_view QzESAttributeEventClassID = "__$<EventClassID>$__";
inline constexpr std::string_view QzESAttributeEventTriggerTime = "__$<EventTriggerTime>$__";
inline constexpr std::string_view QzESAttributeEventReadStatus = "__$<EventReadStatus>$__";
inline constexpr std::string_view QzESAttributeEventSeverity = "__$<EventSeverity>$__";
// Unlike the read status, this has no stored attribute of its own: being solved is a comparison of
// the current state with the class's total.
inline constexpr std::string_view QzESAttributeEventSolutionStatus = "__$<EventSolutionStatus>$__";
inline constexpr std::string_view preicateForSolvedEventType1 = "__$<EventSolutionStatus>$__ == 1";
// Types 2 and 4 compare with 0 and types 1 and 3 with 1; the pairs differ only in which side the
// placeholder stands on.
inline constexpr std::string_view preicateForSolvedEventType2 = "__$<EventSolutionStatus>$__ == 0";
inline constexpr std::string_view preicateForSolvedEventType3 = "1 == __$<EventSolutionStatus>$__";
inline constexpr std::string_view preicateForSolvedEventType4 = "0 == __$<EventSolutionStatus>$__";
// The leading dash is part of the text and is all that separates it from the attribute name
// "eventID".
inline constexpr std::string_view kEventIDForLaunch = "-eventID";

// --- Errors: domain, localisation keys (misspellings are part of the keys) and plain texts ---
inline constexpr std::string_view QzEventStoreErrorDomain = "com.orvane.eventstoring";
// A lookup key for localised text, not a title to display as it stands.
inline constexpr std::string_view kTryAgain = "TryAgainButtonTitle";
inline constexpr std::string_view kCancel = "CancelButtonTitle";
inline constexpr std::string_view kCreate = "CreateButtonTitle";
inline constexpr std::string_view kRepairPermission = "RepairAccessButtonTitle";
inline constexpr std::string_view kErrorDescForCorruptedStore = "CorruptedEventStoreDescription";
inline constexpr std::string_view kErrorDescForMissingStore = "MissingEventStoreDescription";
inline constexpr std::string_view kRecoverySuggesstionForMissingStore = "MissingEventStoreRecoverySuggesstion";
inline constexpr std::string_view kErrorDescForFilePermission = "EventStorePermissionsErrorDescription";
inline constexpr std::string_view kRecoverySuggestionForFilePermission = "EventStorePermissionsErrorRecoverySuggesstion";
inline constexpr std::string_view kErrorDescForDiskFull = "DiskFullErrorDescription";
inline constexpr std::string_view kRecoverySuggestionForDiskFull = "DiskFullErrorRecoverySuggesstion";
// Unlike the keys above, this is a complete English sentence.
inline constexpr std::string_view kInvalidParameter = "Operation failed due to invalid QzEvent object";
inline constexpr std::string_view kEntryNotFoundInStore =
    "The operation could not be completed because the entry you have selected not found in store.";

// --- Further exported texts ---
inline constexpr std::string_view kDeletion = "Deletion";
// These words are not what a notice carries: blocking is announced as mask 64 and unblocking as
// 128.
inline constexpr std::string_view kBlocked = "Blocked";
inline constexpr std::string_view kUnblocked = "Unblocked";
inline constexpr std::string_view kSave = "Save";
