/*
 * Shows a light grey text centred on a white widget, with optional one-pixel edges in a chosen
 * grey. Setting the text and resizing both go through layoutComponents(), which moves the label
 * but keeps its size, so the label must be fitted to its text first. The border setters only store
 * a value and ask for a repaint; paintEvent() then reads both.
 */
#include "utility/views/WZTMessageView.h"

#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include "utility/views/WZTUtilityResources.h"

namespace {
constexpr double kLightGrey = 2.0 / 3.0;
}

WZTMessageView::WZTMessageView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setFocusPolicy(Qt::NoFocus);
    // Qt does not clear the background of an opaque widget, so paintEvent() has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    label_ = new QLabel(this);
    label_->setFocusPolicy(Qt::NoFocus);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->setAlignment(Qt::AlignCenter);
    QFont font = QApplication::font();
    font.setPixelSize(16);
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(kLightGrey, kLightGrey, kLightGrey));
    label_->setPalette(palette);
    label_->setText(QString::fromStdString(utility::localizedString("None")));
    label_->adjustSize();
    layoutComponents();
}

std::string WZTMessageView::statusText() const { return label_->text().toStdString(); }

void WZTMessageView::setStatusText(const char* text) {
    const QRect old = label_->geometry();
    label_->setText(text ? QString::fromUtf8(text) : QString());
    label_->adjustSize();
    layoutComponents();
    // A shorter text uncovers part of the old label area, so both places are repainted.
    update(old | label_->geometry());
}

void WZTMessageView::setBorders(std::int16_t borders) {
    borders_ = borders;
    update();
}

void WZTMessageView::setBorderColor(double grey) {
    borderGrey_ = std::clamp(grey, 0.0, 1.0);
    update();
}

void WZTMessageView::layoutComponents() {
    const QSize size = label_->size();
    const QRectF bounds = rect();
    // Floor rounds to the left even when the label is wider than the view and the offset is
    // negative. A view 100 wide with a label of 31 gives 50 - 15.5 = 34.5, so x is 34.
    const int x = static_cast<int>(std::floor(bounds.center().x() - size.width() / 2.0));
    const int y = static_cast<int>(std::floor(bounds.center().y() - size.height() / 2.0));
    label_->setGeometry(QRect(QPoint(x, y), size));
}

void WZTMessageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutComponents();
}

void WZTMessageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QColor edge = QColor::fromRgbF(borderGrey_, borderGrey_, borderGrey_);
    auto colour = [&](std::int16_t bit) { return (borders_ & bit) ? edge : QColor(Qt::white); };
    // Each edge is cut off what is left after the one before: bottom, right, top, left.
    QRect rest = rect();
    // At 100 by 100 the bottom gets 100 pixels, the right and top 99 each and the left 98, so no
    // corner is painted twice.
    painter.fillRect(QRect(rest.left(), rest.bottom(), rest.width(), 1), colour(kBottomBorder));
    rest.setBottom(rest.bottom() - 1);
    painter.fillRect(QRect(rest.right(), rest.top(), 1, rest.height()), colour(kRightBorder));
    rest.setRight(rest.right() - 1);
    painter.fillRect(QRect(rest.left(), rest.top(), rest.width(), 1), colour(kTopBorder));
    rest.setTop(rest.top() + 1);
    painter.fillRect(QRect(rest.left(), rest.top(), 1, rest.height()), colour(kLeftBorder));
}
