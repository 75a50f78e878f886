// The route exchange's two documents: the "ROUTE_REQUEST" the alerts program sends to the
// supplies routing service, and the "ROUTE_RESPONSE" it reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

// Route action types handed to a route request's handler.
inline constexpr unsigned kWZTRouteActionShowNoAlert = 0;      // "ShowNoAlert": show nothing
inline constexpr unsigned kWZTRouteActionNoAction = 1;         // "NoAction": the caller's default action
inline constexpr unsigned kWZTRouteActionBrowse = 2;           // "BrowseToReplenishmentWebsite": virtual alert

// Action parameter names.
inline constexpr std::string_view kWZTRouteTargetURL = "targetURL";
inline constexpr std::string_view kWZTRouteVerb = "verb";
inline constexpr std::string_view kWZTRouteContentType = "ContentType";
inline constexpr std::string_view kWZTRoutePayloadData = "PayloadData";

// What goes into a route request; empty optionals are left out of the document.
struct WZTRouteRequestFields {
    std::string userUUID;
    std::optional<std::string> serialNumber, makeAndModel, deviceUUID, productNumber, serviceID;
    std::string alertType;
    std::optional<std::string> osVersion;  // the OS element's attribute; left out when none
    std::string country;                   // empty: an empty COUNTRY element
    std::string language;                  // as WZTRouteLanguageCode gives it
};

// The document: an XML declaration, one element per line, one tab per level, a line feed
// after every line but the last. Values are escaped as XML text and attribute values
// (&, <, >, " and ') and characters XML 1.0 forbids are dropped.
std::string WZTRouteRequestDocument(const WZTRouteRequestFields& fields);
// Text safe inside an element or a quoted attribute.
std::string WZTRouteEscape(std::string_view text);
// "zh" with script "Hans" gives "zh-SP", with "Hant" "zh-PW"; any other language stands alone.
std::string WZTRouteLanguageCode(std::string_view language, std::string_view script);
// The user's language and script from the environment (as QzUtilities reads it): the script
// is the locale's own ("zh-Hant", "zh_Hans_CN") or, for Chinese without one, the territory's
// (TW, HK, MO: "Hant"; any other: "Hans").
std::string WZTRouteUserLanguage();

// The parse of a route response.
struct WZTRouteResponse {
    std::optional<unsigned> action;  // none: a failure, error says why
    platform::Dictionary parameters; // action 2 only: targetURL, verb, ContentType, PayloadData (array)
    std::string error;
};

// Reads a response body (libxml2, recovering, no network, no DTD or entities, values
// trimmed). For action 2 the parameters must be valid and safe: verb GET or POST,
// ContentType absent or "application/xml", targetURL https with a host of allowedHosts
// (compared without case) and no user information.
WZTRouteResponse WZTParseRouteResponse(std::string_view body, const std::vector<std::string>& allowedHosts);

// The host of an https URL ("" when it is not one, or carries user information).
std::string WZTRouteHTTPSHost(std::string_view url);
