// Small text helpers shared by Core's foundation sources (private).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dmtext {

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);
// Decodes well-formed UTF-8 into code points; false when malformed.
bool decodeUTF8(std::string_view bytes, std::vector<char32_t>& out);
void appendUTF8(std::string& out, char32_t cp);
// ASCII white space and line ends: blank, tab, LF, VT, FF, CR.
bool isSpace(unsigned char c);
std::string_view trimSpace(std::string_view text);

}  // namespace dmtext

namespace dmtext {

// Unicode case mapping and classes of the C.UTF-8 locale (ASCII rules when it is missing).
char32_t toLower(char32_t cp);
char32_t toUpper(char32_t cp);
bool isLetter(char32_t cp);
bool isLetterOrDigit(char32_t cp);
// Case-maps valid UTF-8; malformed input is mapped byte-wise in ASCII.
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);
int hexValue(unsigned char c);  // -1 when not a hexadecimal digit
// The local wall-clock time in strftime's format, followed by ".mmm" milliseconds (log lines).
std::string localTimeWithMillis(const char* format);

}  // namespace dmtext
