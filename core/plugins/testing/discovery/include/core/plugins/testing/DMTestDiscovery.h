// The scripted discovery sessions of the discovery test bundle: session-parameter keys that
// drive them and the local notifications they post for tests to wait on.
//
// Script: parameters["QXTestDiscoveryScript"] maps a connection type to a dictionary:
//   "events":      array of {"after": seconds, "announce": uri} or {"after": seconds, "remove": uri},
//                  fired by run-loop timers on the shared discovery thread from the start on
//   "startStatus": integer; non-zero makes the back end refuse to start with that status
//   "blockStart":  true makes start wait until kDMTestDiscoveryReleaseStartNotification
//   "flood":       uri announced found and gone without pause (every millisecond, in bursts)
// Every session of that type (one per channel name) plays the script.
#pragma once

#include <string_view>

inline constexpr std::string_view kDMTestDiscoveryScriptKey = "QXTestDiscoveryScript";
inline constexpr std::string_view kDMTestDiscoveryEventsKey = "events";
inline constexpr std::string_view kDMTestDiscoveryAfterKey = "after";
inline constexpr std::string_view kDMTestDiscoveryAnnounceKey = "announce";
inline constexpr std::string_view kDMTestDiscoveryRemoveKey = "remove";
inline constexpr std::string_view kDMTestDiscoveryStartStatusKey = "startStatus";
inline constexpr std::string_view kDMTestDiscoveryBlockStartKey = "blockStart";
inline constexpr std::string_view kDMTestDiscoveryFloodKey = "flood";

// Posted by a session whose start blocks (user info {"connectionType": type}).
inline constexpr std::string_view kDMTestDiscoveryStartBlockedNotification = "QXTestDiscoveryStartBlocked";
// Posted by a test to let every blocked start go on.
inline constexpr std::string_view kDMTestDiscoveryReleaseStartNotification = "QXTestDiscoveryReleaseStart";
// Posted by a session's back end when it was stopped (user info {"connectionType": type}).
inline constexpr std::string_view kDMTestDiscoveryStoppedNotification = "QXTestDiscoveryStopped";
inline constexpr std::string_view kDMTestDiscoveryConnectionTypeKey = "connectionType";
// Posted by a back end that started browsing, with user info {"connectionType", "serviceName",
// "parameters": the session parameters, "resolveParameters": the keys (absent for none)}.
inline constexpr std::string_view kDMTestDiscoveryStartedNotification = "QXTestDiscoveryStarted";
inline constexpr std::string_view kDMTestDiscoveryServiceNameKey = "serviceName";
inline constexpr std::string_view kDMTestDiscoveryParametersKey = "parameters";
inline constexpr std::string_view kDMTestDiscoveryResolveParametersKey = "resolveParameters";
