/*
 * Turns arbitrary text into XPath string literals and POSIX extended patterns that match it as
 * itself. For a whole-word test the text is escaped for the regex first, and the finished pattern
 * is then quoted for XPath.
 */
#include "outside/driver-core/XPathQuoting.h"

#include <cstring>

namespace outside {

// XPath 1.0 literals have no escape character, so the quote the text lacks is used. Text with
// both, such as a'b"c, becomes concat('a',"'",'b"c','').
std::string xpathLiteral(std::string_view s) {
    if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
    if (s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";
    // Both quote kinds: split at every apostrophe and rejoin with "'".
    std::string out = "concat(";
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t q = s.find('\'', start);
        std::string_view piece = s.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
        if (!piece.empty()) {
            if (!first) out += ',';
            out += "'" + std::string(piece) + "'";
            first = false;
        }
        if (q == std::string_view::npos) break;
        if (!first) out += ',';
        out += "\"'\"";
        first = false;
        start = q + 1;
    }
    // concat() needs two arguments at least.
    out += first ? "'',''" : ",''";
    out += ')';
    return out;
}

std::string regexEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        // strchr() also finds the terminating NUL, so without the first test a NUL byte would get
        // a backslash.
        if (c != '\0' && std::strchr(".[](){}*+?|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
}

std::string wholeWordPattern(std::string_view word) {
    // Words are bounded by white space or the ends of the text: "A4" is found in "Letter A4" but
    // not in "A4x".
    return "(^|[[:space:]])" + regexEscape(word) + "($|[[:space:]])";
}

std::string wholeWordPatternLiteral(std::string_view word) { return xpathLiteral(wholeWordPattern(word)); }

}  // namespace outside
