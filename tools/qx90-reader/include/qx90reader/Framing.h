// The PCL/PJL byte framing as a device reads it: every byte belongs to one command.
//
// Rules, and nothing else, decide where a command ends:
// - ESC followed by a character from '0' to '~' is a two-character command (ESC E).
// - ESC, a parameterised character ('!' to '/'), a lowercase group character, then one or
//   more groups of an optional value ([+-]digits[.digits]) and a parameter character. A
//   lowercase parameter character continues the sequence, an uppercase one ends it. A V or W
//   parameter (either case) is followed by exactly as many data bytes as its value.
// - ESC%-12345X is the universal exit: after it come PJL lines ("@PJL ...", ended by LF) until
//   "@PJL ENTER LANGUAGE=..." or a byte that opens no line hands back to the page language.
// - Outside commands only a form feed (a page eject) and NUL (fill) may stand.
// No state is shared between calls; the functions are safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx90reader {

// What a piece of the stream is.
enum class ItemKind {
    kReset,           // a two-character escape (ESC and one character)
    kParameter,       // one value and parameter character of an escape sequence
    kUniversalExit,   // ESC%-12345X
    kPJLLine,         // a PJL line, without its line end
    kFormFeed,        // 0x0C outside any command
    kFill,            // NUL bytes outside any command
};

// One framed piece. Parameters of one sequence share its prefix (for ESC*b12v..34W both
// carry "*b"); data bytes of a V or W parameter are in data.
struct Item {
    ItemKind kind = ItemKind::kFill;
    std::size_t offset = 0;         // first byte of the piece in the stream
    std::size_t length = 0;         // bytes it takes, data included
    char escape = 0;                // kReset: the character after ESC
    std::string prefix;             // kParameter: parameterised and group character ("*b")
    char parameter = 0;             // kParameter: the parameter character as sent
    bool terminates = false;        // kParameter: uppercase (ends the sequence)
    bool hasValue = false;          // kParameter: a value was given
    double value = 0;               // kParameter: the value, 0 when none
    std::vector<std::uint8_t> data; // kParameter V/W: the data bytes; kPJLLine: the text
};

// Splits stream into items that together cover every byte, in order. False with *error (which
// names the byte offset) at the first byte the rules cannot place, a data block that runs
// past the end, or a sequence still open at the end. *items holds what was read before.
[[nodiscard]] bool WalkFraming(const std::uint8_t* stream, std::size_t size, std::vector<Item>* items,
                               std::string* error);

// Escape sequences shown readably ("ESC*b12v", "ESC E") for messages.
std::string DescribeItem(const Item& item);

}  // namespace qx90reader
