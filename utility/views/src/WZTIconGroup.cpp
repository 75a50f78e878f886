/*
 * Arranges one named band of icon cells in a grid and paints it. The caller first sets the origin,
 * width and first row; updateItems then places the cells and derives the band's height, which the
 * caller reads to position the next band. The band owns its cells, so pointers to them are good
 * only as long as the band lives.
 */
#include "utility/views/WZTIconGroup.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "utility/views/WZTIconGroupsView.h"

// Gives null for a missing view or an empty name, so callers have to check the result.
std::unique_ptr<WZTIconGroup> WZTIconGroup::create(WZTIconGroupsView* view, std::string name) {
    if (!view || name.empty()) return nullptr;
    return std::unique_ptr<WZTIconGroup>(new WZTIconGroup(view, std::move(name)));
}

WZTIconGroup::WZTIconGroup(WZTIconGroupsView* view, std::string name) : view_(view), name_(std::move(name)) {}

// Each cell is allocated on its own, so the returned pointer stays valid when the vector grows.
WZTIconCell* WZTIconGroup::addItem(std::shared_ptr<WZTIconGroupsViewItem> item) {
    cells_.push_back(std::make_unique<WZTIconCell>(view_, this, std::move(item)));
    return cells_.back().get();
}

void WZTIconGroup::setOrigin(QPoint origin, int width) { bounds_ = QRect(origin, QSize(width, bounds_.height())); }

void WZTIconGroup::setHeight(int height) { bounds_.setHeight(height); }

// Fits as many columns as the width allows and spreads the remainder between them. With 500 usable
// pixels and 120 per cell and gap, there are 4 columns at a step of 125.
void WZTIconGroup::updateItems() {
    const int usable = bounds_.width() - kSideMargins;
    const int cell = WZTIconCell::cellWidth();
    // A band narrower than one column still shows its cells, one per row.
    long columns = usable / (cell + kColumnGap);
    if (columns < 1) columns = 1;
    const double step = static_cast<double>(usable) / static_cast<double>(columns);
    long k = 0;
    std::uint64_t r = 0;
    for (auto& c : cells_) {
        // Wrapping before a cell is placed, not after, keeps a full last row from opening an empty
        // one: 8 cells in 4 columns end with r at 1, so 2 rows.
        if (k == columns) {
            k = 0;
            ++r;
        }
        const int x = static_cast<int>(std::floor(static_cast<double>(k) * step + bounds_.x() + kLeftInset));
        const int y = static_cast<int>(std::floor(static_cast<double>(r) * kRowPitch + bounds_.y() + kTopInset));
        const int w = static_cast<int>(std::floor(step - kColumnGap));
        // A step smaller than the gap would give a negative width, so it is held at 0.
        c->setBounds(QRect(x, y, std::max(w, 0), kCellHeight));
        // Rows count on from the bands above, which lets the view move up and down across bands;
        // columns restart in each band.
        c->setRow(firstRow_ + r);
        c->setColumn(static_cast<std::uint64_t>(k));
        ++k;
    }
    rows_ = r + 1;
    // Counts columns in use, not those available: 2 cells in a band with room for 4 report 2.
    columns_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(columns), cells_.size());
    setHeight(static_cast<int>(kCellHeight * rows_ + kRowGap * (rows_ - 1) + kBottomInset));
}

QRect WZTIconGroup::headerBounds() const { return QRect(bounds_.x() + 10, bounds_.y() + 5, bounds_.width() - 10, 10); }

void WZTIconGroup::draw(QPainter& painter, const QRect& dirty, const WZTIconCell* focusCell) {
    if (!bounds_.intersects(dirty)) return;
    painter.fillRect(bounds_, background_);
    if (bottomLineVisible_) {
        painter.save();
        QPen line(QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0));
        line.setWidthF(0.1);
        painter.setPen(line);
        // QRect::bottom() is y + height - 1, so a band at 100 with a height of 80 gets its line at
        // 179.
        const qreal y = bounds_.bottom();  // the band's last row, which the next band does not cover
        painter.drawLine(QPointF(bounds_.x(), y), QPointF(bounds_.x() + bounds_.width(), y));
        painter.restore();
    }
    for (auto& c : cells_) c->draw(painter, c.get() == focusCell);
}
