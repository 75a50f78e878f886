// labels: gui
// Key equivalents: the design's modifiers as Qt's.
#include <gtest/gtest.h>

#include "platform/gui/KeyEquivalent.h"

using namespace platform::gui;

namespace {

// A table of key strings and modifier masks goes through keySequence, and the results are compared
// as portable text, which does not vary with platform or language.
struct KeyCase {
    const char* key;
    std::uint32_t modifiers;
    const char* sequence;  // QKeySequence::PortableText
};

// A capital letter brings Shift with it, though the mask for "S" has only Command. Return and
// Escape are accepted as control characters, while "\x01", an empty string and two characters give
// an empty sequence.
const KeyCase kKeys[] = {
    {"q", kCommandKeyMask, "Ctrl+Q"},
    {"w", kCommandKeyMask | kOptionKeyMask, "Ctrl+Alt+W"},
    {"S", kCommandKeyMask, "Ctrl+Shift+S"},
    {"f", kCommandKeyMask | kControlKeyMask, "Meta+Ctrl+F"},
    {",", kCommandKeyMask, "Ctrl+,"},
    {"\r", 0, "Return"},
    {"\x1b", 0, "Esc"},
    {"", kCommandKeyMask, ""},
    {"ab", kCommandKeyMask, ""},
    {"\x01", kCommandKeyMask, ""},
};

TEST(KeyEquivalent, CommandIsCtrlAndOptionIsAlt) {
    for (const auto& c : kKeys) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keySequence(c.key, c.modifiers).toString(QKeySequence::PortableText).toStdString(), c.sequence);
    }
    EXPECT_EQ(qtModifiers(kCommandKeyMask | kOptionKeyMask | kShiftKeyMask),
              Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
}

}  // namespace
