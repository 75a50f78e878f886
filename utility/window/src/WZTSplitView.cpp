/*
 * Splits its area between two panes with a divider the user can't drag, so code and widget resizes
 * decide the sizes. The values in extents_ come first: methods change them, then apply() hands
 * them rounded to QSplitter. The delegate can limit or collapse panes in
 * resizeSubviewsToPercentage and hears about that call and about resizes, but not about
 * setExtents, which it may therefore call from its own callbacks.
 */
#include "utility/window/WZTSplitView.h"

#include <cmath>

#include <QPainter>
#include <QResizeEvent>

namespace {

// The divider: drawn light grey, deaf to the mouse (the panes have fixed sizes).
class FixedHandle : public QSplitterHandle {
public:
    FixedHandle(Qt::Orientation o, QSplitter* parent) : QSplitterHandle(o, parent) { setCursor(Qt::ArrowCursor); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(Qt::lightGray)); }
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
};

}  // namespace

WZTSplitView::WZTSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(static_cast<int>(kDividerThickness));
    setChildrenCollapsible(true);
    setOpaqueResize(true);
}

QSplitterHandle* WZTSplitView::createHandle() { return new FixedHandle(orientation(), this); }

void WZTSplitView::setDelegate(WZTSplitViewDelegate* delegate) {
    delegate_ = delegate;
    // These answers are read once, so a delegate that changes them must be set again. For a null
    // delegate all three flags are false, which guards the unchecked calls made through delegate_
    // below.
    hasCanCollapse_ = delegate && delegate->respondsToCanCollapse();
    hasMaxConstrains_ = delegate && delegate->respondsToConstrainMax();
    hasMinConstrains_ = delegate && delegate->respondsToConstrainMin();
}

// A vertical divider means panes side by side, which Qt calls Horizontal.
void WZTSplitView::setVertical(bool vertical) { setOrientation(vertical ? Qt::Horizontal : Qt::Vertical); }

bool WZTSplitView::isVertical() const { return orientation() == Qt::Horizontal; }

double WZTSplitView::boundsExtent() const { return isVertical() ? width() : height(); }

// The last pane's share: extents 200 and 600 give 0.75. Two zero extents give 0.0, just like a
// collapsed last pane.
double WZTSplitView::splitterPercentage() const {
    if (extents_[1] <= 0) return 0.0;
    if (extents_[0] <= 0) return 1.0;
    return extents_[1] / (extents_[0] + extents_[1]);
}

void WZTSplitView::setExtents(double first, double last) {
    extents_[0] = std::max(0.0, first);
    extents_[1] = std::max(0.0, last);
    apply();
}

void WZTSplitView::apply() {
    if (count() < 2) return;
    setSizes({static_cast<int>(std::lround(extents_[0])), static_cast<int>(std::lround(extents_[1]))});
}

void WZTSplitView::resizeSubviewsToPercentage(double p) {
    if (p < 0.0 || p > 1.0) p = 1.0;
    // 1.0 names the first pane (0) for collapse, 0.0 the last (1); other shares name none.
    int candidate = p == 1.0 ? 0 : (p == 0.0 ? 1 : -1);
    if (candidate >= 0 && hasCanCollapse_ && delegate_->splitViewCanCollapseSubview(*this, candidate)) {
        // The extents fill the bounds once laid out; before that they are all there is.
        double other = extents_[0] + extents_[1];
        if (other <= 0) other = std::max(0.0, boundsExtent() - kDividerThickness);
        extents_[candidate] = 0;
        extents_[1 - candidate] = other;
    } else {
        double total = extents_[0] + extents_[1];
        if (total <= 0) total = std::max(0.0, boundsExtent() - kDividerThickness);
        // With p 0.75 and a total of 800, the first pane gets 200.
        double first = std::round((1.0 - p) * total);
        if (hasMinConstrains_) {
            double minimum = delegate_->splitViewConstrainMinCoordinate(*this, first, 0);
            if (first < minimum) first = minimum;
        }
        // Checked after the minimum, so the maximum wins a conflict unless the last pane may
        // collapse.
        if (hasMaxConstrains_) {
            double maximum = delegate_->splitViewConstrainMaxCoordinate(*this, first, 0);
            bool lastMayCollapse = hasCanCollapse_ && delegate_->splitViewCanCollapseSubview(*this, 1);
            if (maximum < first && !lastMayCollapse) first = maximum;
        }
        extents_[0] = first;
        extents_[1] = total - first;
    }
    apply();
    if (delegate_) delegate_->splitViewDidResizeSubviews(*this);
}

void WZTSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    QSize old = event->oldSize();
    // The first resize event has an invalid old size; the extents plus the divider then replace
    // it. Growing from 800 to 900 gives 100.
    double oldExtent = isVertical() ? old.width() : old.height();
    double grown = boundsExtent() - (oldExtent > 0 ? oldExtent : extents_[0] + extents_[1] + kDividerThickness);
    // As a split view does by default: the change goes to the last pane unless it is collapsed.
    if (extents_[1] > 0 || extents_[0] <= 0) extents_[1] = std::max(0.0, extents_[1] + grown);
    else extents_[0] = std::max(0.0, extents_[0] + grown);
    apply();
    if (delegate_) {
        delegate_->splitViewResizeSubviewsWithOldSize(*this, old);
        delegate_->splitViewDidResizeSubviews(*this);
    }
}
