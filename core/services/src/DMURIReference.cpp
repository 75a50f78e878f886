/*
 * Splits a URI into scheme, authority, host, path, query and fragment, and separately turns
 * percent escapes back into UTF-8 text. parse checks the bytes and escapes of the whole string
 * first, then the scheme, and only then cuts the rest in a fixed order: fragment, authority,
 * query, with the path as what remains. The pieces stay percent-encoded, so an escaped delimiter
 * such as %2F is not mistaken for a real one while splitting. Both entry points answer nullopt on
 * bad input instead of a partial result.
 */
#include "core/services/DMURIReference.h"

#include <cstdint>

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// The -1 for a non-hex byte lies outside 0 to 15, so parse and decode can test for failure with <
// 0.
int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unreserved, reserved (gen-delims and sub-delims) or "%".
bool isURICharacter(unsigned char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

// The lead byte gives the number of continuation bytes and the top bits of the code point; each
// continuation byte then adds six bits.
bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end is
        // refused before s[i + k] is read.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<DMURIReference> DMURIReference::parse(std::string_view text) {
    // The emptiness test must come first, because text[0] is read next.
    if (text.empty() || !isAlpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!isURICharacter(c)) return std::nullopt;
        // Both digits must lie inside the text: in "a%2" the escape starts at 1, and 1 + 2 reaches
        // the size 3, so it is refused.
        if (c == '%' && (i + 2 >= text.size() || hexValue(static_cast<unsigned char>(text[i + 1])) < 0 ||
                         hexValue(static_cast<unsigned char>(text[i + 2])) < 0))
            return std::nullopt;
    }
    // text[0] is already known to be a letter, so the scan starts at the second character and the
    // scheme has at least one.
    std::size_t colon = 1;
    while (colon < text.size() && text[colon] != ':') {
        const auto c = static_cast<unsigned char>(text[colon]);
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        ++colon;
    }
    // Text such as "printer" runs to the end without a colon; a reference without a scheme is
    // refused.
    if (colon >= text.size()) return std::nullopt;

    DMURIReference ref;
    ref.text = std::string(text);
    ref.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first, since a '/' or '?' after '#' belongs to it and would mislead the
    // later searches.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        ref.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?");
        ref.hasAuthority = true;
        ref.authority = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        std::string_view host = ref.authority;
        // User information ends at the last '@' and is left out of host, though it stays in
        // authority.
        if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
        // The colons inside a bracketed IPv6 address are not port separators: "[::1]:631" gives
        // the host "[::1]", brackets included.
        if (!host.empty() && host[0] == '[') {
            const auto close = host.find(']');
            host = close == std::string_view::npos ? host : host.substr(0, close + 1);
        } else if (const auto port = host.find(':'); port != std::string_view::npos) {
            host = host.substr(0, port);
        }
        ref.host = std::string(host);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        ref.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    ref.path = std::string(rest);
    return ref;
}

// Works byte by byte: "%41" gives 4 * 16 + 1 = 65, the letter A. A '+' is copied as it is, not
// turned into a space.
std::optional<std::string> DMURIReference::decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(static_cast<unsigned char>(text[i + 1]));
        const int lo = hexValue(static_cast<unsigned char>(text[i + 2]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // The check has to wait for the whole output, because one character may span several escapes:
    // "%C3%A9" is valid, "%C3" alone is not.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}
