/*
 * Parses a semicolon-separated device string into a kind and a map of fields, then builds a device
 * URI from them. The URI step picks its format by kind, and for TCP and ZCF the address field must
 * first pass the address and host name check. That check and the one for queue names can also be
 * called on their own. No state is kept between calls.
 */
#include "utility/launch/WZTDeviceString.h"

#include <arpa/inet.h>

#include "common-lib/WZTLaunchURL.h"

WZTDeviceString WZTParseDeviceString(std::string_view text) {
    WZTDeviceString out;
    bool first = true;
    std::size_t start = 0;
    // With <= an empty last component still gets its turn. Then start becomes size() + 1 and the
    // loop ends, so "" gives one pass and an empty kind.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view component = text.substr(start, end - start);
        if (first) {
            out.kind = std::string(component);
            first = false;
        }
        // Only the first colon splits, so ADDR:00:11:22 has the value 00:11:22.
        if (std::size_t colon = component.find(':'); colon != std::string_view::npos) {
            std::string_view key = component.substr(0, colon);
            std::string_view value = component.substr(colon + 1);
            // A later value replaces an earlier one, but "Name:" with nothing after it leaves the
            // earlier one in place.
            if (!key.empty() && !value.empty()) out.fields[std::string(key)] = std::string(value);
        }
        start = end + 1;
    }
    return out;
}

namespace {

std::string field(const WZTDeviceString& parsed, const char* key) {
    auto it = parsed.fields.find(key);
    return it == parsed.fields.end() ? std::string() : it->second;
}

bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view label = text.substr(start, end - start);
        // A single trailing dot (the root) is allowed.
        if (label.empty()) return end == text.size() && start == text.size() && start > 0;
        if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool WZTIsAddressLiteralOrHostName(std::string_view text) {
    std::string s(text);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return true;
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return true;
    return isHostName(text);
}

// The limit of 127 counts bytes, not characters. The bytes are compared unsigned, so those of a
// UTF-8 letter such as Ü lie above 0x7f and pass.
bool WZTIsValidQueueName(std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#')
            return false;
    }
    return true;
}

// An unknown kind returns nothing and leaves refusal empty; a bad address returns nothing and
// fills it.
std::optional<std::string> WZTDeviceStringURI(const WZTDeviceString& parsed, std::string* refusal) {
    if (refusal) refusal->clear();
    const std::string& kind = parsed.kind;
    if (kind == "USB") {
        return "usb://" + WZTPercentEncodeQueryValue(field(parsed, "MANUFACTURER")) + "/" +
               WZTPercentEncodeQueryValue(field(parsed, "MDL")) + "?serial=" +
               WZTPercentEncodeQueryValue(field(parsed, "SN"));
    }
    if (kind == "TCP" || kind == "ZCF") {
        std::string ip = field(parsed, "IP");
        if (!WZTIsAddressLiteralOrHostName(ip)) {
            if (refusal) *refusal = "not an address or host name: " + ip;
            return std::nullopt;
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) return "socket://[" + ip + "]";
        return "socket://" + ip;
    }
    if (kind == "BLT") {
        return "bluetooth://" + field(parsed, "ADDR") + "?vendor=" + WZTPercentEncodeQueryValue(field(parsed, "MANUFACTURER")) +
               "&product=" + WZTPercentEncodeQueryValue(field(parsed, "MDL"));
    }
    return std::nullopt;
}
