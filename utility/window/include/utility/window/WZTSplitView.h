// WZTSplitView: two panes side by side (vertical split) or one above the other, with a fixed
// 1-point light-grey divider the user cannot drag.
#pragma once

#include <QSplitter>

class WZTSplitView;

// What the split view asks of its delegate. A delegate says once, through the responds…
// functions, which of the optional questions it answers (the design's three flags).
class WZTSplitViewDelegate {
public:
    virtual ~WZTSplitViewDelegate() = default;
    virtual bool respondsToCanCollapse() const { return false; }
    virtual bool respondsToConstrainMax() const { return false; }
    virtual bool respondsToConstrainMin() const { return false; }
    virtual bool splitViewCanCollapseSubview(WZTSplitView& split, int index) {
        (void)split, (void)index;
        return false;
    }
    virtual double splitViewConstrainMaxCoordinate(WZTSplitView& split, double proposed, int index) {
        (void)split, (void)index;
        return proposed;
    }
    virtual double splitViewConstrainMinCoordinate(WZTSplitView& split, double proposed, int index) {
        (void)split, (void)index;
        return proposed;
    }
    // After the subviews got new extents (resizeSubviewsToPercentage or a resize of the view).
    virtual void splitViewDidResizeSubviews(WZTSplitView& split) { (void)split; }
    // The view itself was resized; the delegate may move the extents (then calls setExtents).
    virtual void splitViewResizeSubviewsWithOldSize(WZTSplitView& split, QSize oldSize) { (void)split, (void)oldSize; }
};

// Contract:
// - Main thread only; exactly two subviews (the holders), added by the owner.
// - Extents are kept here in points and applied to the splitter, so they hold also before the
//   view is shown (headless tests).
class WZTSplitView : public QSplitter {
public:
    static constexpr double kDividerThickness = 1.0;

    explicit WZTSplitView(QWidget* parent = nullptr);

    // Not owned. Reads the delegate's flags.
    void setDelegate(WZTSplitViewDelegate* delegate);
    WZTSplitViewDelegate* delegate() const { return delegate_; }
    bool hasCanCollapse() const { return hasCanCollapse_; }
    bool hasMaxConstrains() const { return hasMaxConstrains_; }
    bool hasMinConstrains() const { return hasMinConstrains_; }

    // Vertical split: panes side by side (Qt's horizontal orientation).
    void setVertical(bool vertical);
    bool isVertical() const;
    double dividerThickness() const { return kDividerThickness; }

    // The share of the last subview: 0.0 last collapsed, 1.0 first collapsed.
    double splitterPercentage() const;
    // The design's algorithm; p outside 0..1 counts as 1.0.
    void resizeSubviewsToPercentage(double p);
    // The two extents along the split, and setting them (the divider is extra).
    double extent(int index) const { return extents_[index]; }
    void setExtents(double first, double last);
    // The bounds' extent along the split.
    double boundsExtent() const;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();

    WZTSplitViewDelegate* delegate_ = nullptr;
    bool hasCanCollapse_ = false, hasMaxConstrains_ = false, hasMinConstrains_ = false;
    double extents_[2] = {0, 0};
};
