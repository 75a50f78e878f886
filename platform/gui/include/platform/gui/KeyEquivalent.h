// platform::gui key equivalents: the design's modifier keys as Qt's.
#pragma once

#include <cstdint>
#include <string_view>

#include <QKeySequence>

namespace platform::gui {

// The design's modifier flags, with its values (menu items store them so).
enum KeyModifierFlag : std::uint32_t {
    kShiftKeyMask = 1u << 17,
    kControlKeyMask = 1u << 18,
    kOptionKeyMask = 1u << 19,   // Option (Alternate)
    kCommandKeyMask = 1u << 20,
};

// Command becomes Ctrl, Option becomes Alt, Control becomes Meta, Shift stays Shift.
Qt::KeyboardModifiers qtModifiers(std::uint32_t designModifiers);

// A menu key equivalent: one character (a letter, a digit, punctuation, "\r", "\x1b",
// "\t", "\x7f" or "\b") with the design's modifiers. An empty or longer key gives an
// empty sequence.
QKeySequence keySequence(std::string_view key, std::uint32_t designModifiers);

}  // namespace platform::gui
