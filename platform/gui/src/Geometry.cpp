// Point and size strings in the C locale; frames between the two screen origins.
#include "platform/gui/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::gui {

namespace {

// Reads and writes number pairs such as {10, 20} and converts rectangles between a bottom-left and
// a top-left screen origin. The parsers work on a string_view that each step shortens, so what is
// left after the closing brace tells whether the whole text was used. Numbers go through
// from_chars and to_chars, which ignore the locale.
void skipBlanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool readNumber(std::string_view& s, double& out) {
    skipBlanks(s);
    // from_chars takes no leading '+'.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    skipBlanks(s);
    return true;
}

bool readPair(std::string_view s, double& a, double& b) {
    skipBlanks(s);
    if (s.empty() || s.front() != '{') return false;
    s.remove_prefix(1);
    if (!readNumber(s, a) || s.empty() || s.front() != ',') return false;
    s.remove_prefix(1);
    if (!readNumber(s, b) || s.empty() || s.front() != '}') return false;
    s.remove_prefix(1);
    skipBlanks(s);
    // Trailing blanks are fine, anything else is not: {1,2} x is refused.
    return s.empty();
}

std::string number(double v) {
    char buf[64];
    if (v == 0) v = 0;  // no "-0"
    // Without a precision, to_chars gives the shortest text that reads back to the same double:
    // 0.1 stays 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

}  // namespace

std::optional<Point> pointFromString(std::string_view text) {
    Point p;
    if (!readPair(text, p.x, p.y)) return std::nullopt;
    return p;
}

std::optional<Size> sizeFromString(std::string_view text) {
    Size s;
    if (!readPair(text, s.width, s.height)) return std::nullopt;
    return s;
}

std::string stringFromPoint(Point point) { return "{" + number(point.x) + ", " + number(point.y) + "}"; }

std::string stringFromSize(Size size) { return "{" + number(size.width) + ", " + number(size.height) + "}"; }

QRect rectFromDesignFrame(Point origin, Size size, int screenHeight) {
    auto clampInt = [](double v) {
        if (!std::isfinite(v)) return 0;
        return static_cast<int>(std::lround(std::clamp(v, -1e9, 1e9)));
    };
    int w = clampInt(size.width), h = clampInt(size.height);
    int x = clampInt(origin.x);
    // The design's y is the bottom edge measured upwards: on a screen 1000 high, y 100 with height
    // 200 puts the top at 1000 - 100 - 200 = 700.
    int top = clampInt(static_cast<double>(screenHeight) - origin.y - size.height);
    return QRect(x, top, std::max(w, 0), std::max(h, 0));
}

Point designOriginFromRect(const QRect& rect, int screenHeight) {
    // Undoes the flip of rectFromDesignFrame: 1000 - 700 - 200 gives back 100.
    return Point{static_cast<double>(rect.x()),
                 static_cast<double>(screenHeight) - static_cast<double>(rect.y()) - static_cast<double>(rect.height())};
}

}  // namespace platform::gui
