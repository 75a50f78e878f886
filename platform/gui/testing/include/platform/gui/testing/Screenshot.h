// platform::gui::testing::Screenshot: a window with its sheets and dialogs, as a PNG file.
#pragma once

#include <string>

#include <QImage>

class QWidget;

namespace platform::gui::testing {

class Screenshot {
public:
    // The window of widget as drawn now, with its visible dialogs and sheets (top-level
    // children) drawn over it where they stand, each with a one-pixel edge around it.
    static QImage capture(QWidget* widget);
    // Writes capture(widget) as PNG to path. A relative path is taken from the folder in
    // ORVANE_SCREENSHOT_ROOT (scripts/demo sets it to the checkout) or else the current
    // folder; missing folders are made. False, with a message on stderr, when it fails.
    static bool write(QWidget* widget, const std::string& path);
};

}  // namespace platform::gui::testing
