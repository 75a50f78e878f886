// platform::gui geometry: the design's point and size strings and bottom-left frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QRect>

namespace platform::gui {

struct Point {
    double x = 0;  // points, rightwards
    double y = 0;  // points; upwards in the design's screen coordinates
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;   // points
    double height = 0;  // points
    friend bool operator==(const Size&, const Size&) = default;
};

// "{x, y}" and "{w, h}": two numbers in braces split by a comma, blanks allowed around
// them, read and written in the C locale whatever the user's locale. Anything else
// (missing braces, one number, trailing text, not finite) gives nullopt.
std::optional<Point> pointFromString(std::string_view text);
std::optional<Size> sizeFromString(std::string_view text);
// Shortest form that reads back the same number: "{12, 34.5}".
std::string stringFromPoint(Point point);
std::string stringFromSize(Size size);

// A frame of the design (origin at the bottom-left of the screen, y upwards) as a Qt
// rectangle (origin at the top-left, y downwards) on a screen screenHeight high, and back.
QRect rectFromDesignFrame(Point origin, Size size, int screenHeight);
Point designOriginFromRect(const QRect& rect, int screenHeight);

}  // namespace platform::gui
