/*
 * Turns addresses, subject and body into the text of one mail with plain newline line ends.
 * QzMailBuildMessage first checks the addresses, then writes the headers and last the body. Free
 * text passes through cleaned, which repairs UTF-8 and turns control characters in headers into
 * blanks; later steps rely on that, since they split text by character. Header text that is not
 * plain ASCII becomes encoded words, and long headers are folded at blanks.
 */
#include "email-alerts/QzMail.h"

#include <unistd.h>

#include <cstdint>
#include <random>

#include "platform/foundation/Format.h"

namespace {

constexpr std::size_t kMaxLine = 78;      // header lines, RFC 5322's "should"
constexpr std::size_t kMaxBodyLine = 998;  // RFC 5322's "must"

// The characters RFC 5322 allows in an atom. The dot is not among them, so the address check
// allows it separately.
bool isAtext(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view kSpecials = "!#$%&'*+/=?^_`{|}~-";
    return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For E2 82 AC it is 3; the low bits 2, 2 and 2C then join to
    // 20AC, the euro sign.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
    // inside the string.
    if (n == 0 || i + n > s.size()) return 0;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The text as valid UTF-8; with forHeader, control characters become blanks.
std::string cleaned(std::string_view s, bool forHeader) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            // Writes U+FFFD for the bad byte and moves on by one byte only, so a valid character
            // right after it is kept.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            // A line break in a name or subject thus becomes a blank and cannot begin another
            // header line.
            if (forHeader) out += ' ';
            else if (c == '\n' || c == '\t') out += static_cast<char>(c);  // CR, NUL and the rest go
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool isPlainPrintable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return s.find("=?") == std::string_view::npos;  // would read as an encoded word
}

// Standard base64 with padding: "AB" gives "QUI=", since its 16 bits fill three characters and "="
// completes the group of four.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Encoded words of at most 75 octets, each holding whole UTF-8 characters.
std::vector<std::string> encodedWords(std::string_view text) {
    constexpr std::size_t kMaxPayload = 39;  // bytes: 52 base64 characters + 12 of framing, after "Subject: "
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size()) {
            // Counts an invalid byte as one, so the loop moves forward even on text that was not
            // cleaned.
            const std::size_t n = std::max<std::size_t>(1, utf8Length(text, end));
            // A character that does not fit goes whole into the next word. After 38 ASCII bytes, a
            // character of two bytes would make 40, so the word ends at 38.
            if (end + n - start > kMaxPayload) break;
            end += n;
        }
        words.push_back("=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=");
        start = end;
    }
    return words;
}

// Plain words folded at blanks; a word longer than a line stays whole (RFC 5322 allows 998).
std::string foldPlain(std::string_view text, std::size_t used) {
    std::string out;
    std::size_t line = used;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        // Searches from i + 1 so that a piece keeps its leading blank. When a line is broken
        // there, the blank opens the next line and marks it as a continuation of the header.
        std::size_t j = text.find(' ', i + 1);
        if (j == std::string_view::npos) j = text.size();
        const std::string_view piece = text.substr(i, j - i);  // leading blank included after the first
        // The first piece stays next to the header name. After that, a piece of 9 on a line of 70
        // would reach 79 and goes to a new line.
        if (!first && line + piece.size() > kMaxLine) {
            out += "\n";
            line = 0;
        }
        out.append(piece);
        line += piece.size();
        first = false;
        i = j;
    }
    return out;
}

// Accepts 1 to 63 letters, digits and hyphens, with no hyphen at either end.
bool isHostLabel(std::string_view l) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
    for (unsigned char c : l)
        if (!std::isalnum(c) && c != '-') return false;
    return true;
}

bool isIPv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    // Running up to i == size makes a trailing dot, or an empty text, yield an empty part, which
    // is refused.
    while (i <= s.size()) {
        std::size_t j = s.find('.', i);
        if (j == std::string_view::npos) j = s.size();
        const std::string_view p = s.substr(i, j - i);
        // Three digits at most keeps v small, and a leading zero is refused because some readers
        // take such a number as octal.
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
        int v = 0;
        for (unsigned char c : p) {
            if (!std::isdigit(c)) return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

// Picks one of three forms: the bare address for a blank name, the name as it stands when it is
// made of atoms and blanks, and encoded words otherwise. "Lee, Ann" is encoded because of its
// comma, which would otherwise separate two mailboxes.
std::string mailbox(const QzMailAddress& a) {
    const std::string name = cleaned(a.name, true);
    bool blank = true;
    for (unsigned char c : name) blank = blank && c == ' ';
    if (blank) return a.address;
    bool phrase = true;  // atoms and blanks only: written as it is
    for (unsigned char c : name) phrase = phrase && (isAtext(c) || c == ' ');
    if (phrase) return name + " <" + a.address + ">";
    std::string words;
    for (const auto& w : encodedWords(name)) words += (words.empty() ? "" : " ") + w;
    return words + " <" + a.address + ">";
}

}  // namespace

// Accepts a practical subset of the standard: no quoted local parts, no comments and no characters
// outside ASCII in the usual C locale. A leading hyphen is refused although an atom may have one.
bool QzMailIsAcceptableAddress(std::string_view address) {
    if (address.empty() || address.size() > 254 || address.front() == '-') return false;
    // Splits at the last "@"; an earlier one ends up in the local part and fails the character
    // test there. The index also equals the local part's length, hence the limit of 64.
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at > 64) return false;
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (unsigned char c : local)
        if (!isAtext(c) && c != '.') return false;
    // In square brackets only an IPv4 address passes; other literals are refused.
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') return isIPv4(domain.substr(1, domain.size() - 2));
    std::size_t labels = 0, i = 0;
    while (i <= domain.size()) {
        std::size_t j = domain.find('.', i);
        if (j == std::string_view::npos) j = domain.size();
        if (!isHostLabel(domain.substr(i, j - i))) return false;
        ++labels;
        i = j + 1;
    }
    // A single label such as "printhost" is not enough. A trailing dot fails earlier, as an empty
    // label.
    return labels >= 2;
}

