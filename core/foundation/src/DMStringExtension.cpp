/*
 * Converts strings to and from hexadecimal, Base64, URL and file-name forms, and picks values out
 * of small text formats. The file-name functions build on the hexadecimal ones, which work on
 * bytes, while trimming, capitalizing and the alphanumeric test decode UTF-8 first and work on
 * code points. Most parsers report unusable input through an empty optional or false, whereas
 * several text transformations hand malformed UTF-8 back unchanged or treat it as bytes.
 */
#include "core/foundation/DMStringExtension.h"

#include <nettle/base64.h>

#include <vector>

#include "DMDigest.h"
#include "DMText.h"
#include "core/foundation/DMDataExtension.h"
#include "platform/foundation/Format.h"

namespace {

// Gives the 6-bit value of a Base64 character, or -1 for others, including the padding sign, which
// the decoder handles before calling this.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isUnreservedOrKept(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
        case '$':  // the one reserved character that is not also escaped
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string com_qz_kpw_treatKeyStringAsFileName(std::string_view key) {
    // An empty key would give an empty file name. The underscore is no hexadecimal digit, so it
    // cannot collide with an encoded key; "ab" becomes 6162.
    if (key.empty()) return "_";
    return com_qz_kpw_hexadecimalRepresentationString(key);
}

std::optional<std::string> com_qz_kpw_treatFileNameStringAsKey(std::string_view fileName) {
    if (fileName == "_") return std::string();
    // Checked here because the hexadecimal decoder accepts both cases: it ignores an odd last
    // digit and turns empty text into empty data.
    if (fileName.empty() || fileName.size() % 2 != 0) return std::nullopt;
    return com_qz_kpw_stringFromHexadecimalRepresentation(fileName);
}

// The rules say what is accepted (white space anywhere, "=" only where a group may end,
// zero bits under the padding, no more than 3 x (length / 4) bytes); nettle's codec decodes
// what they let through.
std::optional<platform::Data> com_qz_kpw_dataDecodedWithBase64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    // Number of data characters in the current group of four. It decides whether padding may
    // start: after two characters two signs are needed, after three just one.
    int inGroup = 0;
    int last = 0;  // the last character's value
    std::size_t padding = 0;
    enum { kData, kSecondPad, kDone } state = kData;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (dmtext::isSpace(c)) continue;
        if (state == kDone) return std::nullopt;  // only white space after the padding
        if (c == '=') {
            if (state == kSecondPad) {
                // Two characters carry 12 bits for one byte, so the low four bits of the second
                // must be zero: QQ== decodes to A, while QR== is refused because R is 17.
                if (last & 0x0F) return std::nullopt;  // bits past the one byte must be zero
                padding = 2;
                state = kDone;
            } else if (inGroup == 2) {
                state = kSecondPad;
            } else if (inGroup == 3) {
                if (last & 0x03) return std::nullopt;
                padding = 1;
                state = kDone;
            } else {
                return std::nullopt;
            }
            continue;
        }
        // A data character between the two padding signs is an error.
        if (state == kSecondPad) return std::nullopt;
        last = base64Value(c);
        if (last < 0) return std::nullopt;
        compact.push_back(static_cast<char>(c));
        inGroup = (inGroup + 1) % 4;
    }
    // Rejects text that ends after the first of two padding signs or in the middle of a group.
    // Empty text passes and decodes to empty data.
    if (state == kSecondPad || (state == kData && inGroup != 0)) return std::nullopt;
    compact.append(padding, '=');
    if (compact.size() / 4 * 3 - padding > 3 * (text.size() / 4)) return std::nullopt;

    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    // The macro gives an upper bound for the output. The decoder then reports the bytes actually
    // written in length, and the buffer is cut to that: QQ== reserves three bytes and keeps one.
    platform::Data out(BASE64_DECODE_LENGTH(compact.size()));
    std::size_t length = out.size();
    if (!base64_decode_update(&ctx, &length, out.data(), compact.size(), compact.data()) || !base64_decode_final(&ctx))
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<platform::Data> com_qz_kpw_dataFromHexadecimalRepresentation(std::string_view text) {
    platform::Data out;
    if (text.size() < 2) return out;
    out.reserve(text.size() / 2);
    // Takes digits in pairs and leaves an odd last one unread, so 4a4 gives the single byte 0x4a.
    // Text of fewer than two characters gives empty data, not a failure.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = dmtext::hexValue(static_cast<unsigned char>(text[i]));
        const int lo = dmtext::hexValue(static_cast<unsigned char>(text[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string com_qz_kpw_hexadecimalRepresentationString(std::string_view text) {
    return com_qz_kpw_hexadecimalRepresentationString(platform::Data(text.begin(), text.end()));
}

std::optional<std::string> com_qz_kpw_stringFromHexadecimalRepresentation(std::string_view text) {
    auto bytes = com_qz_kpw_dataFromHexadecimalRepresentation(text);
    if (!bytes) return std::nullopt;
    std::string s(bytes->begin(), bytes->end());
    // Any bytes can be written in hexadecimal, but only valid UTF-8 comes back as a string: c3a9
    // gives é and ff gives nothing.
    if (!dmtext::isValidUTF8(s)) return std::nullopt;
    return s;
}

std::optional<std::array<float, 3>> com_qz_kpw_RGBFromHexadecimalRepresentation(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<float, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
        const int hi = dmtext::hexValue(static_cast<unsigned char>(text[1 + 2 * i]));
        if (hi < 0) return std::nullopt;
        const int lo = dmtext::hexValue(static_cast<unsigned char>(text[2 + 2 * i]));
        // A pair such as 1G therefore counts as 1, not 16, whereas a bad first digit rejects the
        // whole colour. For #FF8000 the results are 1, 128 / 255 or about 0.502, and 0.
        const int value = lo < 0 ? hi : (hi << 4) | lo;  // a scan stops at the first non-digit
        rgb[static_cast<std::size_t>(i)] = static_cast<float>(value) / 255.0f;
    }
    return rgb;
}

std::string com_qz_kpw_stringByEncodingToURLNotation(std::string_view text) {
    // Malformed UTF-8 is returned without any escaping.
    if (!dmtext::isValidUTF8(text)) return std::string(text);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedOrKept(c)) {
            out.push_back(ch);
        } else {
            // Works byte by byte, so a character outside ASCII gives one escape for each of its
            // bytes: é becomes %C3%A9, and a space becomes %20.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string com_qz_kpw_trimCharactersInSet(std::string_view text, std::string_view set) {
    std::vector<char32_t> cps;
    std::vector<char32_t> members;
    // Code points are compared so that characters sharing a byte are not confused: è and é both
    // start with 0xC3, and trimming bytes of é would damage è. If either argument is malformed,
    // bytes are all that is left to compare.
    if (!dmtext::decodeUTF8(text, cps) || !dmtext::decodeUTF8(set, members)) {
        // Malformed text: trim byte-wise.
        const auto first = text.find_first_not_of(set);
        if (first == std::string_view::npos) return std::string();
        const auto last = text.find_last_not_of(set);
        return std::string(text.substr(first, last - first + 1));
    }
    auto inSet = [&](char32_t cp) {
        for (char32_t m : members) {
            if (m == cp) return true;
        }
        return false;
    };
    // Both scans stop where they meet, so text made up entirely of set members gives an empty
    // string.
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && inSet(cps[begin])) ++begin;
    while (end > begin && inSet(cps[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) dmtext::appendUTF8(out, cps[i]);
    return out;
}

std::uint64_t com_qz_kpw_MD5Hash(std::string_view text) {
    return dmdigest::md5Fold(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// These two look only for the separator and do not validate the address. An IPv6 address with a
// dotted IPv4 tail satisfies both.
bool com_qz_kpw_isIPv4Adress(std::string_view text) { return text.find('.') != std::string_view::npos; }
bool com_qz_kpw_isIPv6Adress(std::string_view text) { return text.find(':') != std::string_view::npos; }
bool com_qz_kpw_isIPv6LinkLocalAdress(std::string_view text) {
    return dmtext::uppercase(text).starts_with("FE80::");
}

// Empty text counts as alphanumeric, since no character fails the test; malformed UTF-8 does not.
bool com_qz_kpw_isAlphanumericString(std::string_view text) {
    std::vector<char32_t> cps;
    if (!dmtext::decodeUTF8(text, cps)) return false;
    for (char32_t cp : cps) {
        if (!dmtext::isLetterOrDigit(cp)) return false;
    }
    return true;
}

namespace {

// Cursor over a view whose text must outlive it. The scan methods skip leading white space first,
// and a failed one may leave pos after that space.
struct Scanner {
    std::string_view s;
    std::size_t pos = 0;
    void skipSpace() {
        while (pos < s.size() && dmtext::isSpace(static_cast<unsigned char>(s[pos]))) ++pos;
    }
    bool scanSet(bool (*member)(char)) {
        skipSpace();
        const std::size_t start = pos;
        while (pos < s.size() && member(s[pos])) ++pos;
        return pos > start;
    }
    bool scanChar(char c) {
        skipSpace();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // [+-]digits[.digits][e[+-]digits] or [+-].digits...
    bool scanFloat(float& out) {
        skipSpace();
        std::size_t p = pos;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        // Digits on both sides of the point are counted together, so one on either side is enough
        // and a lone point or sign fails.
        std::size_t digits = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
        if (p < s.size() && s[p] == '.') {
            ++p;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
        }
        if (digits == 0) return false;
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
            // Looks ahead with a second index, because an e may begin a unit instead of an
            // exponent: in 2em no digit follows, so the number ends at 2 and em is left for the
            // caller.
            std::size_t q = p + 1;
            if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
            std::size_t expDigits = 0;
            while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q, ++expDigits;
            if (expDigits) p = q;
        }
        double value = 0;
        if (!platform::parseDouble(s.substr(pos, p - pos), value)) return false;
        out = static_cast<float>(value);
        // Moved only once the number has been converted, so a failure does not consume part of it.
        pos = p;
        return true;
    }
};

// Neither this set nor the next has upper-case letters; the caller lowercases the text before
// scanning.
bool isClassChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'; }
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool com_qz_kpw_scanMediaWidth(std::string_view text, float* width, float* length, std::string* units) {
    // Kept in a named variable because the scanner holds only a view of it.
    const std::string lower = dmtext::lowercase(text);
    Scanner sc{lower};
    float w = 0;
    float l = 0;
    // The operands run from left to right and stop at the first failure. In na_letter_8.5x11in
    // they take na, letter, 8.5 and 11, leaving in as the units.
    if (!sc.scanSet(&isClassChar) || !sc.scanChar('_') || !sc.scanSet(&isNameChar) || !sc.scanChar('_') ||
        !sc.scanFloat(w) || !sc.scanChar('x') || !sc.scanFloat(l)) {
        return false;
    }
    sc.skipSpace();
    // Units are required. The outputs are written only after this last check, so a failed scan
    // leaves them untouched, and a null pointer skips that output.
    if (sc.pos >= lower.size()) return false;
    if (width) *width = w;
    if (length) *length = l;
    if (units) *units = lower.substr(sc.pos);
    return true;
}

std::optional<platform::Dictionary> com_qz_kpw_dictionaryFromTokens(std::string_view text) {
    platform::Dictionary out;
    std::size_t start = 0;
    // After the last token, start is one past the size and the loop ends. A trailing semicolon
    // leaves start equal to the size, which gives one more, empty token that is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(start, end - start);
        const std::size_t eq = token.find('=');
        // Only tokens with exactly one equals sign count: a=1;b=2;c=3=4;d gives a and b. Either
        // side of the sign may be empty.
        if (eq != std::string_view::npos && token.find('=', eq + 1) == std::string_view::npos) {
            out.set(std::string(token.substr(0, eq)), platform::Value(std::string(token.substr(eq + 1))));
        }
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string com_qz_kpw_capitalizedString(std::string_view text) {
    std::vector<char32_t> cps;
    if (text.empty() || !dmtext::decodeUTF8(text, cps)) return std::string(text);
    std::string out;
    // Only the first code point changes; the rest is copied as it is, not lowercased.
    dmtext::appendUTF8(out, dmtext::toUpper(cps[0]));
    for (std::size_t i = 1; i < cps.size(); ++i) dmtext::appendUTF8(out, cps[i]);
    return out;
}

std::optional<std::string> com_qz_kpw_valueForPPDAttribute(std::string_view line, std::string_view attribute) {
    // The star and the colon are part of the search, so an attribute name that is only the
    // beginning of a longer one does not match.
    const std::string key = "*" + std::string(attribute) + ":";
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t colonEnd = at + key.size();
    if (colonEnd >= line.size()) return std::nullopt;  // nothing follows the colon
    const std::size_t start = colonEnd + 1;           // the blank after the colon
    // The line must still carry its one-character line end. From *PageSize: "A4" with that end,
    // the closing quote and the end are dropped, giving A4. The size check before the cut keeps
    // the unsigned length from wrapping.
    if (start < line.size() && line[start] == '"') {
        // From after the opening quote to the end, less the closing quote and the line end.
        if (line.size() < start + 1 + 2) return std::nullopt;
        return std::string(line.substr(start + 1, line.size() - 2 - (start + 1)));
    }
    if (line.size() < start + 1) return std::nullopt;
    // Unquoted values lose only the line end, so *ColorDevice: True gives True. The check above
    // ensures that there is a character to drop.
    return std::string(line.substr(start, line.size() - 1 - start));
}
