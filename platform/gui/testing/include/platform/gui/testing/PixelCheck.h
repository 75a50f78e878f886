// platform::gui::testing pixel checks: a grabbed region against a colour or a reference.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

class QWidget;

namespace platform::gui::testing {

// The widget as drawn now (QWidget::grab), at one pixel per point.
QImage grab(QWidget* widget);

// Every pixel of region (clipped to image; an empty clip fails) is within tolerance of
// expected on each of red, green and blue.
::testing::AssertionResult regionHasColor(const QImage& image, const QRect& region, const QColor& expected,
                                          int tolerance);
// The share of pixels of region within tolerance of expected, 0 to 1.
double shareOfColor(const QImage& image, const QRect& region, const QColor& expected, int tolerance);
// Both images have region, and their pixels there differ by at most tolerance per channel.
::testing::AssertionResult regionsMatch(const QImage& actual, const QImage& reference, const QRect& region,
                                        int tolerance);

}  // namespace platform::gui::testing
