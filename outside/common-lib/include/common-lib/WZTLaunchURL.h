// The utility's launch URL, built from a device URI, a serial number, an action and parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scheme the utility answers.
inline constexpr std::string_view kWZTUtilityLaunchURLScheme = "qx90utility";

// "qx90utility://launch?uri=U&serialNumber=S&action=A&params=P1&params=P2..."
//
// - Nothing without a URI (an empty one counts as none).
// - An empty serial number or action leaves its parameter out; every parameter gives one
//   "params", in order, also an empty one.
// - Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") of every value
//   is percent-encoded with upper-case digits, so "&", "=", "+", "%", blanks and UTF-8 stay
//   inside their value.
// Thread-safe.
[[nodiscard]] std::optional<std::string> com_qz_ch_launchUtilityURLWithDeviceURI(std::string_view uri,
                                                                               std::string_view serialNumber,
                                                                               std::string_view action);
[[nodiscard]] std::optional<std::string> com_qz_ch_launchUtilityURLWithDeviceURI(
    std::string_view uri, std::string_view serialNumber, std::string_view action,
    const std::vector<std::string>& parameters);

// The percent-encoding above, of one value.
std::string WZTPercentEncodeQueryValue(std::string_view value);
