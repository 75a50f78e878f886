/*
 * Fills a widget with a gradient scaled to its current rectangle, and paints nothing until a
 * gradient with at least one colour is set.
 */
#include "common-lib/WZTGradientView.h"

#include <QPainter>

WZTGradientView::WZTGradientView(QWidget* parent) : QWidget(parent) {}

void WZTGradientView::setGradient(const WZTGradient& gradient) {
    gradient_ = gradient;
    update();
}

void WZTGradientView::paintEvent(QPaintEvent*) {
    if (!gradient_ || gradient_->colors().empty()) return;
    QPainter painter(this);
    painter.fillRect(rect(), gradient_->linearGradientFor(QRectF(rect())));
}
