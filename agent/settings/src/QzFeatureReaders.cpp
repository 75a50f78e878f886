// Readers of stored features and the device URI identifier.
// GCC 12 reports the variant copies of platform::Value as maybe uninitialised (a false report).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>

#include "agent/settings/QzFeatureSettings.h"

namespace agent {
namespace {

using platform::Dictionary;
using platform::Value;

// A stored boolean, or a number that is exactly the 8-bit integer 0 or 1.
std::optional<bool> readBool(const Value& v) {
    // A real number counts only when it is exactly 0.0 or 1.0. 0.5, NaN and strings fall through
    // to the last return, so the key is dropped instead of being taken as false.
    if (v.isBool()) return v.toBool();
    if (v.isInteger()) {
        const auto i = v.toInt();
        if (i == 0 || i == 1) return i == 1;
        return std::nullopt;
    }
    if (v.isReal()) {
        const double d = v.toDouble();
        if (d == 0.0 || d == 1.0) return d == 1.0;
    }
    return std::nullopt;
}

// NaN is refused by name. Zero and positive infinity pass, since there is no upper bound.
bool isNonNegativeNumber(const Value& v) {
    return (v.isInteger() || v.isReal()) && !std::isnan(v.toDouble()) && v.toDouble() >= 0;
}

// The cast keeps bytes of 0x80 and above from reaching isxdigit as negative values, for which its
// behaviour is undefined.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Escaping for UTF-8 leaves "%" and "#" as they are; a URL then forms unless an escape is
// broken or a second fragment mark appears.
bool formsURLOnceEscaped(const std::string& s) {
    // The text is only tested, never rewritten. "a#b" passes, while "a#b#c" fails at the second
    // mark. "a%4" fails because its escape needs two characters after the "%" and the text ends
    // after one.
    if (s.empty()) return false;
    int hashes = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '#' && ++hashes > 1) return false;
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
    }
    return true;
}

// The match is exact and case-sensitive, so "All" does not match "all". A value that is not a
// string matches nothing.
bool isOneOf(const Value& v, std::initializer_list<const char*> allowed) {
    const std::string* s = v.string();
    if (!s) return false;
    for (const char* a : allowed)
        if (*s == a) return true;
    return false;
}

// Each kind stands for one test in accept. A new kind needs a case there, or its keys will be
// dropped.
enum class Kind { Bool, NonNegative, String, FaxURL, Recipients, StringArray, DisplayCategory, DismissCategory };

// Ties a key to the feature it belongs to and to the test its value must pass. A key counts only
// under its own feature.
struct KeyRule {
    const char* feature;
    const char* key;
    Kind kind;
};

// The accepted keys, in the order readers look at them.
constexpr KeyRule kAcceptedKeys[] = {
    {"alertSettings", "displaysAlerts", Kind::Bool},
    {"alertSettings", "alertCategoryToDisplay", Kind::DisplayCategory},
    {"alertSettings", "autodismissesAlerts", Kind::Bool},
    {"alertSettings", "alertCategoryToAutodismiss", Kind::DismissCategory},
    {"alertSettings", "autodismissalTimeInterval", Kind::NonNegative},
    {"alertSettings", "displaysCloudAlerts", Kind::Bool},
    {"emailAlertSettings", "sendsEmailAlerts", Kind::Bool},
    {"emailAlertSettings", "emailAlertRecipients", Kind::Recipients},
    {"scanToComputerSettings", "scansToComputer", Kind::Bool},
    {"scanToComputerSettings", "configuredForNetworkConnections", Kind::Bool},
    {"digitalFaxArchiveSettings", "archivesFaxes", Kind::Bool},
    {"digitalFaxArchiveSettings", "faxArchiveDestinationURL", Kind::FaxURL},
    {"digitalFaxArchiveSettings", "faxArchiveDestinationPasswordUUID", Kind::String},
    {"digitalFaxArchiveSettings", "notifiesOfArchivedFaxes", Kind::Bool},
    {"digitalFaxArchiveSettings", "addsMetadataToArchivedFaxes", Kind::Bool},
    {"digitalFaxArchiveSettings", "faxArchiveDestinationRetryTimeInterval", Kind::NonNegative},
    {"productResearchSettings", "notifiesForRapidSnapshots", Kind::Bool},
    {"imageUnloadSettings", "unloadsImages", Kind::Bool},
    {"helpSettings", "displaysHelp", Kind::Bool},
    {"deviceInformation", "modelName", Kind::String},
    {"deviceInformation", "URIs", Kind::StringArray},
};

