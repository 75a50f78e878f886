/*
 * Holds a list of colours and a direction, and gives either one interpolated colour at a position
 * from 0 to 1 or a Qt gradient across a rectangle, with the colours evenly spaced in both.
 */
#include "common-lib/WZTGradient.h"

#include <algorithm>
#include <cmath>

WZTGradient::WZTGradient(std::vector<QColor> colors, int direction)
    : colors_(std::move(colors)),
      direction_(direction >= kWZTGradientDirectionTopToBottom && direction <= kWZTGradientDirectionRightToLeft
                     ? direction
                     : kWZTGradientDirectionTopToBottom) {}

QColor WZTGradient::colorAt(double t) const {
    if (colors_.empty()) return {};
    if (colors_.size() == 1 || !std::isfinite(t)) return colors_.front();
    t = std::clamp(t, 0.0, 1.0);
    const double position = t * double(colors_.size() - 1);
    // i is capped at the last pair, so t = 1 does not read past the end. With three colours, t =
    // 0.75 gives position 1.5, i = 1 and f = 0.5, halfway between the second and third; t = 1
    // gives i = 1 and f = 1, the third itself.
    const std::size_t i = std::min(colors_.size() - 2, std::size_t(position));
    const double f = position - double(i);
    const QColor& a = colors_[i];
    const QColor& b = colors_[i + 1];
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f), float(a.greenF() + (b.greenF() - a.greenF()) * f),
                            float(a.blueF() + (b.blueF() - a.blueF()) * f),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * f));
}

QLinearGradient WZTGradient::linearGradientFor(const QRectF& rect) const {
    QPointF start = rect.topLeft(), end = rect.bottomLeft();
    switch (direction_) {
    case kWZTGradientDirectionLeftToRight: end = rect.topRight(); break;
    case kWZTGradientDirectionBottomToTop: start = rect.bottomLeft(), end = rect.topLeft(); break;
    case kWZTGradientDirectionRightToLeft: start = rect.topRight(), end = rect.topLeft(); break;
    default: break;
    }
    QLinearGradient gradient(start, end);
    // A single colour is set at both ends by hand, as the spacing below would divide by size() -
    // 1, here zero.
    if (colors_.size() == 1) {
        gradient.setColorAt(0, colors_.front());
        gradient.setColorAt(1, colors_.front());
    } else {
        for (std::size_t i = 0; i < colors_.size(); ++i) gradient.setColorAt(double(i) / double(colors_.size() - 1), colors_[i]);
    }
    return gradient;
}
