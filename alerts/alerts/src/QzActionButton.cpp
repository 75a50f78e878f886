/*
 * Shows a menu from a tool button and swaps in a pressed picture while the menu is open. A left
 * press, Space, Return and Enter all end in popUp, the keys by way of performClick. The two
 * pictures are chosen once, in the constructor, from the bundle or drawn by hand.
 */
#include "alerts/QzActionButton.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "alerts-common/QzUtilities.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Images.h"

namespace {

using Log = QzAlerts_ActivityLogger;

// A pull-down arrow, for a bundle without the images.
QIcon drawnArrow(QColor colour) {
    // Same size as the icon size set in the constructor, so the drawing is not scaled to fit.
    QPixmap pixmap(32, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(11, 11), 7, 7);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(11, 11), 3, 3);
    p.setBrush(colour);
    const QPointF arrow[] = {{22, 9}, {30, 9}, {26, 14}};
    p.drawPolygon(arrow, 3);
    return QIcon(pixmap);
}

// Falls back to the drawn arrow both when the bundle does not open and when it lacks the image, so
// the button has a picture either way.
QIcon bundleImage(std::string_view name, QColor fallback) {
    if (auto bundle = platform::Bundle::open(QzUtilities::mainBundlePath())) {
        QIcon icon = platform::gui::Images::named(*bundle, name, "tiff");
        if (!icon.isNull()) return icon;
    }
    return drawnArrow(fallback);
}

}  // namespace

QzActionButton::QzActionButton(QWidget* parent) : QToolButton(parent) {
    _actionImage = bundleImage("Action", QColor(110, 110, 110));
    _actionPressedImage = bundleImage("Action_Pressed", QColor(60, 60, 60));
    setIcon(_actionImage);
    setIconSize(QSize(32, 22));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::StrongFocus);
    // Neither this button's nor a parent's context menu over it.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void QzActionButton::popUp() {
    setIcon(_actionPressedImage);
    setDown(true);
    // exec blocks in its own event loop until the menu closes, which is why the picture can be
    // restored right after it. The point is the button's lower left corner.
    if (QMenu* m = menu()) m->exec(mapToGlobal(QPoint(0, height())));
    setDown(false);
    setIcon(_actionImage);
}

void QzActionButton::mousePressEvent(QMouseEvent* event) {
    Log::WriteNSStringToLog("Mouse Down Called");
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QToolButton::mousePressEvent(event);
        setIcon(_actionImage);
        return;
    }
    // The base class is not called on this path: with InstantPopup it would open the menu itself.
    event->accept();
    popUp();
}

void QzActionButton::performClick() {
    Log::WriteNSStringToLog("Perform Click called");
    if (!isEnabled()) {
        click();
        return;
    }
    popUp();
}

void QzActionButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key would otherwise open the menu again as soon as it closed.
        if (event->isAutoRepeat()) break;
        event->accept();
        performClick();
        return;
    default:
        break;
    }
    QToolButton::keyPressEvent(event);
}

void QzActionButton::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }
