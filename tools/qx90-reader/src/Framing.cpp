// The framing walk: escapes, parameter groups with their data, PJL after a universal exit.
#include "qx90reader/Framing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx90reader {
namespace {

// Cuts a byte stream into a list of items without carrying out any command. WalkFraming sets up a
// Walker, whose run method looks at the byte at p and either makes the item itself or hands over
// to sequence or pjl; each moves p past what it took. On success the items cover the stream in
// order and without gaps. The first byte that fits nowhere ends the walk with an error that gives
// its position, and items found before it stay in the list.
constexpr std::uint8_t kEsc = 0x1B;
constexpr char kUniversalExit[] = "\x1b%-12345X";
// The terminating zero is not part of the sequence, which leaves 9 bytes.
constexpr std::size_t kUniversalExitLength = sizeof(kUniversalExit) - 1;
// Data blocks larger than this are taken as a broken length, not as data.
constexpr double kLargestDataBlock = 64.0 * 1024 * 1024;

// These ranges are wider than the letters. A character in this one keeps the sequence open for
// another group, one in the range below closes it, and 0x5F and 0x7F belong to neither.
bool isLower(std::uint8_t c) { return c >= 0x60 && c <= 0x7E; }
bool isUpper(std::uint8_t c) { return c >= 0x40 && c <= 0x5E; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
Item makeItem(ItemKind kind, std::size_t offset, std::size_t length) {
    Item item;
    item.kind = kind;
    item.offset = offset;
    item.length = length;
    return item;
}

// The length is tested first, so memcmp never reads past the end of the stream.
bool startsWith(const std::uint8_t* s, std::size_t size, std::size_t at, const char* text, std::size_t length) {
    return at + length <= size && std::memcmp(s + at, text, length) == 0;
}

// Holds borrowed pointers only. WalkFraming fills the first four members by position, so their
// order matters, and p starts at 0.
struct Walker {
    const std::uint8_t* s;
    std::size_t size;
    std::vector<Item>* items;
    std::string* error;
    std::size_t p = 0;

    bool fail(const std::string& what, std::size_t at) {
        if (error) *error = what + " at byte " + std::to_string(at);
        return false;
    }

    // ESC at p opens a parameterised sequence (parameterised character at p + 1).
    bool sequence() {
        // ESC*b9m3W followed by three bytes gives two items with prefix "*b": m with value 9, then
        // W with value 3 and the data. The first is 5 bytes long counted from the ESC, the second
        // 5 bytes counted from its digit.
        const std::size_t start = p;
        std::string prefix(1, static_cast<char>(s[p + 1]));
        p += 2;
        // The second prefix character is optional; without it the prefix is the single character
        // after the ESC.
        if (p < size && isLower(s[p])) prefix.push_back(static_cast<char>(s[p++]));
        bool first = true;
        for (;;) {
            Item item = makeItem(ItemKind::kParameter, p, 0);
            item.prefix = prefix;
            const std::size_t valueStart = p;
            if (p < size && (s[p] == '+' || s[p] == '-')) ++p;
            while (p < size && isDigit(s[p])) ++p;
            if (p < size && s[p] == '.') {
                ++p;
                while (p < size && isDigit(s[p])) ++p;
            }
            // A group may have no value at all, and then hasValue is not set here.
            if (p > valueStart) {
                const std::string text(reinterpret_cast<const char*>(s + valueStart), p - valueStart);
                // A lone sign or point would be read as 0 by strtod, so it is refused here.
                if (text.find_first_of("0123456789") == std::string::npos)
                    return fail("a value without digits in ESC" + prefix, valueStart);
                item.hasValue = true;
                item.value = std::strtod(text.c_str(), nullptr);
            }
            // A lower-case parameter character promises another group, so a stream that ends after
            // one is incomplete.
            if (p >= size) return fail("the sequence ESC" + prefix + " is still open at the end", start);
            const std::uint8_t c = s[p];
            if (!isLower(c) && !isUpper(c))
                return fail("byte " + std::to_string(c) + " where ESC" + prefix + " needs a parameter character", p);
            item.parameter = static_cast<char>(c);
            item.terminates = isUpper(c);
            ++p;
            // These letters carry data under any prefix, and the data must be stepped over by its
            // length because it may hold any byte, an ESC included.
            if (c == 'W' || c == 'w' || c == 'V' || c == 'v') {
                // The range first: converting a value beyond size_t is undefined.
                if (!(item.value >= 0 && item.value <= kLargestDataBlock) || item.value != std::floor(item.value))
                    return fail("a data length that is no byte count in ESC" + prefix, valueStart);
                const auto n = static_cast<std::size_t>(item.value);
                // Compares with what is left instead of adding n to p, which could overflow.
                if (size - p < n)
                    return fail("ESC" + prefix + std::to_string(n) + std::string(1, item.parameter) +
                                    " declares more data than the stream holds",
                                valueStart);
                item.data.assign(s + p, s + p + n);
                p += n;
            }
            // The first group also owns the ESC and the prefix.
            if (first) item.offset = start;
            first = false;
            // Taken after the data has been passed, so the length includes it.
            item.length = p - item.offset;
            items->push_back(std::move(item));
            // An upper-case character ends the sequence; otherwise the loop reads the next group
            // under the same prefix.
            if (isUpper(c)) return true;
        }
    }

    // After a universal exit: PJL lines until the language is entered or no line follows.
    bool pjl() {
        for (;;) {
            // run calls this with p at a universal exit, so the first pass always takes this
            // branch. Exits in a row each become an item of their own.
            if (startsWith(s, size, p, kUniversalExit, kUniversalExitLength)) {
                items->push_back(makeItem(ItemKind::kUniversalExit, p, kUniversalExitLength));
                p += kUniversalExitLength;
                continue;
            }
            if (!startsWith(s, size, p, "@PJL", 4)) return true;
            const void* end = std::memchr(s + p, '\n', size - p);
            if (!end) return fail("a PJL line without its line end", p);
            const std::size_t stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - s);
            Item line = makeItem(ItemKind::kPJLLine, p, stop + 1 - p);
            std::size_t textEnd = stop;
            // The text is kept without CR and LF, while the item's length still counts them so
            // that no gap arises.
            if (textEnd > p && s[textEnd - 1] == '\r') --textEnd;
            line.data.assign(s + p, s + textEnd);
            const std::string text(line.data.begin(), line.data.end());
            items->push_back(std::move(line));
            p = stop + 1;
            // From here on the bytes belong to the entered language, so run takes over, and more
            // PJL needs another universal exit.
            if (text.rfind("@PJL ENTER LANGUAGE", 0) == 0) return true;
        }
    }

    bool run() {
        while (p < size) {
            const std::uint8_t c = s[p];
            if (c == kEsc) {
                if (p + 1 >= size) return fail("an ESC at the end", p);
                const std::uint8_t next = s[p + 1];
                // Must be tested before the range below, because '%' lies in it and the exit would
                // otherwise be read as a parameterised sequence.
                if (startsWith(s, size, p, kUniversalExit, kUniversalExitLength)) {
                    if (!pjl()) return false;
                } else if (next >= 0x21 && next <= 0x2F) {
                    if (!sequence()) return false;
                } else if (next >= 0x30 && next <= 0x7E) {
                    // Any two-character escape becomes an item of this kind; the escape member
                    // tells which one it was.
                    Item item = makeItem(ItemKind::kReset, p, 2);
                    item.escape = static_cast<char>(next);
                    items->push_back(std::move(item));
                    p += 2;
                } else {
                    return fail("byte " + std::to_string(next) + " after ESC", p + 1);
                }
            } else if (c == 0x0C) {
                items->push_back(makeItem(ItemKind::kFormFeed, p, 1));
                ++p;
            } else if (c == 0x00) {
                // A stretch of NUL bytes becomes one item: 600 zeros give a single fill of length
                // 600.
                std::size_t end = p;
                while (end < size && s[end] == 0x00) ++end;
                items->push_back(makeItem(ItemKind::kFill, p, end - p));
                p = end;
            } else if (startsWith(s, size, p, "@PJL", 4)) {
                return fail("PJL text without a universal exit before it", p);
            } else {
                return fail("byte " + std::to_string(c) + " outside any command", p);
            }
        }
        return true;
    }
};

}  // namespace

bool WalkFraming(const std::uint8_t* stream, std::size_t size, std::vector<Item>* items, std::string* error) {
    Walker walker{stream, size, items, error};
    return walker.run();
}

std::string DescribeItem(const Item& item) {
    switch (item.kind) {
        case ItemKind::kReset: return std::string("ESC ") + item.escape;
        case ItemKind::kUniversalExit: return "ESC%-12345X";
        case ItemKind::kPJLLine: return std::string(item.data.begin(), item.data.end());
        case ItemKind::kFormFeed: return "FF";
        case ItemKind::kFill: return std::to_string(item.length) + " NUL";
        case ItemKind::kParameter: {
            char value[32] = "";
            // %g prints 9 as "9" but keeps six significant digits, so 1000000 appears as "1e+06".
            // Attached data is not shown.
            if (item.hasValue) std::snprintf(value, sizeof value, "%g", item.value);
            return "ESC" + item.prefix + value + item.parameter;
        }
    }
    return {};
}

}  // namespace qx90reader
