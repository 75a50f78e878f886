/*
 * Converts between UTF-8 bytes and code points, and builds trimming, case mapping, character
 * classes, hex digits and a log time stamp around that. Case mapping decodes the whole text, maps
 * each code point and encodes it again. The character functions answer ASCII themselves and ask a
 * C.UTF-8 locale object about the rest, so the process-wide locale has no influence on them.
 */
#include "DMText.h"

namespace dmtext {

// Appends to out without clearing it. On malformed input the code points decoded before the bad
// sequence stay in out, so a caller must look at the result before using them.
bool decodeUTF8(std::string_view bytes, std::vector<char32_t>& out) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            // Bytes that cannot start a sequence: continuation bytes 0x80 to 0xBF, the leads 0xC0
            // and 0xC1 that could only begin overlong forms, and 0xF5 upwards, which lie past
            // U+10FFFF.
            return false;
        }
        // Catches a sequence cut off by the end of the input before bytes[i + k] is read. Since i
        // < n, the subtraction cannot wrap.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not exclude these: E0 80 80 gives 0, ED A0 80 gives the
        // surrogate U+D800, and F4 90 80 80 gives 0x110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        out.push_back(cp);
        i += len;
    }
    return true;
}

bool isValidUTF8(std::string_view bytes) {
    std::vector<char32_t> scratch;
    scratch.reserve(bytes.size());
    return decodeUTF8(bytes, scratch);
}

// Picks the shortest form for cp. U+20AC takes the three-byte branch and becomes E2 82 AC. The
// value is not checked, so callers pass code points that are valid in UTF-8.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Narrows the view and copies nothing, so the result lives only as long as the caller's text. Text
// made up of white space alone ends as an empty view.
std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace dmtext

#include <locale.h>
#include <wctype.h>

namespace dmtext {
namespace {
locale_t utf8Locale() {
    // Created on the first call and kept for the life of the process. A failed creation is kept as
    // null too, which sends callers to their ASCII fallback without trying again.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}
}  // namespace

char32_t toLower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (locale_t loc = utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    return cp;
}

char32_t toUpper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    if (locale_t loc = utf8Locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
    return cp;
}

bool isLetter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (locale_t loc = utf8Locale()) return iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
    return false;
}

bool isLetterOrDigit(char32_t cp) {
    if (cp < 0x80) return isLetter(cp) || (cp >= '0' && cp <= '9');
    if (locale_t loc = utf8Locale()) return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
    return false;
}

namespace {
std::string mapCase(std::string_view text, char32_t (*map)(char32_t)) {
    std::vector<char32_t> cps;
    std::string out;
    if (!decodeUTF8(text, cps)) {
        for (char c : text) {
            const auto b = static_cast<unsigned char>(c);
            // The map functions keep ASCII within ASCII, so the narrowing cast loses nothing.
            // Other bytes are copied as they are, which keeps the length of malformed text
            // unchanged.
            out.push_back(b < 0x80 ? static_cast<char>(map(b)) : c);
        }
        return out;
    }
    for (char32_t cp : cps) appendUTF8(out, map(cp));
    return out;
}
}  // namespace

std::string lowercase(std::string_view text) { return mapCase(text, &toLower); }
std::string uppercase(std::string_view text) { return mapCase(text, &toUpper); }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace dmtext

#include <time.h>

#include "platform/foundation/Format.h"

namespace dmtext {

std::string localTimeWithMillis(const char* format) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char buf[64];
    // strftime returns 0 when the result does not fit into the 64 bytes; the string then consists
    // of the milliseconds alone.
    const std::size_t n = strftime(buf, sizeof buf, format, &local);
    // Whole milliseconds, cut and not rounded: 7,900,000 ns becomes ".007".
    return std::string(buf, n) + platform::formatC(".%03ld", ts.tv_nsec / 1000000);
}

}  // namespace dmtext
