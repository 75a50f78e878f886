// Helpers that put outside values into XPath expressions and qz-matches patterns safely.
//
// Values from jobs or devices (media names, pen configurations, options) must never
// change what an expression selects: quote them as XPath literals, and escape them
// before they go into a regular expression.
#pragma once

#include <string>
#include <string_view>

namespace outside {

// s as one XPath 1.0 string literal: 'a', "a'b", or concat('a',"'",'b') when s
// holds both quote kinds. The result always evaluates to exactly s.
std::string xpathLiteral(std::string_view s);

// s with every POSIX extended-regex special character (. [ ] ( ) * + ? { } | ^ $ \)
// preceded by a backslash, so the pattern matches s literally.
std::string regexEscape(std::string_view s);

// "(^|[[:space:]])" + regexEscape(word) + "($|[[:space:]])": matches an attribute in
// which word is one whole blank-separated word. Not yet an XPath literal; wrap it
// with xpathLiteral before inserting it into an expression.
std::string wholeWordPattern(std::string_view word);

// wholeWordPattern(word) as an XPath literal, ready for qz-matches(@attr, ...).
std::string wholeWordPatternLiteral(std::string_view word);

}  // namespace outside
