// platform::StringTable: property-list and old-style .strings files with language fallback.
#include "platform/foundation/StringTable.h"

#include <sys/stat.h>

#include "Utf16.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace platform {
namespace {

// This is 8 MiB. load checks it against the file size, and parse passes it on as the limit for
// property lists.
constexpr std::size_t kMaxStringsFile = 8u << 20;

// UTF-16 with a byte-order mark to UTF-8; false on unpaired surrogates.
bool utf16ToUtf8(std::string_view in, bool bigEndian, std::string& out) {
    // The caller has already matched a two-byte mark, so substr(2) can't run past the end.
    const std::string_view units = in.substr(2);  // after the mark; a last odd byte is ignored
    // Builds code unit k from two bytes in the order the mark gave. The casts to uint8_t stop
    // bytes of 0x80 and above from being sign-extended. For example, the bytes 41 00 in
    // little-endian order give 0x0041.
    auto unit = [&](std::size_t k) {
        const auto a = static_cast<std::uint8_t>(units[2 * k]), b = static_cast<std::uint8_t>(units[2 * k + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    return utf16::toUtf8(units.size() / 2, unit, out);
}

// Recursive-descent reader for entries of the form key = value; or just key;, with comments and
// white space allowed between tokens. pos_ only moves forward, so one object serves one parse. It
// holds a view, so the text must outlive it.
class OldStyleParser {
public:
    explicit OldStyleParser(std::string_view s) : s_(s) {}

    // Reads entries until the text runs out. The first error drops everything read so far, so a
    // caller gets the whole table or nothing. When a key occurs twice, the later value wins,
    // because Dictionary::set replaces it.
    std::optional<Dictionary> parse(Error* error) {
        Dictionary out;
        for (;;) {
            if (!skip(error)) return std::nullopt;
            // The end of the text is accepted only here, between entries. Anywhere later in an
            // entry it becomes an error. Empty text therefore gives an empty dictionary.
            if (pos_ >= s_.size()) return out;
            std::string key, value;
            if (!token(key, error)) return std::nullopt;
            if (!skip(error)) return std::nullopt;
            if (pos_ < s_.size() && s_[pos_] == '=') {
                ++pos_;
                if (!skip(error) || !token(value, error) || !skip(error)) return std::nullopt;
            } else {
                // A key with no value stands for itself, so "Cancel"; maps Cancel to Cancel.
                value = key;
            }
            if (pos_ >= s_.size() || s_[pos_] != ';') return bad(error, "expected \";\"");
            ++pos_;
            out.set(std::move(key), Value(std::move(value)));
        }
    }

private:
    // Returns nullopt so that parse can return the call directly; the bool helpers use a comma
    // expression to turn it into false. The offset counts bytes of the text handed to the parser,
    // after any UTF-16 conversion and removal of the mark.
    std::nullopt_t bad(Error* error, const char* what) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                               formatC("strings file: %s at offset %zu", what, pos_)));
        return std::nullopt;
    }

    // Moves past white space and both kinds of comment. It returns false only for an unclosed
    // block comment; reaching the end of the text is not an error here.
    bool skip(Error* error) {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                const std::size_t nl = s_.find('\n', pos_);
                // A line comment on the last line may lack a newline, so it then runs to the end
                // of the text.
                pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
            } else if (s_.substr(pos_, 2) == "/*") {
                const std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return bad(error, "unterminated comment"), false;
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Characters allowed in a word without quotes. A slash is among them, so parse must call skip
    // before token, or a comment would be read as a word. Bytes outside ASCII need quotes.
    static bool unquotedChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
    }

    // Reads one quoted or unquoted string at pos_. The quoted branch appends to out, so out must
    // come in empty, as the fresh strings in parse do.
    bool token(std::string& out, Error* error) {
        if (pos_ >= s_.size()) return bad(error, "unexpected end"), false;
        if (s_[pos_] != '"') {
            const std::size_t start = pos_;
            while (pos_ < s_.size() && unquotedChar(s_[pos_])) ++pos_;
            // No progress means the character can't start a string, as with a stray = or ;.
            // Without this check an empty key would be accepted.
            if (pos_ == start) return bad(error, "expected a string"), false;
            out.assign(s_.substr(start, pos_ - start));
            return true;
        }
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported below as an
            // unterminated string.
            if (pos_ >= s_.size()) break;
            c = s_[pos_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'U':
                case 'u': {
                    // Exactly four hex digits must follow. For \U0041 the loop shifts in 0, 0, 4
                    // and 1, giving 0x41, the letter A.
                    if (pos_ + 4 > s_.size()) return bad(error, "short \\U escape"), false;
                    std::uint32_t cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = s_[pos_++];
                        cp <<= 4;
                        if (h >= '0' && h <= '9') cp |= static_cast<std::uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f') cp |= static_cast<std::uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') cp |= static_cast<std::uint32_t>(h - 'A' + 10);
                        else return bad(error, "bad \\U escape"), false;
                    }
                    // appendUtf8 encodes whatever number it gets, so a surrogate half would
                    // produce ill-formed UTF-8. Each one is replaced by U+FFFD instead.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    utf16::appendUtf8(out, cp);
                    break;
                }
                default: out += c; break;  // \" \\ \' and unknown escapes keep the character
            }
        }
        // The loop also ends when the text does, so this tells a missing closing quote from a
        // found one.
        if (pos_ >= s_.size()) return bad(error, "unterminated string"), false;
        ++pos_;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// Brings the bytes to UTF-8 first and then picks the format from how the text begins. The encoding
