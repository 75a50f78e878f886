// Building the utility's launch URL.
#include "common-lib/WZTLaunchURL.h"

#include "common-lib/WZTConstants.h"

namespace {

// Builds the utility's launch URL from a device URI and an optional serial number, action and
// extra parameters. Parameters are appended one by one, the first after '?' and the rest after
// '&'. Values are percent-encoded, so that a device URI with its own '?' or '&' stays one value.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void appendParameter(std::string& url, bool& first, std::string_view key, std::string_view value) {
    url += first ? '?' : '&';
    first = false;
    url += key;
    url += '=';
    url += WZTPercentEncodeQueryValue(value);
}

}  // namespace

std::string WZTPercentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Made unsigned because a negative char would give a wrong index into kHex. A space, 0x20,
        // becomes %20, and the two UTF-8 bytes of é become %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> com_qz_ch_launchUtilityURLWithDeviceURI(std::string_view uri, std::string_view serialNumber,
                                                                 std::string_view action) {
    return com_qz_ch_launchUtilityURLWithDeviceURI(uri, serialNumber, action, {});
}

std::optional<std::string> com_qz_ch_launchUtilityURLWithDeviceURI(std::string_view uri, std::string_view serialNumber,
                                                                 std::string_view action,
                                                                 const std::vector<std::string>& parameters) {
    if (uri.empty()) return std::nullopt;
    std::string url = std::string(kWZTUtilityLaunchURLScheme) + "://launch";
    bool first = true;
    appendParameter(url, first, "uri", uri);
    if (!serialNumber.empty()) appendParameter(url, first, kWZTLaunchOptionSerialNumberKey, serialNumber);
    if (!action.empty()) appendParameter(url, first, "action", action);
    // Several parameters repeat the name params in the order given; an empty one is still written,
    // with nothing after its equals sign.
    for (const std::string& parameter : parameters) appendParameter(url, first, "params", parameter);
    return url;
}
