// Text readers of the info trees.
#include "DMInfoValueParsing.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace dminfo {

// Turns element text into numbers and dates without throwing on malformed input: numbers fall back
// to 0 and dates to an empty optional. The comparison goes byte by byte through tolower, and when
// one text is a prefix of the other, the shorter comes first.
int compareCaseInsensitive(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

float floatFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over here.
    if (i < text.size() && text[i] == '+') ++i;
    float value = 0;
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // Trailing text is ignored, so "2.5mm" gives 2.5; no digits or a number out of float's range
    // gives 0.
    return result.ec == std::errc() ? value : 0.0f;
}

long long integerFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value > (__LONG_LONG_MAX__ - 9) / 10) break;  // saturate rather than overflow
        value = value * 10 + (text[i++] - '0');
    }
    return negative ? -value : value;
}

std::optional<platform::Date> dateFromText(std::string_view text) {
    int y, mo, d, h, mi, s, n = 0;
    char sign = '+';
    int offset = 0;
    const std::string copy(text);
    // All eight fields must be read, the zone included; %n does not add to the count.
    if (std::sscanf(copy.c_str(), "%d-%d-%d %d:%d:%d %c%4d%n", &y, &mo, &d, &h, &mi, &s, &sign, &offset, &n) < 8 ||
        (sign != '+' && sign != '-') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever the machine's time zone, and carries surplus days
    // over: 30 February becomes 1 or 2 March.
    const long long utc = static_cast<long long>(timegm(&tm));
    // Splits hhmm: 130 gives 1 * 3600 + 30 * 60 = 5400 seconds. A plus zone is ahead of UTC and is
    // subtracted, so 02:10 +0100 is 01:10 UTC.
    const int offsetSeconds = (offset / 100) * 3600 + (offset % 100) * 60;
    return platform::Date::fromUnix(static_cast<double>(utc - (sign == '-' ? -offsetSeconds : offsetSeconds)));
}

}  // namespace dminfo
