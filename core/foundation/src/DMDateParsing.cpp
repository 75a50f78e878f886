// Date parsing and formatting of the string and date extensions.
#include <time.h>

#include <cmath>
#include <cstring>

#include "DMText.h"
#include "core/foundation/DMDateExtension.h"
#include "core/foundation/DMStringExtension.h"
#include "platform/foundation/Format.h"

namespace {

// Collects what a parser reads before toDate checks it. A field the text does not mention keeps
// its default, so a bare time of day lands on 1 January 1970.
struct Fields {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;       // of a second
    int yearDay = -1;          // %j, 1-based
    int pm = -1;               // %p: 0 am, 1 pm
    // Set by %I, so that toDate applies the 1 to 12 range and the am/pm mark; with %H the mark has
    // no effect.
    bool hour12 = false;
    bool hasZone = false;
    long offset = 0;           // seconds east of UTC
};

// Reading position over a text that must outlive it. A failed literal or word leaves the position
// alone, but a failed number may already have consumed digits, so a caller that wants to go on
// must restore pos itself.
struct Cursor {
    std::string_view s;
    std::size_t pos = 0;
    bool atEnd() const { return pos >= s.size(); }
    bool literal(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // 1 to maxDigits digits.
    bool number(int maxDigits, int& out, int minDigits = 1) {
        int n = 0;
        int v = 0;
        // Takes as many digits as it may, which lets adjoining fields work: with limits of 4, 2
        // and 2, 20240131 splits into 2024, 01 and 31. out is written only on success.
        while (n < maxDigits && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            v = v * 10 + (s[pos] - '0');
            ++pos;
            ++n;
        }
        if (n < minDigits) return false;
        out = v;
        return true;
    }
    // digits as a fraction: "5" -> 0.5, "123" -> 0.123.
    bool fraction(double& out, int maxDigits = 9) {
        int n = 0;
        double scale = 0.1;
        double v = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits beyond maxDigits are consumed but add nothing, so a longer fraction still
            // parses and the cursor ends up after it.
            if (n < maxDigits) {
                v += (s[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
            ++n;
        }
        if (n == 0) return false;
        out = v;
        return true;
    }
    bool word(const char* const* words, int count, int& index) {
        for (int i = 0; i < count; ++i) {
            const std::size_t len = std::strlen(words[i]);
            // The length test comes first because the view need not end in a null byte. Case is
            // ignored and the first matching entry wins.
            if (s.size() - pos >= len && strncasecmp(s.data() + pos, words[i], len) == 0) {
                index = i;
                pos += len;
                return true;
            }
        }
        return false;
    }
    // +hhmm, +hh:mm or +hh (and "Z" when allowZ).
    bool zone(long& offset, bool allowZ, bool requireColon) {
        if (allowZ && literal('Z')) {
            offset = 0;
            return true;
        }
        if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int hh = 0;
        int mm = 0;
        // The hour needs both digits; with a single one, the split between hours and minutes would
        // be unclear.
        if (!number(2, hh, 2)) return false;
        if (literal(':')) {
            if (!number(2, mm, 2)) return false;
        } else if (requireColon) {
            // Accept the basic forms too, as lenient parsers do.
            const std::size_t save = pos;
            if (!number(2, mm, 2)) pos = save, mm = 0;
        } else {
            const std::size_t save = pos;
            // Minutes are optional here. number may have taken one digit before failing, so the
            // position goes back: +053 reads as +05 with the 3 left over, which the callers'
            // end-of-text check then rejects.
            if (!number(2, mm, 2)) pos = save, mm = 0;
        }
        if (hh > 23 || mm > 59) return false;
        // +0530 gives 5 * 3600 + 30 * 60 = 19800, and -0800 gives -28800.
        offset = sign * (hh * 3600L + mm * 60L);
        return true;
    }
};

const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                               "August", "September", "October", "November", "December"};
const char* const kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, since it indexes the table; callers check the month first.
int daysInMonth(int y, int m) {
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDaysIn[m - 1];
}

// Fields to a date; wall-clock fields read in the system time zone unless a zone was parsed
// (or utc is set).
std::optional<platform::Date> toDate(Fields f, bool utc) {
    if (f.hour12) {
        if (f.hour < 1 || f.hour > 12) return std::nullopt;
        // The remainder turns 12 into 0 before the half day is added: 12 AM becomes 0, 12 PM
        // becomes 12 and 3 PM becomes 15. Without a mark the hour stays as read.
        if (f.pm >= 0) f.hour = (f.hour % 12) + (f.pm ? 12 : 0);
    }
    // A day of the year replaces any month and day. Day 60 less January's 31 leaves 29, which is
    // 29 February in 2024 but, less another 28, 1 March in 2023. The check against the year's
    // length keeps the month from running past December.
    if (f.yearDay > 0) {
        int doy = f.yearDay;
        if (doy > (isLeap(f.year) ? 366 : 365)) return std::nullopt;
        f.month = 1;
        while (doy > daysInMonth(f.year, f.month)) doy -= daysInMonth(f.year, f.month++);
        f.day = doy;
    }
    // The month is tested before daysInMonth uses it as an index. Second 60 is let through for
    // leap seconds, and the conversion below carries it into the next minute. No test for negative
    // values is needed, as the cursor reads digits only.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 ||
        f.minute > 59 || f.second > 60) {
        return std::nullopt;
    }
    tm t{};
    // tm counts years from 1900 and months from 0.
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    time_t secs;
    if (f.hasZone || utc) {
        // timegm takes the fields as UTC, so the zone's offset is subtracted afterwards: 12:00 at
        // +02:00 is 10:00 UTC. A parsed zone takes precedence over the utc flag.
        secs = timegm(&t);
        secs -= f.hasZone ? f.offset : 0;
    } else {
        // A negative value makes mktime work out for itself whether daylight saving time applies;
        // the zero left by the initializer would claim that it does not.
        t.tm_isdst = -1;
        secs = mktime(&t);
    }
    // time_t holds whole seconds here, so the fraction joins only after the conversion.
    return platform::Date::fromUnix(static_cast<double>(secs) + f.fraction);
}

// Calendar-format parsing (the old-style "%Y-%m-%d" formats); the whole text must match.
std::optional<platform::Date> parseCalendarFormat(std::string_view text, std::string_view format, bool utc) {
    // Walks format and text side by side. Characters outside a % pair, spaces included, must match
    // exactly, and a lone % at the end or an unknown letter fails the parse.
    Cursor c{text};
    Fields f;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            if (!c.literal(format[i])) return std::nullopt;
            continue;
        }
        if (++i >= format.size()) return std::nullopt;
        int v = 0;
        int idx = 0;
        switch (format[i]) {
            case 'Y': if (!c.number(4, f.year)) return std::nullopt; break;
            case 'y':
                if (!c.number(2, v, 2)) return std::nullopt;
                // Two-digit years pivot at 69: 68 becomes 2068 and 69 becomes 1969.
                f.year = v < 69 ? 2000 + v : 1900 + v;
                break;
            case 'm': if (!c.number(2, f.month)) return std::nullopt; break;
            case 'd': if (!c.number(2, f.day)) return std::nullopt; break;
            case 'e':
                // The result is ignored because the padding space is optional: both " 5" and "5"
                // are read.
                c.literal(' ');
                if (!c.number(2, f.day)) return std::nullopt;
                break;
            case 'H': if (!c.number(2, f.hour)) return std::nullopt; break;
            case 'I':
                if (!c.number(2, f.hour)) return std::nullopt;
                f.hour12 = true;
                break;
            case 'M': if (!c.number(2, f.minute)) return std::nullopt; break;
            case 'S': if (!c.number(2, f.second)) return std::nullopt; break;
            case 'F':
                if (!c.number(3, v)) return std::nullopt;
                // The digits count as milliseconds, not as decimal places: 250 gives 0.25 and 5
                // gives 0.005, whereas Cursor::fraction would read 5 as 0.5.
                f.fraction = v / 1000.0;
                break;
            case 'j': if (!c.number(3, f.yearDay)) return std::nullopt; break;
            case 'p': {
                const char* const ampm[] = {"AM", "PM"};
                if (!c.word(ampm, 2, idx)) return std::nullopt;
                f.pm = idx;
                break;
            }
            case 'B':
                if (!c.word(kMonths, 12, idx)) return std::nullopt;
                f.month = idx + 1;
                break;
            case 'b':
                if (!c.word(kMonthsShort, 12, idx)) return std::nullopt;
                f.month = idx + 1;
                break;
            // Weekday names must be real ones, but they are not compared with the date.
            case 'A': if (!c.word(kDays, 7, idx)) return std::nullopt; break;
            case 'a': if (!c.word(kDaysShort, 7, idx)) return std::nullopt; break;
            case 'z':
                // A bare Z is refused here; the cursor takes it only for the Zone token.
                if (!c.zone(f.offset, false, false)) return std::nullopt;
                f.hasZone = true;
                break;
            case 'Z': {
                const char* const names[] = {"GMT", "UTC"};
                if (!c.word(names, 2, idx)) return std::nullopt;
                f.offset = 0;
                // The name may carry an offset: GMT+0200 gives 7200, plain GMT gives 0. A sign
                // that does not start a valid offset fails the whole parse.
                if (!c.atEnd() && (text[c.pos] == '+' || text[c.pos] == '-') && !c.zone(f.offset, false, false)) {
                    return std::nullopt;
                }
                f.hasZone = true;
                break;
            }
            case '%': if (!c.literal('%')) return std::nullopt; break;
            default: return std::nullopt;
        }
    }
    if (!c.atEnd()) return std::nullopt;
    return toDate(f, utc);
}

