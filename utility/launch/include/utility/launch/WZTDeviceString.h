// The device string of an open event ('----'): a kind and ";KEY:VALUE" fields, turned into a
// device URI, plus the checks every device address from outside passes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// One parsed device string.
struct WZTDeviceString {
    std::string kind;                           // the text before the first ";"
    std::map<std::string, std::string> fields;  // a later key replaces an earlier one
};

// Splits text at every ";" and each component at its first ":"; components without ":" and
// fields with an empty key or value add nothing.
WZTDeviceString WZTParseDeviceString(std::string_view text);

// The URI the kind and fields describe, without the "QID" look-up: "USB", "TCP"/"ZCF"
// (IP must be an address literal or a host name; an IPv6 literal is put in brackets),
// "BLT". Nothing for another kind or a refused address; *refusal then says why (or stays
// empty for an unknown kind).
std::optional<std::string> WZTDeviceStringURI(const WZTDeviceString& parsed, std::string* refusal = nullptr);

// An IPv4 or IPv6 literal, or a host name of letters, digits and hyphens in dot-separated
// labels of 1 to 63 characters (253 at most in all).
bool WZTIsAddressLiteralOrHostName(std::string_view text);

// A name CUPS accepts for a queue: 1 to 127 bytes, none of them a control character, a
// blank, DEL, "/", "\\", "?", "'", "\"" or "#".
bool WZTIsValidQueueName(std::string_view name);
