// The XML property-list reader. libplist's XML reader recurses once per level and
// frees its trees recursively, so nesting is bounded here, by the parser that opens
// the containers, not by a look at the text beforehand.
#include "XmlPropertyListReader.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Utf16.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/PropertyList.h"

namespace platform::xmlplist {
namespace {

// Turns XML property-list text into a Value in one forward pass. Control runs from read to
// document, which steps over the prolog and an optional plist wrapper and gives the first tag to
// tree; tree keeps open containers in a vector of frames and sends leaf elements to scalar, which
// picks the converter. The methods share one cursor, pos_, so each must leave it just past what it
// consumed. The first error is recorded with its line, and an empty result or false then passes
// straight up.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view t) {
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    return t;
}

// One parsed piece of markup. The name is a view into the reader's text, so a Tag must not outlive
// that text.
struct Tag {
    std::string_view name;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name/>
};

// One open container: its elements so far and, in a dictionary, the key waiting
// for its value.
struct Frame {
    bool isDictionary = false;
    Array array;
    Dictionary dictionary;
    // Optional rather than a plain string because an empty key element is a valid key, distinct
    // from no key waiting.
    std::optional<std::string> key;
};

class Reader {
public:
    Reader(std::string_view text, int maxDepth, Error* error) : s_(text), maxDepth_(maxDepth), error_(error) {}

