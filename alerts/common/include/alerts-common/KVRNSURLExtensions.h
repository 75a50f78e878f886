// The alert programs' launch URLs: the "vyevent" reader and the query scanner.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The launch URL scheme of the alert programs; compared exactly.
inline constexpr std::string_view kQzAlertsLaunchURLScheme = "vyevent";

// One read launch URL: "vyevent://" host "/" action ["?" query].
struct QzAlertsLaunchURL {
    std::string host;                  // present, otherwise unused
    std::string action;                // the path with every "/" trimmed from both ends
    std::optional<std::string> query;  // the text after the first "?", before any "#"
};

// Contract:
// - The scheme must be exactly "vyevent" and an authority "//" host must follow with a
//   non-empty host; anything else (a capital letter in the scheme, three slashes, control
//   characters, blanks, text that is not UTF-8) answers nothing.
// - Pure functions of their input; any thread; input of any length is read in one pass.
[[nodiscard]] std::optional<QzAlertsLaunchURL> QzAlertsReadLaunchURL(std::string_view url);

// The query's parameters in order, as the block sees them: a key without "=" is dropped, a
// key or value that does not percent-decode to UTF-8 drops its pair, and the scan ends
// where the rules of the alert programs end it. The block may set its stop flag.
using QzQueryParameterBlock = std::function<void(const std::string& key, const std::string& value, bool& stop)>;
void com_orvane_ch_enumerateQueryParametersUsingBlock(const std::optional<std::string>& query,
                                                      const QzQueryParameterBlock& block);
// Every parameter (a later duplicate replaces an earlier one); nothing without a query.
[[nodiscard]] std::optional<std::map<std::string, std::string>> com_orvane_ch_queryParameters(
    const std::optional<std::string>& query);

// Percent-decoding of one key or value; nothing when an escape is bad or the result is not
// UTF-8. "+" stays "+".
[[nodiscard]] std::optional<std::string> QzAlertsPercentDecode(std::string_view text);

// A text read as a boolean the platform's usual way: after leading white space, a sign and
// zeros, a first "Y", "y", "T", "t" or digit 1 to 9 means true.
bool QzAlertsBoolValue(std::string_view text);
