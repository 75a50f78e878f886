// WZTAddressFormatChecking: the forms of network addresses a user may type.
#pragma once

#include <string_view>

class WZTAddressFormatChecking {
public:
    WZTAddressFormatChecking() = delete;
    // Four decimal numbers 0 to 255 joined by dots, nothing else (no blanks, no leading
    // zeros, which some readers take as octal).
    static bool isIPv4AddressValid(std::string_view address);
    // A DNS host name: labels of letters, digits and inner hyphens, 1 to 63 characters each,
    // at most 253 characters in all, not all digits (that would be a malformed address).
    static bool isHostNameValid(std::string_view name);
};
