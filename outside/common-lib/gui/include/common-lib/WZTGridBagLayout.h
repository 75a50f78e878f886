// WZTGridBagLayout: a layout of views in grid cells with spans, weights, anchors and fills.
#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include "common-lib/WZTGridBagConstraints.h"

class QWidget;

// Contract:
// - Each view stands in the cells its constraints name. A column is as wide as the widest
//   view standing in it alone (its width plus left and right insets); a view spanning
//   several columns widens them by their weights (the last column when they have none);
//   rows alike. The views' preferred layout sizes give the preferred grid, their minimum
//   layout sizes the minimum grid, used along an axis where the area is smaller than the
//   preferred grid.
// - Extra room (or lack of it) along an axis goes to the columns (rows) by their weights,
//   a column's weight being the largest of its views'; without weights the grid stands
//   centred. A view fills its cell less insets as its fill says, else keeps its preferred
//   size (never larger than the cell), capped by its maximum layout size, placed by anchor.
// - Hidden views take no room. The layout's margins and spacing are zero.
// - Main thread only; items are owned by the layout, widgets by their Qt parent.
class WZTGridBagLayout final : public QLayout {
public:
    explicit WZTGridBagLayout(QWidget* parent = nullptr);
    ~WZTGridBagLayout() override;

    // Adds view (made a child of the layout's widget) or changes its constraints.
    void setConstraints(QWidget* view, const WZTGridBagConstraints& constraints);
    WZTGridBagConstraints constraintsFor(QWidget* view) const;

    // The grid for the preferred and minimum sizes of the views.
    QSize preferredLayoutSize() const;
    QSize minimumLayoutSize() const;
    // Lays the views out in the widget's current rectangle.
    void doLayout();
    // Resizes the widget to its preferred layout size and lays it out.
    void pack();

    // QLayout
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override;

private:
    struct Entry {
        QLayoutItem* item;
        WZTGridBagConstraints constraints;
    };
    struct Grid;
    Grid measure(bool minimum) const;
    void layIn(const QRect& rect);
    QList<Entry> entries_;
};

// The constraints of view in its parent's grid-bag layout (the parent gets one when it has
// no layout); nothing when view has no parent or the parent has another kind of layout.
void com_qz_ch_setConstraints(QWidget* view, const WZTGridBagConstraints& constraints);

// Sizes a view offers the grid-bag layout; an empty size means the widget's own hint.
void com_qz_ch_setMinimumLayoutSize(QWidget* view, QSize size);
void com_qz_ch_setPreferredLayoutSize(QWidget* view, QSize size);
void com_qz_ch_setMaximumLayoutSize(QWidget* view, QSize size);
QSize com_qz_ch_minimumLayoutSize(const QWidget* view);    // else minimumSizeHint, else the preferred size
QSize com_qz_ch_preferredLayoutSize(const QWidget* view);  // else sizeHint
QSize com_qz_ch_maximumLayoutSize(const QWidget* view);    // else no limit
