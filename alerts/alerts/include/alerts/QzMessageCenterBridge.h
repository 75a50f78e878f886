// QzMessageCenterBridge: opens the utility's message centre at an event or at a device's
// preferences, by a utility launch URL.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

class QzEvent;

inline constexpr std::string_view kQzMessageCenterLauncherErrorDomain = "com.orvane.messagecenter.launcher.error";
inline constexpr int kQzMessageCenterEventNotFound = 1;  // the event identifier is not in the store
inline constexpr int kQzMessageCenterNoDeviceURI = -1;   // the device has no URI
inline constexpr int kQzMessageCenterCannotOpen = 2;     // no launch URL, or it did not open
inline constexpr std::string_view kQzMessageCenterSelectEventAction = "com.orvane.messagecenter.launcher.action.selectEvent";
inline constexpr std::string_view kQzMessageCenterShowPreferenceAction = "com.orvane.messagecenter.launcher.action.showprefrence";

// Contract:
// - Main thread. The device's URIs come from QzDeviceMonitorNotificationCenter
//   (uriOfDeviceWithIdentifier), which runs the current run loop for up to 5 s; callers
//   keep what they need alive across the call. URLs open with platform::system::Workspace.
class QzMessageCenterBridge {
public:
    QzMessageCenterBridge() = delete;

    // Selects the event in the message centre; false with the error (domain and code above,
    // no user information) when error is given.
    static bool showEventInMessageCenter(const std::string& eventID, platform::Error* error = nullptr);
    // Opens the device's message-centre preferences; YES also when the device has no URI.
    static bool showMessageCenterPrefrence(const std::string& serialNumber);
    // The first USB URI of the device, else its first URI, else none.
    static std::optional<std::string> uriForEvent(const QzEvent& event);
    static std::optional<std::string> uriForSerialNumber(const std::string& serialNumber);
    // The URIs that begin with "usb", case and diacritics ignored.
    static std::vector<std::string> filterUSBUris(const std::vector<std::string>& uris);

    // Tests: where events come from (default: the event store).
    using EventLookup = std::function<std::shared_ptr<QzEvent>(const std::string& eventID)>;
    static void setEventLookupForTesting(EventLookup lookup);
};