// Sets out to the value kept for v; false drops the key.
bool accept(Kind kind, const Value& v, Value& out) {
    // Callers may use out only after true, as the false paths leave it untouched. Most kinds copy
    // the value as stored. Bool turns a stored 1 into true, and the two list kinds build a
    // filtered copy.
    switch (kind) {
        case Kind::Bool:
            if (auto b = readBool(v)) {
                out = Value(*b);
                return true;
            }
            return false;
        case Kind::NonNegative:
            if (isNonNegativeNumber(v)) {
                out = v;
                return true;
            }
            return false;
        case Kind::String:
            if (v.isString()) {
                out = v;
                return true;
            }
            return false;
        case Kind::FaxURL:
            // The string is kept unescaped, just as it was stored. The test only shows that a URL
            // could be made from it.
            if (v.isString() && formsURLOnceEscaped(*v.string())) {
                out = v;
                return true;
            }
            return false;
        case Kind::DisplayCategory:
            if (isOneOf(v, {"all", "non-information", "error"})) {
                out = v;
                return true;
            }
            return false;
        case Kind::DismissCategory:
            if (isOneOf(v, {"information", "non-error", "all"})) {
                out = v;
                return true;
            }
            return false;
        case Kind::StringArray: {
            if (!v.isArray()) return false;
            // Elements that are not strings are left out one by one, and an empty result is still
            // accepted: ["a", 5] becomes ["a"] and [5] becomes []. Recipients below treats an
            // empty result differently.
            platform::Array kept;
            for (const Value& e : *v.array())
                if (e.isString()) kept.push_back(e);
            out = Value(std::move(kept));
            return true;
        }
        case Kind::Recipients: {
            if (!v.isArray()) return false;
            // Each recipient is rebuilt from its two known keys, so other keys vanish, and an
            // entry with neither as a string is skipped. [{"Name": "A", "x": 1}, 7] becomes
            // [{"Name": "A"}]. If no recipient remains, the whole key is dropped.
            platform::Array kept;
            for (const Value& e : *v.array()) {
                const Dictionary* d = e.dictionary();
                if (!d) continue;
                Dictionary r;
                for (const char* k : {"Name", "EmailID"})
                    if (const Value* s = d->find(k); s && s->isString()) r.set(k, *s);
                if (!r.empty()) kept.push_back(Value(std::move(r)));
            }
            if (kept.empty()) return false;
            out = Value(std::move(kept));
            return true;
        }
    }
    return false;
}

// Percent escapes replaced as UTF-8; nullopt for a broken escape or invalid UTF-8.
std::optional<std::string> percentDecodeUTF8(std::string_view s) {
    // Decoding and checking are two passes, because one UTF-8 character may be spread over several
    // escapes and can be judged only once all its bytes are in out.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
        // Both digits were checked just above, so stoi cannot throw here, and the result fits in
        // one byte: "%C3" gives 0xC3.
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    // UTF-8 validity.
    for (std::size_t i = 0; i < out.size();) {
        const auto c = static_cast<unsigned char>(out[i]);
        // n is the number of continuation bytes that the lead byte calls for. A stray continuation
        // byte, 0xC0, 0xC1 and anything from 0xF5 up cannot start a character, so they end the
        // decoding.
        std::size_t n;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c < 0xE0) n = 1;
        else if (c >= 0xE0 && c < 0xF0) n = 2;
        else if (c >= 0xF0 && c < 0xF5) n = 3;
        else return std::nullopt;
        // A character cut off by the end of the text is refused before its bytes are read. "%C3"
        // alone decodes to one byte with n = 1, and 0 + 1 >= 1 gives nullopt.
        if (i + n >= out.size() && n > 0) return std::nullopt;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(out[i + k]) >> 6) != 2) return std::nullopt;
        i += n + 1;
    }
    return out;
}

