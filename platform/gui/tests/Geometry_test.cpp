// labels: gui
// Point and size strings in the C locale, and frames between the two screen origins.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/gui/Geometry.h"

using namespace platform::gui;

namespace {

struct ParseCase {
    const char* text;
    std::optional<Point> point;
};

const ParseCase kParse[] = {
    {"{12, 34}", Point{12, 34}},
    {"{12,34}", Point{12, 34}},
    {"  { -5.5 ,  +7 }  ", Point{-5.5, 7}},
    {"{1e3, 2.25}", Point{1000, 2.25}},
    {"{0, 0}", Point{0, 0}},
    {"{12, 34", std::nullopt},
    {"12, 34", std::nullopt},
    {"{12}", std::nullopt},
    {"{12, 34, 56}", std::nullopt},
    {"{12, 34} x", std::nullopt},
    {"{12,5, 34}", std::nullopt},
    {"{a, b}", std::nullopt},
    {"{nan, 1}", std::nullopt},
    {"{inf, 1}", std::nullopt},
    {"{1e999, 1}", std::nullopt},
    {"", std::nullopt},
    {"{}", std::nullopt},
};

TEST(Geometry, PointAndSizeStringsParseStrictly) {
    for (const auto& c : kParse) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pointFromString(c.text), c.point);
        auto size = sizeFromString(c.text);
        ASSERT_EQ(size.has_value(), c.point.has_value());
        if (size) {
            EXPECT_EQ(*size, (Size{c.point->x, c.point->y}));
        }
    }
}

TEST(Geometry, StringsAreWrittenInTheCLocaleWhateverTheUsersLocale) {
    // A locale with a decimal comma, where one is installed.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(stringFromPoint({12, 34.5}), "{12, 34.5}");
    EXPECT_EQ(stringFromSize({640, 480}), "{640, 480}");
    EXPECT_EQ(stringFromPoint({-0.0, 1e20}), "{0, 1e+20}");
    EXPECT_EQ(pointFromString("{1.5, 2.5}"), (Point{1.5, 2.5}));
    for (Point p : {Point{0.1, 1.0 / 3}, Point{-123.456, 7e-9}}) EXPECT_EQ(pointFromString(stringFromPoint(p)), p);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Geometry, FramesTurnBetweenBottomLeftAndTopLeftOrigins) {
    // A 200x100 frame 50 points above the bottom of a 900-high screen.
    QRect r = rectFromDesignFrame({30, 50}, {200, 100}, 900);
    EXPECT_EQ(r, QRect(30, 750, 200, 100));
    EXPECT_EQ(designOriginFromRect(r, 900), (Point{30, 50}));
    // The top-left corner the window settings store: origin y plus height.
    Point o = designOriginFromRect(QRect(0, 0, 400, 300), 900);
    EXPECT_EQ(o.y + 300, 900);
    EXPECT_EQ(rectFromDesignFrame({0, 0}, {-5, 1e30}, 900).width(), 0);
}

}  // namespace