// The fixed date patterns of com_qz_kpw_fetchDate, written as tokens.
enum class Token { Year, Month, Day, Hour, Minute, Second, Fraction, Zone, LitDash, LitT, LitColon, LitDot };

// Token counterpart of parseCalendarFormat. The year needs exactly four digits, while the other
// numeric fields accept one or two. Without a Zone token the result is read in the system time
// zone.
std::optional<platform::Date> parsePattern(std::string_view text, const std::vector<Token>& pattern) {
    Cursor c{text};
    Fields f;
    for (Token t : pattern) {
        switch (t) {
            case Token::Year: if (!c.number(4, f.year, 4)) return std::nullopt; break;
            case Token::Month: if (!c.number(2, f.month)) return std::nullopt; break;
            case Token::Day: if (!c.number(2, f.day)) return std::nullopt; break;
            case Token::Hour: if (!c.number(2, f.hour)) return std::nullopt; break;
            case Token::Minute: if (!c.number(2, f.minute)) return std::nullopt; break;
            case Token::Second: if (!c.number(2, f.second)) return std::nullopt; break;
            case Token::Fraction: if (!c.fraction(f.fraction)) return std::nullopt; break;
            case Token::Zone:
                if (!c.zone(f.offset, true, true)) return std::nullopt;
                f.hasZone = true;
                break;
            case Token::LitDash: if (!c.literal('-')) return std::nullopt; break;
            case Token::LitT: if (!c.literal('T')) return std::nullopt; break;
            case Token::LitColon: if (!c.literal(':')) return std::nullopt; break;
            case Token::LitDot: if (!c.literal('.')) return std::nullopt; break;
        }
    }
    if (!c.atEnd()) return std::nullopt;
    return toDate(f, false);
}

}  // namespace

