/*
 * Checks the written form of IPv4 addresses and host names, character by character and without any
 * lookup.
 */
#include "common-lib/WZTAddressFormatChecking.h"

#include <cctype>

bool WZTAddressFormatChecking::isIPv4AddressValid(std::string_view address) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        const std::size_t start = i;
        // Stopping after a fourth digit keeps value small and still lets the check below refuse
        // 1234.
        while (i < address.size() && address[i] >= '0' && address[i] <= '9' && digits < 4) {
            value = value * 10 + (address[i] - '0');
            ++digits;
            ++i;
        }
        // 0 passes as a part, but 01 does not, nor does 256.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && address[start] == '0')) return false;
        if (++parts == 4) return i == address.size();
        if (i >= address.size() || address[i] != '.') return false;
        ++i;
    }
}

bool WZTAddressFormatChecking::isHostNameValid(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    bool allDigitsAndDots = true;
    std::size_t label = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (label == 0 || name[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!(std::isalnum(c) || c == '-') || c > 0x7f) return false;
        if (c == '-' && label == 0) return false;
        if (!std::isdigit(c)) allDigitsAndDots = false;
        if (++label > 63) return false;
    }
    // A trailing dot leaves label at 0, so "printer." is refused.
    if (label == 0 || name.back() == '-') return false;
    return !allDigitsAndDots;
}
