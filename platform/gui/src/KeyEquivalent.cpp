// Key equivalents from the design's modifier flags.
#include "platform/gui/KeyEquivalent.h"

#include <QString>

namespace platform::gui {

// Turns a one-character key and a modifier mask into a Qt key sequence. Command maps to Qt's
// Control and Control to Meta, so the two stay distinct. Named keys are matched first; other
// characters go by their upper-case code.
Qt::KeyboardModifiers qtModifiers(std::uint32_t m) {
    Qt::KeyboardModifiers out;
    if (m & kCommandKeyMask) out |= Qt::ControlModifier;
    if (m & kOptionKeyMask) out |= Qt::AltModifier;
    if (m & kControlKeyMask) out |= Qt::MetaModifier;
    if (m & kShiftKeyMask) out |= Qt::ShiftModifier;
    return out;
}

QKeySequence keySequence(std::string_view key, std::uint32_t designModifiers) {
    QString text = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    // Counted in UTF-16 units, so an empty text, a longer one or a surrogate pair gives an empty
    // sequence.
    if (text.size() != 1) return {};
    QChar c = text.at(0);
    int code = 0;
    switch (c.unicode()) {
    case '\r':
    case '\n': code = Qt::Key_Return; break;
    case 0x1b: code = Qt::Key_Escape; break;
    case '\t': code = Qt::Key_Tab; break;
    case 0x7f:
    case '\b': code = Qt::Key_Backspace; break;
    default:
        if (c.unicode() < 0x20) return {};
        // Qt's key codes for letters are the upper-case ones; an upper-case key means Shift.
        if (c.isUpper()) designModifiers |= kShiftKeyMask;
        code = c.toUpper().unicode();
        break;
    }
    return QKeySequence(QKeyCombination(qtModifiers(designModifiers), static_cast<Qt::Key>(code)));
}

}  // namespace platform::gui
