// Pixel comparisons of grabbed widgets.
#include "platform/gui/testing/PixelCheck.h"

#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace platform::gui::testing {

namespace {

// Compares grabbed widget pixels with a colour or with a second image, channel by channel. The
// checks first bring their images to 32-bit RGB, so alpha plays no part, and then walk the region
// row by row through near(). The two assertion forms stop at the first pixel out of tolerance and
// report its position and colours, while the share form counts hits over the whole region. The
// colour checks clip the region to the image, but the comparison of two images refuses a region
// that is not wholly inside both.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb c) { return QColor(c).name(); }

}  // namespace

QImage grab(QWidget* widget) {
    QPixmap pixmap = widget->grab();
    // Only the stored ratio changes and nothing is resampled, so image coordinates are the grab's
    // own pixels.
    pixmap.setDevicePixelRatio(1.0);
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

::testing::AssertionResult regionHasColor(const QImage& image, const QRect& region, const QColor& expected,
                                          int tolerance) {
    QRect clip = region & image.rect();
    // An empty clip would run no pass of the loops below and so count as a success.
    if (clip.isEmpty()) return ::testing::AssertionFailure() << "region lies outside the image";
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    // bottom() and right() are the last pixels inside, top + height - 1 and left + width - 1,
    // hence <=.
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        for (int x = clip.left(); x <= clip.right(); ++x) {
            QRgb p = img.pixel(x, y);
            if (!near(p, expected.rgb(), tolerance)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << describe(p).toStdString() << ", not "
                       << expected.name().toStdString() << " within " << tolerance;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

double shareOfColor(const QImage& image, const QRect& region, const QColor& expected, int tolerance) {
    QRect clip = region & image.rect();
    // Also keeps the division at the end from being 0 / 0.
    if (clip.isEmpty()) return 0;
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    long hits = 0;
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        for (int x = clip.left(); x <= clip.right(); ++x) hits += near(img.pixel(x, y), expected.rgb(), tolerance);
    }
    // The width is cast first so that the area is computed in double, not int. 25 hits in a 10 by
    // 10 clip give 0.25.
    return static_cast<double>(hits) / (static_cast<double>(clip.width()) * clip.height());
}

::testing::AssertionResult regionsMatch(const QImage& actual, const QImage& reference, const QRect& region,
                                        int tolerance) {
    if (!actual.rect().contains(region) || !reference.rect().contains(region) || region.isEmpty()) {
        return ::testing::AssertionFailure() << "region lies outside one of the images";
    }
    QImage a = actual.convertToFormat(QImage::Format_RGB32);
    QImage b = reference.convertToFormat(QImage::Format_RGB32);
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            if (!near(a.pixel(x, y), b.pixel(x, y), tolerance)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << describe(a.pixel(x, y)).toStdString() << ", reference "
                                                     << describe(b.pixel(x, y)).toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace platform::gui::testing