// step has to come first, because the format tests compare single bytes.
std::optional<Dictionary> StringTable::parse(std::string_view bytes, Error* error) {
    std::string converted;
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        // FE as the first byte means big-endian order, FF little-endian.
        if (!utf16ToUtf8(bytes, bytes[0] == '\xFE', converted)) {
            setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                                   "strings file is not valid UTF-16"));
            return std::nullopt;
        }
        // bytes now views the local string, which lives until the return. Both readers below hand
        // back their own Dictionary, not views into it.
        bytes = converted;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Files with nothing but white space give npos and go to the old-style parser, which returns
    // an empty table. The check on npos must stay ahead of bytes[first].
    std::size_t first = bytes.find_first_not_of(" \t\r\n");
    // An old-style file can't begin with <, since that character starts neither a comment, a
    // quoted string nor a bare word, so the test is unambiguous.
    if (first != std::string_view::npos &&
        (bytes.substr(0, 6) == "bplist" || bytes[first] == '<')) {
        auto v = PropertyList::read(bytes, error, kMaxStringsFile);
        if (!v) return std::nullopt;
        if (!v->dictionary()) {
            setError(error, Error::withDescription(std::string(kPlatformErrorDomain), kPropertyListMalformedError,
                                                   "strings file does not hold a dictionary"));
            return std::nullopt;
        }
        return *v->dictionary();
    }
    return OldStyleParser(bytes).parse(error);
}

// Loads the table for every usable language in order of preference, then en and Base as last
// resorts. languages_ and tables_ grow together, so the same index means the same language in
// both.
StringTable StringTable::load(const std::string& resourcesDir, std::string_view table,
                              const std::vector<std::string>& languages) {
    StringTable out;
    // The table name, like each language below, becomes part of a path, so only plain names get
    // through. A rejected table name gives an empty StringTable, whose text returns the keys
    // themselves.
    if (!paths::isPlainName(table)) return out;
    std::vector<std::string> order = languages;
    order.push_back("en");
    order.push_back("Base");
    for (const std::string& lang : order) {
        if (!paths::isPlainName(lang)) continue;
        bool seen = false;
        // Skips a language already loaded, for instance when the caller's list contains en and it
        // is appended again.
        for (const auto& l : out.languages_) seen = seen || l == lang;
        if (seen) continue;
        const std::string file = resourcesDir + "/" + lang + ".lproj/" + std::string(table) + ".strings";
        struct stat st {};
        // Missing files, folders and oversized files are passed over, and the next language is
        // tried.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > kMaxStringsFile)
            continue;
        std::string bytes;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            // The loop has its own limit besides the one on st_size, because the file may grow
            // after the stat.
            char buf[8192];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxStringsFile) bytes.append(buf, n);
            std::fclose(f);
        }
        // No error is asked for: a file that can't be parsed is left out and the other languages
        // still serve.
        if (auto d = parse(bytes)) {
            out.languages_.push_back(lang);
            out.tables_.push_back(std::move(*d));
        }
    }
    return out;
}

// Falls back key by key, not table by table: a key absent from the first language is looked up in
// the next. An entry that isn't a string is also passed over. If no table has the key, the key is
// returned.
std::string StringTable::text(std::string_view key) const {
    for (const Dictionary& d : tables_)
        if (const Value* v = d.find(key))
            if (const std::string* s = v->string()) return *s;
    return std::string(key);
}

// Lets a caller tell a missing key from one whose text happens to equal the key, which text can't
// show.
bool StringTable::contains(std::string_view key) const {
    for (const Dictionary& d : tables_)
        if (const Value* v = d.find(key); v && v->isString()) return true;
    return false;
}

}  // namespace platform
