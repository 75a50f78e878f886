// WZTIconGroup: one grey band of the icon grid, holding the cells of one task group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QRect>

#include "utility/views/WZTIconCell.h"

class QPainter;
class WZTIconGroupsView;
class WZTIconGroupsViewItem;

// Owns its cells; the view is not owned and outlives the band. Main thread.
class WZTIconGroup {
public:
    // Gaps of the band layout, in points.
    static constexpr int kSideMargins = 38;     // taken from the width before columns
    static constexpr int kLeftInset = 20;
    static constexpr int kTopInset = 15;
    static constexpr int kRowPitch = 78;
    static constexpr int kCellHeight = 76;
    static constexpr int kColumnGap = 2;
    static constexpr int kRowGap = 2;
    static constexpr int kBottomInset = 19;

    // Empty for an empty name or a null view.
    [[nodiscard]] static std::unique_ptr<WZTIconGroup> create(WZTIconGroupsView* view, std::string name);
    WZTIconGroup(const WZTIconGroup&) = delete;
    WZTIconGroup& operator=(const WZTIconGroup&) = delete;

    // Makes, keeps and answers the cell of item.
    WZTIconCell* addItem(std::shared_ptr<WZTIconGroupsViewItem> item);
    void setOrigin(QPoint origin, int width);
    void setHeight(int height);
    void setFirstRow(std::uint64_t row) { firstRow_ = row; }
    void setBottomLineVisible(bool visible) { bottomLineVisible_ = visible; }
    // Lays the cells out in rows over the band's width and sets its height.
    void updateItems();
    // The box accessibility and hit testing give the band: (x + 10, y + 5, width - 10, 10).
    QRect headerBounds() const;

    const std::string& name() const { return name_; }
    const std::vector<std::unique_ptr<WZTIconCell>>& cells() const { return cells_; }
    const QRect& bounds() const { return bounds_; }
    const QColor& backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color) { background_ = color; }
    std::uint64_t numberOfRows() const { return rows_; }
    std::uint64_t numberOfColumns() const { return columns_; }
    std::uint64_t firstRow() const { return firstRow_; }
    bool isBottomLineVisible() const { return bottomLineVisible_; }

    // Draws the band and its cells when its bounds meet dirty.
    void draw(QPainter& painter, const QRect& dirty, const WZTIconCell* focusCell);

private:
    WZTIconGroup(WZTIconGroupsView* view, std::string name);

    WZTIconGroupsView* view_;
    std::string name_;
    std::vector<std::unique_ptr<WZTIconCell>> cells_;  // in item order
    QRect bounds_;
    QColor background_{Qt::white};
    std::uint64_t rows_ = 1;
    std::uint64_t columns_ = 0;
    std::uint64_t firstRow_ = 0;
    bool bottomLineVisible_ = false;
};
