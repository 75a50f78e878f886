// Typed addresses through the address checks and the manual-add URI, checked against the
// address rules themselves: four dot-separated numbers 0-255 without leading zeros.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common-lib/WZTAddressFormatChecking.h"
#include "common-lib/WZTManualAddWindowController.h"

namespace {

bool isDottedQuad(std::string_view s) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) return parts == 4;
        if (parts == 4) return false;
        start = dot + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool ipv4 = WZTAddressFormatChecking::isIPv4AddressValid(text);
    if (ipv4 != isDottedQuad(text)) std::abort();
    const bool host = WZTAddressFormatChecking::isHostNameValid(text);
    if (ipv4 && host) std::abort();  // an address is never also a host name
    for (int type = 0; type <= 4; ++type) {
        const std::string uri = WZTManualAddWindowController::uriForAddress(text, type);
        const bool expected = (ipv4 || host) && type >= 1 && type <= 3;
        if (uri.empty() == expected) std::abort();
        // The address is the URI's whole host part, right after the scheme.
        if (!uri.empty() && uri.compare(uri.find("://") + 3, text.size(), text) != 0) std::abort();
    }
    return 0;
}
