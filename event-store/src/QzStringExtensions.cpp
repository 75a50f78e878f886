// stringWithUUID and replaceArray.
#include "event-store/QzStringExtensions.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

// Gives 36 characters: 32 uppercase hex digits from 16 random bytes, plus four dashes.
std::string stringWithUUID() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
    // filled.
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < bytes.size()) {
        // getrandom cannot fail on a supported kernel; keep going with the library's source.
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    // The high half of the byte is replaced: 0xAB becomes 0x4B. In byte 8 only the top two bits
    // are, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

// Pairs are applied one after another to the running result, so a later pair also sees earlier
// replacements: "a" with a to b, then b to c, gives "c". Lists of unequal length leave the text
// unchanged.
std::string replaceArray(std::string_view receiver, const std::vector<std::string>& from,
                         const std::vector<std::string>& to) {
    std::string result(receiver);
    if (from.size() != to.size()) return result;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const std::string& needle = from[i];
        // An empty needle is found at every position without moving start, so the loop would never
        // end.
        if (needle.empty()) continue;
        std::string next;
        std::size_t start = 0;
        while (true) {
            std::size_t hit = result.find(needle, start);
            if (hit == std::string::npos) break;
            next.append(result, start, hit - start);
            next += to[i];
            // The search resumes behind the hit in the old text, so inserted text is not searched
            // again by the same pair: "aa" with a to aa gives "aaaa".
            start = hit + needle.size();
        }
        next.append(result, start, std::string::npos);
        result = std::move(next);
    }
    return result;
}
