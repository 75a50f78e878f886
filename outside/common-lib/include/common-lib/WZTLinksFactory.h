// WZTLinksFactory: a model's web links (order supplies, support, guide) filled for one device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common-lib/WZTPrinterConnectionProtocol.h"

// The links of a model are its description's "Links" dictionary: link key -> address
// template. A template may hold "{model}", "{serial}" and "{name}", replaced by the
// connection's model name, serial number and printer name, each percent-encoded as a query
// value, so a field can never add a parameter, a path or a scheme.
inline constexpr std::string_view kWZTDeviceConfigLinksKey = "Links";

// Contract:
// - Only "http" and "https" templates count; any other scheme is refused and logged to the
//   file log, and the link answers nothing.
// - An unknown placeholder, or a field the template needs that the connection lacks, answers
//   nothing.
// - Stateless; any thread.
class WZTLinksFactory {
public:
    WZTLinksFactory() = delete;

    // The model's description has an http(s) template under key.
    static bool isLinkSupported(std::string_view key, std::string_view modelName);
    // The filled address for the connection's model, or nothing.
    [[nodiscard]] static std::optional<std::string> linkForKey(std::string_view key,
                                                               const WZTPrinterConnectionProtocol& connection);
    // Fills a template with the given fields (the rules above); public for the tests.
    [[nodiscard]] static std::optional<std::string> fillTemplate(std::string_view linkTemplate, std::string_view model,
                                                                 std::string_view serial, std::string_view name);
    // "http://" or "https://" (any letter case) followed by a host.
    static bool isWebAddress(std::string_view address);
};