bool endsWithLocalNoCase(std::string_view host) {
    constexpr std::string_view suffix = ".local.";
    // Without this check the subtraction in the loop would wrap round for a host shorter than the
    // suffix. The final dot is required, so "printer.local" does not match but "Printer.LOCAL."
    // does.
    if (host.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(host[host.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::optional<Dictionary> featureSettingsFromPreferences(std::string_view feature, const Dictionary& stored) {
    Dictionary out;
    // The table drives the walk, not the stored dictionary, so a stored key without a rule for
    // this feature is never copied. An unknown feature matches no rule and gives nullopt.
    for (const KeyRule& rule : kAcceptedKeys) {
        if (feature != rule.feature) continue;
        const Value* v = stored.find(rule.key);
        if (!v) continue;
        Value kept;
        if (accept(rule.kind, *v, kept)) out.set(rule.key, std::move(kept));
    }
    // Callers get nullopt instead of an empty dictionary, so they can skip a feature of which
    // nothing usable was left.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> deviceURIIdentifier(std::string_view uri) {
    // scheme ":" ...
    const auto colon = uri.find(':');
    // The scheme must be at least one character long and start with a letter. This also refuses an
    // empty string, which has no colon.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])))
        return std::nullopt;
    // The lower-case copy serves only the lookup below, so "IPP" and "ipp" are treated alike. The
    // URI itself keeps its case.
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += static_cast<char>(std::tolower(c));
    }
    // Spaces, control characters, non-ASCII bytes and these marks must arrive percent-escaped. The
    // test comes before decoding, so "%20" passes where a bare space does not.
    for (char c : uri)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || static_cast<unsigned char>(c) >= 0x7F)
            return std::nullopt;
    static const std::set<std::string> hostSchemes = {"mdns", "dnssd", "qzip", "ipp", "lpd", "socket"};
    // For other schemes the whole URI, path and query included, is the identifier. For those in
    // the set only the host counts, so the same device reached by ipp or by socket gets one
    // identifier.
    if (!hostSchemes.count(scheme)) return percentDecodeUTF8(uri);

    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 address has colons of its own, and the port search in the other branch
    // would cut it short. "[fe80::1]:631" gives "fe80::1".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (const auto portColon = host.rfind(':'); portColon != std::string_view::npos) {
        host = host.substr(0, portColon);
    }
    if (host.empty()) return std::nullopt;
    if (endsWithLocalNoCase(host)) {
        // Takes off ".local." and, when present, the two service labels before it. In
        // "Printer._ipp._tcp.local." cut starts at 17, last is 12 and before is 7, which leaves
        // "Printer". The labels go only as a pair: "a._tcp.local." keeps "a._tcp".
        std::size_t cut = host.size() - 7;  // at ".local."
        const auto last = host.rfind('.', cut == 0 ? 0 : cut - 1);
        if (cut > 0 && last != std::string_view::npos && last + 1 < cut && host[last + 1] == '_' && last > 0) {
            const auto before = host.rfind('.', last - 1);
            if (before != std::string_view::npos && host[before + 1] == '_') cut = before;
        }
        host = host.substr(0, cut);
    }
    // Decoding comes last, so that an escaped dot, colon or slash stays part of the name and is
    // not taken for a separator in the steps above.
    return percentDecodeUTF8(host);
}

}  // namespace agent
