// A reader of the utility's launch URLs written from the launch interface's query rules alone
// (names up to "=" or "&", values up to "&", percent-decoded as UTF-8), independent of the
// library's builder, so tests and the fuzzer check what the utility will read.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace launchurl {

// A repeated uri, serialNumber or action keeps the last value, params keeps repeats in order, and
// models drops them. An absent optional differs from an empty one: "uri=" gives an empty string.
struct Reading {
    std::optional<std::string> uri;
    std::optional<std::string> serialNumber;
    std::optional<std::string> action;
    std::vector<std::string> params;
    std::set<std::string> models;
    std::vector<std::string> unknown;  // names logged as unknown
    std::vector<std::string> invalid;  // values whose escapes do not decode
};

// n is the number of continuation bytes and cp the code point they build up. C3 A9 gives n = 1 and
// cp = 3, then 3 * 64 + 0x29 = 0xE9, which is accepted.
inline bool validUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses code points written longer than needed, surrogates and values past the Unicode
        // range: C0 AF builds 0x2F, which is below 0x80 and belongs in a single byte.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes to bytes, then the bytes must be UTF-8; nothing otherwise.
inline std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') { out += s[i]; continue; }
        // Both digits must be there: "%4" has size 2 and fails, while "%41" has size 3 and gives 4
        // * 16 + 1 = 65, "A".
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this passes the whole escape, so decoded bytes are not decoded
        // again: "%2541" gives "%41".
        i += 2;
    }
    if (!validUTF8(out)) return std::nullopt;
    return out;
}

inline Reading read(std::string_view url) {
    Reading r;
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos) return r;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    std::size_t pos = 0;
    while (pos < query.size()) {
        const std::size_t sep = query.find_first_of("=&", pos);
        const std::string name(query.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
        // An empty name ends the reading, not just the pair: in "action=a&&uri=b" the uri is not
        // read.
        if (name.empty()) break;
        if (sep == std::string_view::npos) { r.unknown.push_back(name); break; }
        if (query[sep] == '&') { r.unknown.push_back(name); pos = sep + 1; continue; }
        // Only "&" ends a value, so "uri=a=b" reads as "a=b".
        const std::size_t amp = query.find('&', sep + 1);
        const std::string_view raw =
            query.substr(sep + 1, amp == std::string_view::npos ? std::string_view::npos : amp - sep - 1);
        pos = amp == std::string_view::npos ? query.size() : amp + 1;
        auto value = percentDecode(raw);
        // Decoding comes before the name is matched, so an unknown name with a bad escape lands in
        // invalid, not in unknown.
        if (!value) { r.invalid.push_back(name); continue; }
        if (name == "uri") r.uri = *value;
        else if (name == "action") r.action = *value;
        else if (name == "serialNumber") r.serialNumber = *value;
        else if (name == "model") r.models.insert(*value);
        else if (name == "params") {
            // The lowered copy serves the comparison only: this one value gets a single spelling
            // whatever its case, and other values keep theirs.
            std::string lower = *value;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            r.params.push_back(lower == "wendalassistant" ? std::string("WendalAssistant") : *value);
        } else r.unknown.push_back(name);
    }
    return r;
}

}  // namespace launchurl
