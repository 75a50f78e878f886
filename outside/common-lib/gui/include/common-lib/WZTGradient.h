// WZTGradient: an evenly spaced colour gradient across a rectangle.
#pragma once

#include <vector>

#include <QColor>
#include <QGradient>
#include <QRectF>

// Directions, as the callers number them.
inline constexpr int kWZTGradientDirectionTopToBottom = 0;
inline constexpr int kWZTGradientDirectionLeftToRight = 1;
inline constexpr int kWZTGradientDirectionBottomToTop = 2;
inline constexpr int kWZTGradientDirectionRightToLeft = 3;

// A value; any other direction counts as top to bottom. No colours paint nothing; one
// colour paints it plain.
class WZTGradient {
public:
    WZTGradient(std::vector<QColor> colors, int direction);
    const std::vector<QColor>& colors() const { return colors_; }
    int direction() const { return direction_; }
    // The colour at fraction t (0 to 1) along the direction.
    QColor colorAt(double t) const;
    // The gradient spanning rect, for a QPainter.
    QLinearGradient linearGradientFor(const QRectF& rect) const;

private:
    std::vector<QColor> colors_;
    int direction_;
};
