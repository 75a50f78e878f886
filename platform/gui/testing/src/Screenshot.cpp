// Screenshots of windows with their sheets.
#include "platform/gui/testing/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace platform::gui::testing {

// Draws a window and the visible top-level widgets parented to it into one image, and can save
// that as a PNG. Capturing grabs the window and then paints those children over it at their place
// relative to the window. Writing resolves the path first, so its failure messages carry the
// resolved name, then captures, makes the folder and saves.
QImage Screenshot::capture(QWidget* widget) {
    if (!widget) return {};
    QWidget* window = widget->window();
    QPixmap base = window->grab();
    base.setDevicePixelRatio(1.0);
    QImage image = base.toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    const QPoint origin = window->geometry().topLeft();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w == window || !w->isVisible() || !w->parentWidget() || w->parentWidget()->window() != window) continue;
        QPixmap part = w->grab();
        part.setDevicePixelRatio(1.0);
        // Both positions are in screen coordinates: a dialog at (150, 80) over a window at (100,
        // 50) is drawn at (50, 30).
        QRect at(w->geometry().topLeft() - origin, part.size());
        painter.drawPixmap(at.topLeft(), part);
        // The edge a desktop's frame would give it, just outside its own pixels.
        painter.setPen(QColor(0, 0, 0, 110));
        // A one-pixel outline reaches one pixel past the rectangle's width and height. For a 200
        // by 100 part at (50, 30) it runs along x 49 and 250 and y 29 and 130.
        painter.drawRect(at.adjusted(-1, -1, 0, 0));
    }
    painter.end();
    return image;
}

bool Screenshot::write(QWidget* widget, const std::string& path) {
    QString file = QString::fromStdString(path);
    if (QFileInfo(file).isRelative()) {
        const char* root = std::getenv("ORVANE_SCREENSHOT_ROOT");
        QDir base(root && *root ? QString::fromLocal8Bit(root) : QDir::currentPath());
        file = base.filePath(file);
    }
    QImage image = capture(widget);
    // A null widget ends up here too, since capture() returns a null image for it.
    if (image.isNull()) {
        std::fprintf(stderr, "screenshot: nothing to draw for %s\n", file.toLocal8Bit().constData());
        return false;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !image.save(file, "PNG")) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    return true;
}

}  // namespace platform::gui::testing
