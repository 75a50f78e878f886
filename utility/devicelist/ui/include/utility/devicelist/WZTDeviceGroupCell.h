// WZTDeviceGroupCell: how one row of the device outline is laid out and drawn (status image
// or smart group icon, then the title), and the item delegate that draws rows with it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

class QPainter;
class WZTDeviceInfo;

// Contract:
// - A cell is a small value: a device record for device rows, a group image for smart group
//   rows, neither for the two group headers. Copies share both.
// - Lengths are in device-independent pixels (the design's points).
// - Main thread only (Qt pixmaps belong to the GUI thread).
class WZTDeviceGroupCell {
public:
    // Status image slots, in the order of their index (see statusImageIndex).
    static constexpr std::array<std::string_view, 8> kStatusImageNames = {
        "Available_NotLocal",          "NotAvailable_NotLocal",          "Available_Local",
        "NotAvailable_Local",          "Available_NotLocal_Selected",    "NotAvailable_NotLocal_Selected",
        "Available_Local_Selected",    "NotAvailable_Local_Selected"};

    WZTDeviceGroupCell();
    explicit WZTDeviceGroupCell(std::shared_ptr<WZTDeviceInfo> device);

    const std::shared_ptr<WZTDeviceInfo>& device() const { return device_; }
    void setDevice(std::shared_ptr<WZTDeviceInfo> device) { device_ = std::move(device); }
    const QPixmap& groupImage() const { return groupImage_; }
    void setGroupImage(QPixmap image) { groupImage_ = std::move(image); }
    const QFont& font() const { return font_; }
    void setFont(const QFont& font) { font_ = font; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }

    // The "png" image of that name from the utility's resource bundle, or a null pixmap.
    static QPixmap imageWithName(std::string_view name);
    // The eight status images, loaded once for all cells. A slot whose image is missing
    // stays null and draws nothing; the others keep their index.
    static const std::array<QPixmap, 8>& deviceStatusImages();
    // Forgets the loaded images (tests that swap the resource bundle).
    static void forgetStatusImages();
    // (available ? 0 : 1) + (local ? 2 : 0) + (highlighted ? 4 : 0); local means a live print
    // queue (a queue ID and no kWZTDeviceInfoIsQueueRemovedKey).
    static int statusImageIndex(const WZTDeviceInfo& device, bool highlighted);

    // The image this row draws for highlighted or not (null when none).
    QPixmap imageFor(bool highlighted) const;
    // Width of the image column at the left (0 without image).
    int imageColumnWidth(bool highlighted = false) const;
    // Where the image stands in frame (an empty rectangle without image).
    QRect imageRectForBounds(const QRect& frame, bool highlighted = false) const;
    // Left edge from which the title is drawn.
    int titleDrawingLeft(const QRect& frame, bool highlighted = false) const;
    // The title's rectangle for editing and the tooltip test.
    QRect titleRectForBounds(const QRect& frame, bool highlighted = false) const;
    // The size a cell with this title needs.
    QSize cellSize(const QString& title) const;
    // Whether title, in the cell's font, is wider than its title rectangle in frame.
    bool isTitleTruncated(const QString& title, const QRect& frame) const;

    // Draws the row into frame: the image column, then the title cut at its tail and centred
    // vertically on its own height. colour is the title's colour.
    void draw(QPainter* painter, const QRect& frame, const QString& title, bool highlighted,
              const QColor& colour, const QColor& background) const;

private:
    std::shared_ptr<WZTDeviceInfo> device_;
    QPixmap groupImage_;
    QFont font_;
    bool drawsBackground_ = false;
};

// The outline's item delegate. Before each row is drawn, sized or tested for a tooltip the
// configure callback fills a fresh cell for the row (the design's willDisplayCell); without
// it rows have neither image. Owned by its Qt parent. Main thread.
class WZTDeviceGroupCellDelegate : public QStyledItemDelegate {
public:
    using Configure = std::function<void(const QModelIndex&, WZTDeviceGroupCell&)>;

    explicit WZTDeviceGroupCellDelegate(QObject* parent = nullptr);
    void setConfigure(Configure configure) { configure_ = std::move(configure); }
    // The cell of index as configured now.
    WZTDeviceGroupCell cellForIndex(const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // What a row's size depends on.
    struct SizeKey {
        const QStyle* style = nullptr;
        QFont font;      // the standard part's font
        QFont cellFont;  // the cell's own
        QSizeF image;
        QSize decoration;
        int features = 0;
        bool device = false;
        QString title;
        bool operator==(const SizeKey&) const = default;
    };
    friend size_t qHash(const SizeKey& key, size_t seed = 0) {
        return qHashMulti(seed, key.style, key.font, key.cellFont, key.image.width(), key.image.height(),
                          key.decoration.width(), key.decoration.height(), key.features, key.device, key.title);
    }
    static constexpr qsizetype kMaxKeptSizes = 4096;

    Configure configure_;
    mutable QHash<SizeKey, QSize> sizes_;  // row sizes already measured
};
