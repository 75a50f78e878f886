// WZTIconCell: one laid-out icon of the icon grid (a plain object, drawn by the grid).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;
class QStaticText;
class WZTIconGroup;
class WZTIconGroupsView;
class WZTIconGroupsViewItem;

// Made and owned by its band; the view and band pointers are not owned and outlive the
// cell (both are rebuilt with it). Main thread.
class WZTIconCell {
public:
    static constexpr const char* kCachedNameKey = "CachedName";

    WZTIconCell(WZTIconGroupsView* view, WZTIconGroup* group, std::shared_ptr<WZTIconGroupsViewItem> item);
    ~WZTIconCell();
    WZTIconCell(const WZTIconCell&) = delete;
    WZTIconCell& operator=(const WZTIconCell&) = delete;

    // The integer value of "TaskCellWidth" in the utility's "Localizable" table. A value
    // of 1 or more is kept for the rest of the process; a smaller one is read again.
    static int cellWidth();
    // Forgets the kept width (tests that swap the resource bundle).
    static void forgetCellWidth();

    WZTIconGroupsView* view() const { return view_; }
    WZTIconGroup* group() const { return group_; }
    const std::shared_ptr<WZTIconGroupsViewItem>& representedItem() const { return item_; }

    const QRect& bounds() const { return bounds_; }  // in the grid's coordinates (y down)
    void setBounds(const QRect& bounds) { bounds_ = bounds; }
    std::uint64_t row() const { return row_; }       // over the whole grid
    void setRow(std::uint64_t row) { row_ = row; }
    std::uint64_t column() const { return column_; }  // within the band
    void setColumn(std::uint64_t column) { column_ = column; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }  // pressed: button down inside or space held
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // Texts worked out once per cell; "CachedName" holds the truncated name.
    std::map<std::string, QString>& cache() { return cache_; }

    // The item's keywords that contain s, ignoring case.
    std::vector<std::string> keywordsMatchingSubstring(std::string_view s) const;
    // Whether the item's keywords hold s exactly (case-sensitive).
    bool isExactlyMatchingString(std::string_view s) const;

    // The name as it fits under the icon, cut at its tail; worked out once.
    QString truncatedName();
    // Draws icon and name; focusRing when the grid has focus in the active window.
    void draw(QPainter& painter, bool focusRing);

private:
    WZTIconGroupsView* view_;
    WZTIconGroup* group_;
    std::shared_ptr<WZTIconGroupsViewItem> item_;
    QRect bounds_;
    std::uint64_t row_ = 0;
    std::uint64_t column_ = 0;
    bool selected_ = false;
    bool highlighted_ = false;
    std::map<std::string, QString> cache_;
    std::unique_ptr<QStaticText> nameLayout_;  // the cached name, laid out for drawing
    int nameLayoutWidth_ = -1;
    QPixmap iconPixmap_;  // the item's icon at its own size
};