std::optional<platform::Date> com_qz_kpw_dateUsingFormat(std::string_view text, std::string_view format) {
    return parseCalendarFormat(text, format, false);
}

std::optional<platform::Date> com_qz_kpw_dateUsingAlternateFormatsWithTimeZone(std::string_view text) {
    // The first format expects a dot directly before the offset, as in 10:00:00.+0200. Text
    // without any zone falls to the second format and is taken as UTC, unlike in
    // com_qz_kpw_dateUsingFormat.
    if (auto d = parseCalendarFormat(text, "%Y-%m-%dT%H:%M:%S.%z", false)) return d;
    return parseCalendarFormat(text, "%Y-%m-%dT%H:%M:%S", true);
}

std::optional<platform::Date> com_qz_kpw_fetchDate(std::string_view text) {
    using T = Token;
    static const std::vector<T> kDateTime = {T::Year, T::LitDash, T::Month, T::LitDash, T::Day, T::LitT,
                                             T::Hour, T::LitColon, T::Minute, T::LitColon, T::Second};
    // Takes base by value, so extending it leaves kDateTime itself unchanged.
    auto with = [](std::vector<T> base, std::initializer_list<T> more) {
        base.insert(base.end(), more);
        return base;
    };
    static const std::vector<std::vector<T>> kPatterns = {
        with(kDateTime, {T::LitDot, T::Fraction, T::Zone}),       // yyyy-MM-dd'T'HH:mm:ss.SZZZZZ
        with(kDateTime, {T::Zone}),                               // yyyy-MM-dd'T'HH:mm:ssZZZZZ
        with(kDateTime, {T::LitDot, T::Fraction}),                // yyyy-MM-dd'T'HH:mm:ss.S
        kDateTime,                                                // yyyy-MM-dd'T'HH:mm:ss
        {T::Hour, T::LitColon, T::Minute, T::LitColon, T::Second},                             // HH:mm:ss
        {T::Hour, T::LitColon, T::Minute, T::LitColon, T::Second, T::LitDot, T::Fraction},     // HH:mm:ss.S
    };
    // Each pattern must use up the whole text, so a shorter one cannot accept a longer text by
    // ignoring its tail.
    for (const auto& pattern : kPatterns) {
        if (auto d = parsePattern(text, pattern)) return d;
    }
    return std::nullopt;
}

std::optional<platform::Date> com_qz_kpw_fetchDateIgnoringTimeZone(std::string_view text) {
    std::string_view s = text;
    // Cuts the zone off and keeps the wall-clock digits, so 10:00:00+02:00 becomes 10:00 in the
    // system time zone. Without a Z, only a six-character suffix such as +02:00 is cut, recognized
    // by its sign.
    if (const auto z = s.find('Z'); z != std::string_view::npos) {
        s = s.substr(0, z);
    } else if (s.size() > 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-')) {
        s = s.substr(0, s.size() - 6);
    }
    return com_qz_kpw_fetchDate(s);
}

std::string com_qz_kpw_dateDescriptionWithTimeZone(const platform::Date& date, std::optional<long> gmtOffsetSeconds) {
    // Rounds down rather than toward zero, so that times before 1970 fall in the right second:
    // -0.5 becomes -1, not 0.
    const double unix = std::floor(date.unixTime());
    time_t secs = static_cast<time_t>(unix);
    long offset;
    tm t{};
    if (gmtOffsetSeconds) {
        offset = *gmtOffsetSeconds;
        // Shifting the time and then splitting it as UTC yields the wall clock at the requested
        // offset without touching the process time zone.
        time_t shifted = secs + offset;
        gmtime_r(&shifted, &t);
    } else {
        localtime_r(&secs, &t);
        offset = t.tm_gmtoff;
    }
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
    std::string out(buf);
    if (offset == 0) return out + "Z";
    // The sign is printed separately, so the divisions work on the magnitude: -19800 gives 19800 /
    // 3600 = 5 and 330 % 60 = 30, printed as -05:30.
    const long a = offset < 0 ? -offset : offset;
    out += platform::formatC("%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return out;
}
