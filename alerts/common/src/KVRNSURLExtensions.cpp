/*
 * Splits a launch URL into host, action and query, and a query into decoded key and value pairs.
 * QzAlertsReadLaunchURL checks the whole text before cutting it up and decodes only the path; the
 * query stays percent-encoded until the enumeration has split it at "&" and "=", so an escaped "&"
 * (%26) stays inside its value. com_orvane_ch_queryParameters is that enumeration with a block
 * that fills a map. The functions share no state.
 */
#include "alerts-common/KVRNSURLExtensions.h"

#include <cstddef>

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned cp = 0;
        if (c < 0x80) { ++i; continue; }
        // 0xC0 and 0xC1 could only start overlong forms and 0x80 to 0xBF are continuation bytes,
        // so these fall through to false. C3 A9 starts with cp 3 and ends as 3 << 6 | 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Catches what the lead byte cannot show: E0 80 80 decodes to 0, below 0x800, and F4 90 80
        // 80 to 0x110000.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The scanner's white space: blanks, tabs and line ends are skipped before each token.
bool isScanSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over borrowed text, which must outlive both the scanner and the views it hands out. The
// position only moves forward.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool atEnd() {
        skipSpace();
        return pos_ >= text_.size();
    }
    // Text up to (not including) the first of stops, white space skipped before; nothing
    // when it would be empty.
    std::optional<std::string_view> scanUpTo(std::string_view stops) {
        skipSpace();
        std::size_t start = pos_;
        while (pos_ < text_.size() && stops.find(text_[pos_]) == std::string_view::npos) ++pos_;
        if (pos_ == start) return std::nullopt;
        return text_.substr(start, pos_ - start);
    }
    // The character at the position (after white space), or 0 at the end.
    char peek() {
        skipSpace();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    // Skips no white space itself: the atEnd() or peek() before it has already put the position on
    // the delimiter.
    void step() {
        if (pos_ < text_.size()) ++pos_;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && isScanSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> QzAlertsPercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // An escape needs three characters counting the "%", so "%4" at the end fails here, before
        // the two reads below.
        if (text.size() - i < 3) return std::nullopt;
        int hi = hexValue(static_cast<unsigned char>(text[i + 1]));
        int lo = hexValue(static_cast<unsigned char>(text[i + 2]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the finished bytes, since one character may span several escapes: "%C3%A9"
    // passes, "%C3" alone does not.
    if (!isUTF8(out)) return std::nullopt;
    return out;
}

std::optional<QzAlertsLaunchURL> QzAlertsReadLaunchURL(std::string_view url) {
    if (!isUTF8(url)) return std::nullopt;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon) != kQzAlertsLaunchURLScheme) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    // The fragment goes first, so a "?" behind the "#" cannot start a query.
    std::size_t hashAt = rest.find('#');
    if (hashAt != std::string_view::npos) rest = rest.substr(0, hashAt);
    std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    // user information and port are no part of the host
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 address has colons of its own, so it ends at "]" and not at the first ":";
    // "[::1]:99" gives "[::1]".
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (std::size_t portAt = host.find(':'); portAt != std::string_view::npos) {
        host = host.substr(0, portAt);
    }
    if (host.empty()) return std::nullopt;

    QzAlertsLaunchURL result;
    result.host = std::string(host);
    std::size_t q = rest.find('?');
    std::string_view path = rest.substr(0, q);
    // Set even when nothing follows the "?": "a?" gives an empty query, "a" gives none.
    if (q != std::string_view::npos) result.query = std::string(rest.substr(q + 1));
    auto decodedPath = QzAlertsPercentDecode(path);
    if (!decodedPath) return std::nullopt;
    // Trimmed after decoding, so an escaped slash (%2F) at either end goes too.
    std::string_view action = *decodedPath;
    while (!action.empty() && action.front() == '/') action.remove_prefix(1);
    while (!action.empty() && action.back() == '/') action.remove_suffix(1);
    result.action = std::string(action);
    return result;
}

void com_orvane_ch_enumerateQueryParametersUsingBlock(const std::optional<std::string>& query,
                                                      const QzQueryParameterBlock& block) {
    if (!query || query->empty() || !block) return;
    Scanner scanner(*query);
    while (!scanner.atEnd()) {
        auto key = scanner.scanUpTo("=&");
        // An empty key ends the whole scan, as in "=1&b=2" or at the second "&" of "a=1&&b=2". So
        // does a key with nothing after it.
        if (!key || scanner.atEnd()) return;
        char delimiter = scanner.peek();
        scanner.step();
        if (delimiter == '&') continue;
        std::string value;
        // Nothing scanned means an empty value, and the position stays put. In "a=&b=2" the pair
        // ("a", "") is reported, then the "&" still standing there makes the next key empty and
        // ends the scan.
        if (auto raw = scanner.scanUpTo("&")) {
            auto decoded = QzAlertsPercentDecode(*raw);
            // The "&" has not been stepped over yet, so the next round finds an empty key and
            // returns: a bad value also ends the scan.
            if (!decoded) continue;
            value = std::move(*decoded);
            if (!scanner.atEnd()) scanner.step();
        }
        // By now the position is past the value and its "&", so a bad key costs only its own pair.
        auto decodedKey = QzAlertsPercentDecode(*key);
        if (decodedKey && !decodedKey->empty()) {
            bool stop = false;
            block(*decodedKey, value, stop);
            if (stop) return;
        }
    }
}

std::optional<std::map<std::string, std::string>> com_orvane_ch_queryParameters(const std::optional<std::string>& query) {
    if (!query) return std::nullopt;
    std::map<std::string, std::string> parameters;
    com_orvane_ch_enumerateQueryParametersUsingBlock(query, [&](const std::string& k, const std::string& v, bool&) {
        parameters[k] = v;
    });
    return parameters;
}

bool QzAlertsBoolValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isScanSpace(static_cast<unsigned char>(text[i]))) ++i;
    // One sign at most: " +01" gets to "1" and is true, "+-1" stops at "-" and is false.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}