    // Expects exactly one root value, bare or inside a plist element, and after it nothing but
    // white space, comments and processing instructions.
    std::optional<Value> document() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        if (!skipMisc(true)) return std::nullopt;
        Tag tag;
        if (!startTag(tag)) return std::nullopt;
        bool wrapped = false;
        if (tag.name == "plist") {
            if (tag.selfClosing) return failure("the plist element holds no value");
            wrapped = true;
            if (!skipMisc(false)) return std::nullopt;
            // Checked before startTag, which would report the same input as an unexpected end tag.
            if (atEndTag()) return failure("the plist element holds no value");
            if (!startTag(tag)) return std::nullopt;
        }
        auto value = tree(tag);
        if (!value) return std::nullopt;
        if (wrapped) {
            if (!skipMisc(false)) return std::nullopt;
            // tree stops right after the root value, so the plist end tag is still unread here.
            // Any other tag, such as a second string element, is an error.
            Tag end;
            if (!readTag(end)) return std::nullopt;
            if (!end.closing || end.name != "plist") return failure("the plist element holds more than one value");
        }
        if (!skipMisc(false)) return std::nullopt;
        if (pos_ < s_.size()) return failure("text follows the end of the property list");
        return value;
    }

private:
    std::optional<Value> failure(const std::string& what) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        setError(error_, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                                formatC("XML property list, line %zu: %s", line, what.c_str())));
        return std::nullopt;
    }
    bool fail(const std::string& what) {
        failure(what);
        return false;
    }

    // Relies on pos_ never passing the end of the text, since substr throws beyond it; at the very
    // end the comparison is just false.
    bool startsWith(std::string_view prefix) const { return s_.substr(pos_, prefix.size()) == prefix; }

    // Moves past the next occurrence of end; false when there is none.
    bool skipPast(std::string_view end, const char* what) {
        const std::size_t at = s_.find(end, pos_);
        if (at == std::string_view::npos) {
            pos_ = s_.size();
            return fail(std::string("unterminated ") + what);
        }
        pos_ = at + end.size();
        return true;
    }

    // The document type: its internal subset is skipped whole; entities it declares
    // are never expanded, since only the predefined ones are known.
    bool skipDoctype() {
        // A '>' ends the declaration only outside quotes and brackets. In <!DOCTYPE plist
        // [<!ENTITY a "]>">]> the first '>' is quoted, the second has brackets at 1, and only the
        // third, after ']' brings brackets back to 0, is the end.
        char quote = 0;
        int brackets = 0;
        for (; pos_ < s_.size(); ++pos_) {
            const char c = s_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                ++pos_;
                return true;
            }
        }
        return fail("unterminated document type");
    }

    // Skips white space, comments and, in the prolog, declarations and processing
    // instructions.
    bool skipMisc(bool prolog) {
        for (;;) {
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            if (startsWith("<!--")) {
                pos_ += 4;
                if (!skipPast("-->", "comment")) return false;
            } else if (startsWith("<?")) {
                pos_ += 2;
                if (!skipPast("?>", "processing instruction")) return false;
            } else if (prolog && startsWith("<!DOCTYPE")) {
                if (!skipDoctype()) return false;
            } else {
                return true;
            }
        }
    }

    bool atEndTag() const { return startsWith("</"); }

    // Reads the markup at pos_ as a start or end tag; attributes are skipped.
    bool readTag(Tag& tag) {
        if (pos_ >= s_.size()) return fail("the document ends before its last element is closed");
        if (s_[pos_] != '<') return fail("text where an element was expected");
        ++pos_;
        // Clears flags left by an earlier tag, because tree reads into the same object again and
        // again.
        tag = Tag{};
        if (pos_ < s_.size() && s_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        const std::size_t nameStart = pos_;
        while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/' && s_[pos_] != '<') ++pos_;
        tag.name = s_.substr(nameStart, pos_ - nameStart);
        if (tag.name.empty()) return fail("an element has no name");
        // Attributes are not parsed; only their quotes are tracked, so that a '>' inside a quoted
        // value does not end the tag.
        char quote = 0;
        for (; pos_ < s_.size(); ++pos_) {
            const char c = s_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                return fail("unterminated <" + std::string(tag.name) + "> tag");
            } else if (c == '>') {
                tag.selfClosing = !tag.closing && pos_ > nameStart && s_[pos_ - 1] == '/';
                ++pos_;
                return true;
            }
        }
        return fail("unterminated <" + std::string(tag.name) + "> tag");
    }

    bool startTag(Tag& tag) {
        if (!readTag(tag)) return false;
        if (tag.closing) return fail("unexpected </" + std::string(tag.name) + ">");
        return true;
    }

    // Appends the character or entity reference at pos_ (just after '&').
    bool reference(std::string& out) {
        const std::size_t semi = s_.find(';', pos_);
        if (semi == std::string_view::npos || semi - pos_ > 12) return fail("unterminated entity reference");
        const std::string_view name = s_.substr(pos_, semi - pos_);
        pos_ = semi + 1;
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // strtoul would also take signs, leading space and a second 0x, so the digits are
            // checked first. An upper-case X is not a hex mark and fails as a non-digit.
            if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                                      std::string_view::npos)
                return fail("bad character reference &" + std::string(name) + ";");
            const unsigned long c = std::strtoul(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
            // Zero, values above the Unicode range and UTF-16 surrogates are refused. For example,
            // #x20AC gives 8364 and passes, while #xD800 does not.
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return fail("bad character reference &" + std::string(name) + ";");
            utf16::appendUtf8(out, static_cast<std::uint32_t>(c));
        } else {
            return fail("unknown entity &" + std::string(name) + ";");
        }
        return true;
    }

    // The text of a scalar element up to its end tag, references decoded.
    bool text(std::string_view element, std::string& out) {
        for (;;) {
            const std::size_t stop = s_.find_first_of("<&", pos_);
            if (stop == std::string_view::npos) {
                pos_ = s_.size();
                return fail("unterminated <" + std::string(element) + ">");
            }
            out.append(s_.substr(pos_, stop - pos_));
            pos_ = stop;
            if (s_[pos_] == '&') {
                ++pos_;
                if (!reference(out)) return false;
            } else if (startsWith("<!--")) {
                pos_ += 4;
                if (!skipPast("-->", "comment")) return false;
            } else if (startsWith("<![CDATA[")) {
                // Saved before skipPast moves pos_ beyond the closing mark. The content is taken
                // as it stands, with no references decoded. For an empty section at 0, begin is 9,
                // pos_ becomes 12 and the length is 12 - 3 - 9 = 0.
                const std::size_t begin = pos_ + 9;
                if (!skipPast("]]>", "CDATA section")) return false;
                out.append(s_.substr(begin, pos_ - 3 - begin));
            } else {
                Tag end;
                if (!readTag(end)) return false;
                if (!end.closing) return fail("<" + std::string(end.name) + "> inside <" + std::string(element) + ">");
                if (end.name != element)
                    return fail("</" + std::string(end.name) + "> closes <" + std::string(element) + ">");
                if (!utf8::isValid(out)) return fail("<" + std::string(element) + "> is not valid UTF-8");
                return true;
            }
        }
    }

    // Takes an optional sign, then decimal digits or 0x and hex digits; -0x10 gives -16. The text
    // must already be trimmed, since white space is not a digit here.
    std::optional<Value> integer(std::string_view t) {
        bool negative = false;
        std::string_view digits = t;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        const bool hex = digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X";
        if (hex) digits.remove_prefix(2);
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (digits.empty() || digits.find_first_not_of(allowed) != std::string_view::npos)
            return failure("malformed integer \"" + std::string(t.substr(0, 40)) + "\"");
        // Magnitudes up to 2^64 - 1 are accepted: some writers store unsigned values.
        unsigned long long magnitude = 0;
        const unsigned base = hex ? 16 : 10;
        for (char c : digits) {
            // Setting bit 0x20 lowers a letter, so 'B' and 'b' both give 11. Only digits and hex
            // letters get this far.
            const unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
            // Tests before multiplying, so magnitude cannot wrap. With 1844674407370955161 so far,
            // a next digit 5 gives exactly 2^64 - 1 and passes; for 6 the limit is one lower and
            // it fails.
            if (magnitude > (~0ULL - d) / base)
                return failure("integer \"" + std::string(t.substr(0, 40)) + "\" is out of range");
            magnitude = magnitude * base + d;
        }
        if (negative) {
            // The most negative value has magnitude 2^63, one more than the largest positive.
            // Unsigned subtraction from 0 avoids overflow: for 5 it gives 2^64 - 5, which converts
            // to -5.
            if (magnitude > 9223372036854775808ULL)
                return failure("integer \"" + std::string(t.substr(0, 40)) + "\" is out of range");
            return Value(static_cast<long long>(0 - magnitude));
        }
        return Value(static_cast<long long>(magnitude));
    }

    std::optional<Value> date(std::string_view t) {
        int y, mo, da, h, mi, se;
        char z = 0;
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The order of tests matters: the fields are all set only once sscanf has converted seven
        // items, and mo must be in range before it indexes kDays. Twenty characters fit
        // 2024-01-02T03:04:05Z, with no room for fractions of a second.
        const bool ok = t.size() == 20 &&
                        std::sscanf(std::string(t).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &da, &h, &mi, &se,
                                    &z) == 7 &&
                        z == 'Z' && mo >= 1 && mo <= 12 && da >= 1 && da <= kDays[mo - 1] && h >= 0 && h <= 23 &&
                        mi >= 0 && mi <= 59 && se >= 0 && se <= 60;
        if (!ok) return failure("malformed date \"" + std::string(t.substr(0, 40)) + "\"");
        std::tm tm{};
        // tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0. timegm
        // reads the fields as UTC, as the Z asks, whatever the local time zone.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = da;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = se;
        return Value(Date::fromUnix(static_cast<double>(timegm(&tm))));
    }

    // Decodes base64 by shifting 6 bits per character into bits and emitting three bytes for each
    // four characters. TWFu gives 19, 22, 5 and 46, which join to 0x4D616E.
    std::optional<Value> data(std::string_view t) {
        Data out;
        out.reserve(t.size() * 3 / 4);
        std::uint32_t bits = 0;
        int count = 0, pad = 0;
        for (char c : t) {
            if (isSpace(c)) continue;
            int v = -1;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') {
                ++pad;
                continue;
            }
            if (v < 0 || pad) return failure("malformed data (base64) \"" + std::string(t.substr(0, 40)) + "\"");
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            if (++count == 4) {
                out.push_back(static_cast<std::uint8_t>(bits >> 16));
                out.push_back(static_cast<std::uint8_t>(bits >> 8));
                out.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
        // One left-over character carries 6 bits, too few for a byte. Two carry 12, of which the
        // low 4 are dropped: TQ leaves 1232, and 1232 >> 4 is 0x4D. Three carry 18 and drop 2.
        if (pad > 2 || count == 1) return failure("malformed data (base64) \"" + std::string(t.substr(0, 40)) + "\"");
        if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
        if (count == 3) {
            out.push_back(static_cast<std::uint8_t>(bits >> 10));
            out.push_back(static_cast<std::uint8_t>(bits >> 2));
        }
        return Value(std::move(out));
    }

    // A scalar element whose start tag has been read.
    std::optional<Value> scalar(const Tag& tag) {
        const std::string_view n = tag.name;
        if (n == "true" || n == "false") {
            if (!tag.selfClosing) {
                std::string inner;
                if (!text(n, inner)) return std::nullopt;
                if (!trim(inner).empty()) return failure("<" + std::string(n) + "> holds text");
            }
            return Value(n == "true");
        }
        const bool known = n == "string" || n == "integer" || n == "real" || n == "date" || n == "data";
        if (!known) return failure("unknown element <" + std::string(n) + ">");
        std::string content;
        if (!tag.selfClosing && !text(n, content)) return std::nullopt;
        // Strings keep their white space; the other types are trimmed first. A self-closing
        // element has empty content: fine for string and data, an error for integer and date.
        if (n == "string") return Value(std::move(content));
        const std::string_view t = trim(content);
        if (n == "integer") return integer(t);
        if (n == "real") {
            double d;
            if (!parseDouble(t, d)) return failure("malformed real \"" + std::string(t.substr(0, 40)) + "\"");
            return Value(d);
        }
        if (n == "date") return date(t);
        return data(t);
    }

    // The value that starts with tag, containers and all.
    std::optional<Value> tree(Tag tag) {
        // Innermost container last. Each pass of the outer loop handles one start tag; the inner
        // loop then consumes end tags until the next start tag or the finished root.
        std::vector<Frame> stack;
        for (;;) {
            Value done;
            bool finished = false;
            if ((tag.name == "dict" || tag.name == "array") && !tag.selfClosing) {
                // Tested before the push, so a maxDepth_ of 2 allows two open containers and
                // refuses the third. Self-closing containers are never pushed and do not count.
                if (static_cast<int>(stack.size()) >= maxDepth_) return failure("property list nesting is too deep");
                stack.push_back(Frame{tag.name == "dict", {}, {}, {}});
            } else if (tag.name == "dict") {
                done = Value(Dictionary{});
                finished = true;
            } else if (tag.name == "array") {
                done = Value(Array{});
                finished = true;
            } else if (tag.name == "key") {
                if (stack.empty() || !stack.back().isDictionary) return failure("<key> outside a dictionary");
                if (stack.back().key) return failure("two keys in a row in a dictionary");
                std::string key;
                if (!tag.selfClosing && !text("key", key)) return std::nullopt;
                stack.back().key = std::move(key);
            } else {
                auto v = scalar(tag);
                if (!v) return std::nullopt;
                done = std::move(*v);
                finished = true;
            }
            // Hand finished values to their containers; closing a container finishes it.
            for (;;) {
                if (finished) {
                    // With no container left open this is the root value. Returning without
                    // reading on leaves whatever follows to document.
                    if (stack.empty()) return done;
                    Frame& top = stack.back();
                    if (top.isDictionary) {
                        if (!top.key) return failure("a dictionary value has no key");
                        top.dictionary.set(std::move(*top.key), std::move(done));
                        // The moved-from optional still holds a string, so without the reset the
                        // next key would be refused as a second one in a row.
                        top.key.reset();
                    } else {
                        top.array.push_back(std::move(done));
                    }
                    finished = false;
                }
                if (!skipMisc(false)) return std::nullopt;
                if (!readTag(tag)) return std::nullopt;
                if (!tag.closing) break;
                // The stack is never empty here: a finished value with no container has returned
                // above, and an opened container or a key implies an open frame.
                Frame& top = stack.back();
                if (tag.name != (top.isDictionary ? "dict" : "array"))
                    return failure("</" + std::string(tag.name) + "> closes <" + (top.isDictionary ? "dict" : "array") +
                                   ">");
                if (top.key) return failure("key \"" + top.key->substr(0, 40) + "\" has no value");
                // Moves the contents out before pop_back destroys the frame; the next turn then
                // hands the value to the parent.
                done = top.isDictionary ? Value(std::move(top.dictionary)) : Value(std::move(top.array));
                finished = true;
                stack.pop_back();
            }
        }
    }

    std::string_view s_;
    // Next unread byte, from 0 up to and including s_.size().
    std::size_t pos_ = 0;
    int maxDepth_;
    Error* error_;
};

}  // namespace

std::optional<Value> read(std::string_view text, int maxDepth, Error* error) {
    return Reader(text, maxDepth, error).document();
}

}  // namespace platform::xmlplist