// Keeps order and duplicates. An entry without an acceptable address is skipped and counted, while
// a missing name just becomes empty. The counter pointer may be null.
std::vector<QzMailAddress> QzMailAcceptedRecipients(const platform::Array& recipients, std::size_t* refused) {
    std::vector<QzMailAddress> out;
    std::size_t bad = 0;
    for (const platform::Value& entry : recipients) {
        const platform::Dictionary* d = entry.dictionary();
        const platform::Value* address = d ? d->find(kQzMailRecipientAddressKey) : nullptr;
        const platform::Value* name = d ? d->find(kQzMailRecipientNameKey) : nullptr;
        if (!address || !address->string() || !QzMailIsAcceptableAddress(*address->string())) {
            ++bad;
            continue;
        }
        out.push_back({name && name->string() ? *name->string() : std::string(), *address->string()});
    }
    if (refused) *refused = bad;
    return out;
}

std::string QzMailHeaderText(std::string_view text, std::size_t nameLength) {
    const std::string clean = cleaned(text, true);
    const std::size_t used = nameLength + 2;  // "Name: "
    if (isPlainPrintable(clean)) return foldPlain(clean, used);
    std::string out;
    std::size_t line = used;
    for (const auto& w : encodedWords(clean)) {
        if (!out.empty()) {
            // For a subject, used is 9, and a full word of 64 brings the line to 73. The next one
            // would reach 138, so it starts a new line. Decoders drop the blank between
            // neighbouring encoded words, so it does not show in the text.
            if (line + 1 + w.size() > kMaxLine) {
                out += "\n";
                line = 0;
            }
            out += ' ';
            ++line;
        }
        out += w;
        line += w.size();
    }
    return out;
}

std::string QzMailDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[64];
    // Fixed English names, because the mail date format requires them whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long offset = local.tm_gmtoff / 60;
    // The sign is written apart from the hours. An offset of -210 minutes gives "-0330", and one
    // of -30 keeps its minus although its hour part is 0.
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                  kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buffer;
}

// Joins the time in seconds with 64 random bits, so two mails of the same second still differ. The
// host is reduced to letters, digits, dots and hyphens, and becomes "localhost" if nothing is
// left.
std::string QzMailNewMessageID(std::string_view host) {
    std::random_device random;
    const unsigned long long a = (static_cast<unsigned long long>(random()) << 32) | random();
    std::string h;
    for (unsigned char c : host)
        if (std::isalnum(c) || c == '.' || c == '-') h += static_cast<char>(c);
    if (h.empty()) h = "localhost";
    return platform::formatC("<%lld.%016llx@%s>", static_cast<long long>(std::time(nullptr)), a, h.c_str());
}

// One unacceptable recipient, a bad sender or an empty list refuses the whole message; callers can
// drop bad entries beforehand with QzMailAcceptedRecipients.
std::optional<std::string> QzMailBuildMessage(const QzMailMessageParts& parts) {
    if (!QzMailIsAcceptableAddress(parts.from.address) || parts.to.empty()) return std::nullopt;
    for (const auto& r : parts.to)
        if (!QzMailIsAcceptableAddress(r.address)) return std::nullopt;
    std::string m = "From: " + mailbox(parts.from) + "\n";
    std::string to;
    for (std::size_t i = 0; i < parts.to.size(); ++i) to += (i ? ", " : "") + mailbox(parts.to[i]);
    to = "To: " + foldPlain(to, 4);  // folded at blanks: between words and between mailboxes
    m += to + "\n";
    m += "Subject: " + QzMailHeaderText(parts.subject, 7) + "\n";
    m += "Date: " + cleaned(parts.date, true) + "\n";
    m += "Message-ID: " + cleaned(parts.messageID, true) + "\n";
    m += "MIME-Version: 1.0\n";
    m += "Content-Type: text/plain; charset=UTF-8\n";
    m += "Content-Transfer-Encoding: 8bit\n";
    m += "\n";
    const std::string body = cleaned(parts.body, false);
    std::size_t start = 0;
    // Includes start == size, so an empty body still gives one empty line, and a body that ends in
    // a newline gives one more.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string_view rest(body.data() + start, end - start);
        // Runs at least once, which keeps empty lines. A line of 1000 ASCII characters comes out
        // as 998 and 2; the cut stays at 1 or more, so the loop ends.
        do {
            // Cut long lines on a character boundary.
            std::size_t cut = std::min(rest.size(), kMaxBodyLine);
            while (cut < rest.size() && cut > 1 && (static_cast<unsigned char>(rest[cut]) >> 6) == 0x2) --cut;
            m.append(rest.substr(0, cut));
            m += '\n';
            rest.remove_prefix(cut);
        } while (!rest.empty());
        start = end + 1;
    }
    return m;
}
