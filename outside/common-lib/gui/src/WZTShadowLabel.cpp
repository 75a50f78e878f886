/*
 * Draws a label's text twice, first in the shadow colour one pixel lower and then in the normal
 * colour on top. Empty text and text set as rich go to QLabel's own painting, since drawText would
 * show markup literally.
 */
#include "common-lib/WZTShadowLabel.h"

#include <QPainter>
#include <QStyle>

WZTShadowLabel::WZTShadowLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void WZTShadowLabel::setShadowColor(const QColor& color) {
    shadow_ = color;
    update();
}

void WZTShadowLabel::paintEvent(QPaintEvent* event) {
    if (text().isEmpty() || textFormat() == Qt::RichText) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    painter.setPen(shadow_);
    painter.drawText(area.translated(0, 1), flags, text());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, flags, text());
}
