// %@ text formatting and number parsing in the C locale.
#include "platform/foundation/Format.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "Utf16.h"

namespace platform {

namespace {

// The C locale, created once; uselocale() switches only the calling thread.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Installs the C locale on the calling thread and puts the previous one back at scope exit, so
// early returns restore it too. Copying is deleted because a second destructor would restore it
// twice.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(cLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

// Formats into a stack buffer and measures in the same call: vsnprintf returns the full length, so
// 255 characters or fewer are done in one pass, while 300 need a second pass into a 301-byte
// string.
std::string vformatC(const char* format, va_list ap) {
    ScopedCLocale c;
    va_list copy;
    // The first pass consumes its va_list, so it gets a copy and ap stays usable for the second
    // pass.
    va_copy(copy, ap);
    char buf[256];
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    // Drops the extra byte that held vsnprintf's terminating NUL.
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string formatC(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = vformatC(format, ap);
    va_end(ap);
    return out;
}

std::string plainText(const Value& v) {
    switch (v.type()) {
        case Value::Type::String: return *v.string();
        case Value::Type::Integer: return std::to_string(v.toInt());
        // %g keeps six significant digits, so 1234567.0 becomes 1.23457e+06.
        case Value::Type::Real: return formatC("%g", v.toDouble());
        case Value::Type::Bool: return v.toBool() ? "1" : "0";
        case Value::Type::Null: return "(null)";
        default: return v.description();
    }
}

// Walks the format once, taking args in order through next. A conversion with no argument left
// adds nothing to the output, and an unknown conversion takes no argument, so later ones still
// line up.
std::string formatText(std::string_view format, const std::vector<Value>& args) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= format.size()) {
            out += '%';
            break;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        if (format[i + 1] == '@') {
            if (next < args.size()) out += plainText(args[next++]);
            i += 2;
            continue;
        }
        // A printf conversion: flags, width, precision, length, conversion.
        size_t j = i + 1;
        auto in = [&](const char* set) { return j < format.size() && std::strchr(set, format[j]); };
        while (in("-+ #0")) ++j;
        while (in("0123456789")) ++j;
        if (in(".")) {
            ++j;
            while (in("0123456789")) ++j;
        }
        // Length modifiers are dropped because the argument's width is fixed by the casts below:
        // %5hd yields the spec %5, then %5lld with a long long argument, so format and type agree.
        std::string spec(format.substr(i, j - i));  // without length modifiers
        while (in("hlLqjzt")) ++j;
        // The format ended inside a conversion, so the unfinished text is kept as written.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conv = format[j];
        const Value& arg = next < args.size() ? args[next] : Value::null();
        const bool have = next < args.size();
        switch (conv) {
            case 'd': case 'i':
                if (have) out += formatC((spec + "lld").c_str(), static_cast<long long>(arg.toInt()));
                ++next;
                break;
            case 'u': case 'x': case 'X': case 'o':
                if (have)
                    out += formatC((spec + "ll" + conv).c_str(),
                                   static_cast<unsigned long long>(arg.toInt()));
                ++next;
                break;
            case 'f': case 'F': case 'g': case 'G': case 'e': case 'E':
                if (have) out += formatC((spec + conv).c_str(), arg.toDouble());
                ++next;
                break;
            case 's':
                if (have) out += formatC((spec + "s").c_str(), plainText(arg).c_str());
                ++next;
                break;
            case 'c':
                if (have) out += static_cast<char>(arg.toInt());
                ++next;
                break;
            default:
                // Unknown conversion: keep the text as written.
                out.append(format.substr(i, j - i + 1));
                break;
        }
        i = j + 1;
    }
    return out;
}

// Reads base 10 and wants the text used up to its end: "-42" and " 42" parse, "42 " and "42x" do
// not. out is written only on success.
bool parseInt64(std::string_view text, long long& out) {
    if (text.empty() || text.size() > 64) return false;
    char buf[72];
    // A string_view need not end in a NUL but strtoll needs one; the 64-character limit leaves
    // room for it in buf.
    text.copy(buf, text.size());
    buf[text.size()] = '\0';
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(buf, &end, 10);
    // errno catches values outside long long, and end == buf means no digits were found.
    if (errno != 0 || end == buf || *end != '\0') return false;
    out = v;
    return true;
}

bool isValidUtf8(std::string_view text) { return utf8::isValid(text); }

bool parseDouble(std::string_view text, double& out) {
    if (text.empty() || text.size() > 256) return false;
    std::string buf(text);
    errno = 0;
    char* end = nullptr;
    const double v = strtod_l(buf.c_str(), &end, cLocale());
    // ERANGE rejects results out of range, such as 1e999, which would otherwise come back as
    // infinity.
    if (errno == ERANGE || end == buf.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace platform
