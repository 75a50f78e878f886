// The device outline's row layout: status image or smart group icon, then the title.
#include "utility/devicelist/WZTDeviceGroupCell.h"

#include <cmath>
#include <optional>
#include <unordered_map>

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QStaticText>
#include <QStyle>

#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Images.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

// Gap between a device's status image and its title rectangle, and the inset of the
// smart group icon in its column.
constexpr int kTitleGap = 3;
// With an icon 16 wide, a group's title rectangle starts at 2 + 16 + 3 = 21, a device's at 16 + 3
// = 19.
constexpr int kGroupImageInset = 2;

// Filled on first use, not at program start, because a QPixmap needs the running GUI application.
// An empty optional means "not loaded yet", which differs from eight loaded but null images.
std::optional<std::array<QPixmap, 8>>& statusImagesStore() {
    static std::optional<std::array<QPixmap, 8>> images;
    return images;
}

QFont smallSystemFont() {
    QFont font = QApplication::font();
    // Qt reports a point size of -1 for a font set in pixels, so 11 stands in. The result is two
    // points smaller but at least 8: 13 gives 11, 9 gives 8, and a pixel font gives 9.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 11.0;
    font.setPointSizeF(std::max<qreal>(size - 2.0, 8.0));
    return font;
}

// A title cut to a width and laid out in a font. Every paint of the list draws the same few
// titles again, and laying one out (cutting and shaping) costs far more than drawing it.
const QStaticText& laidOutTitle(const QString& title, const QFont& font, int width) {
    // The width is part of the key because the kept text is already cut to it: after a column
    // resize the same title needs another entry.
    struct Key {
        QString title;
        QFont font;
        int width;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return qHashMulti(0, key.title, key.font, key.width);
        }
    };
    static std::unordered_map<Key, QStaticText, KeyHash> kept;
    constexpr std::size_t kMaxKept = 4096;
    Key key{title, font, width};
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    // The whole store is dropped once it holds 4096 entries, which also ends the references handed
    // out earlier. Callers must therefore use the result at once and not keep it across another
    // call.
    if (kept.size() >= kMaxKept) kept.clear();
    QStaticText text(QFontMetrics(font).elidedText(title, Qt::ElideRight, width));
    // Left to itself QStaticText would guess the format, and a title that looks like markup would
    // be drawn as rich text.
    text.setTextFormat(Qt::PlainText);
    text.setPerformanceHint(QStaticText::AggressiveCaching);
    text.prepare(QTransform(), font);
    return kept.emplace(std::move(key), std::move(text)).first->second;
}

}  // namespace

WZTDeviceGroupCell::WZTDeviceGroupCell() : font_(smallSystemFont()) {}

WZTDeviceGroupCell::WZTDeviceGroupCell(std::shared_ptr<WZTDeviceInfo> device)
    : device_(std::move(device)), font_(smallSystemFont()) {}

// Returns a null pixmap when there is no bundle, no such image or no size; the layout methods then
// treat the cell as having no image and give the title the full frame.
QPixmap WZTDeviceGroupCell::imageWithName(std::string_view name) {
    const auto bundle = utility::resourceBundle();
    if (!bundle) return {};
    const QIcon icon = platform::gui::Images::named(*bundle, name, "png");
    if (icon.isNull()) return {};
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QPixmap() : icon.pixmap(sizes.first());
}

// The images are shared by the device cells and stay loaded until forgetStatusImages; a reference
// from here must not be kept across that call.
const std::array<QPixmap, 8>& WZTDeviceGroupCell::deviceStatusImages() {
    auto& store = statusImagesStore();
    if (!store) {
        std::array<QPixmap, 8> images;
        // Every slot is looked up on its own, so a missing image leaves only its own slot
        // empty and the indexes of the others stay right.
        for (std::size_t i = 0; i < kStatusImageNames.size(); ++i) images[i] = imageWithName(kStatusImageNames[i]);
        store = std::move(images);
    }
    return *store;
}

void WZTDeviceGroupCell::forgetStatusImages() { statusImagesStore().reset(); }

// The index is a sum of three flags: 1 for unavailable, 2 for a device with a queue that has not
// been removed, 4 for highlighted. An unavailable queued device on a selected row gives 1 + 2 + 4
// = 7, the last slot. The order of kStatusImageNames must match these sums.
int WZTDeviceGroupCell::statusImageIndex(const WZTDeviceInfo& device, bool highlighted) {
    const bool local = device.queueID().has_value() && !device.isQueueRemoved();
    return (device.isAvailable() ? 0 : 1) + (local ? 2 : 0) + (highlighted ? 4 : 0);
}

// The device's state is read again on each call, so a repaint shows a change without rebuilding
// the cell. Group icons have no highlighted variant.
QPixmap WZTDeviceGroupCell::imageFor(bool highlighted) const {
    if (device_) return deviceStatusImages()[static_cast<std::size_t>(statusImageIndex(*device_, highlighted))];
    return groupImage_;
}

int WZTDeviceGroupCell::imageColumnWidth(bool highlighted) const {
    const QPixmap image = imageFor(highlighted);
    if (image.isNull()) return 0;
    const int width = qRound(image.deviceIndependentSize().width());
    return device_ ? width + kTitleGap : width + kGroupImageInset;
}

QRect WZTDeviceGroupCell::imageRectForBounds(const QRect& frame, bool highlighted) const {
    const QPixmap image = imageFor(highlighted);
    if (image.isNull()) return {};
    const QSize size = image.deviceIndependentSize().toSize();
    const int x = frame.x() + (device_ ? 0 : kGroupImageInset);
    // Floor, not integer division, so an image taller than the row also rounds upwards: height 17
    // and image 20 give -1.5 and so -2, where integer division would give -1.
    const int y = frame.y() + static_cast<int>(std::floor((frame.height() - size.height()) / 2.0));
    return QRect(QPoint(x, y), size);
}

// The drawn text starts further left than titleRectForBounds says: with an image 16 wide it starts
// at 16 instead of 19 for a device, and at 19 instead of 21 for a group.
int WZTDeviceGroupCell::titleDrawingLeft(const QRect& frame, bool highlighted) const {
    const QPixmap image = imageFor(highlighted);
    if (image.isNull()) return frame.x();
    const int width = qRound(image.deviceIndependentSize().width());
    return frame.x() + (device_ ? width : width + kTitleGap);
}

QRect WZTDeviceGroupCell::titleRectForBounds(const QRect& frame, bool highlighted) const {
    const QPixmap image = imageFor(highlighted);
    if (image.isNull()) return frame;
    const int width = qRound(image.deviceIndependentSize().width());
    const int cut = device_ ? width + kTitleGap : width + kGroupImageInset + kTitleGap;
    return frame.adjusted(cut, 0, 0, 0);
}

QSize WZTDeviceGroupCell::cellSize(const QString& title) const {
    const QFontMetrics metrics(font_);
    // The 4 and 2 are margins around the measured text. A title 50 wide beside a status image 16
    // wide asks for 50 + 4 + 16 + 3 = 73. The height is that of the taller of text and image.
    QSize size(metrics.horizontalAdvance(title) + 4, metrics.height() + 2);
    const QPixmap image = imageFor(false);
    if (!image.isNull()) {
        const QSizeF imageSize = image.deviceIndependentSize();
        const int width = qRound(imageSize.width());
        size.rwidth() += device_ ? width + kTitleGap : width + kGroupImageInset + kTitleGap;
        size.setHeight(std::max(size.height(), qRound(imageSize.height())));
    }
    return size;
}

bool WZTDeviceGroupCell::isTitleTruncated(const QString& title, const QRect& frame) const {
    // Measured against the title rectangle: a frame 100 wide with a group icon of 16 leaves 79, so
    // a title of 79 fits and one of 80 counts as cut.
    return QFontMetrics(font_).horizontalAdvance(title) > titleRectForBounds(frame).width();
}

void WZTDeviceGroupCell::draw(QPainter* painter, const QRect& frame, const QString& title, bool highlighted,
                              const QColor& colour, const QColor& background) const {
    painter->save();
    const QPixmap image = imageFor(highlighted);
    if (!image.isNull()) {
        if (drawsBackground_)
            painter->fillRect(QRect(frame.x(), frame.y(), imageColumnWidth(highlighted), frame.height()), background);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->setOpacity(1.0);
        painter->drawPixmap(imageRectForBounds(frame, highlighted), image);
    }
    const int left = titleDrawingLeft(frame, highlighted);
    const QFontMetrics metrics(font_);
    const int textHeight = metrics.height();
    // Both halves are integer divisions: a row 22 high with text 15 high puts the line at 11 - 7 =
    // 4. QRect::right() is the last pixel inside, hence the + 1: frame 0 to 99 with left 19 gives
    // a width of 81.
    const QRect textRect(left, frame.y() + frame.height() / 2 - textHeight / 2, frame.right() - left + 1, textHeight);
    painter->setFont(font_);
    painter->setPen(colour);
    // The rectangle is one line high, so the line's top is the rectangle's top.
    painter->drawStaticText(textRect.topLeft(), laidOutTitle(title, font_, textRect.width()));
    painter->restore();
}

WZTDeviceGroupCellDelegate::WZTDeviceGroupCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The cell is made anew for each request, so it holds no state between paints; without a configure
// callback it has neither image nor device.
WZTDeviceGroupCell WZTDeviceGroupCellDelegate::cellForIndex(const QModelIndex& index) const {
    WZTDeviceGroupCell cell;
    if (configure_) configure_(index, cell);
    return cell;
}

void WZTDeviceGroupCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The title has to be taken before the option's text is cleared, since the style would
    // otherwise draw it a second time under the cell's own.
    const QString title = opt.text;
    // The style draws the row's background and selection; the cell draws the rest.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const WZTDeviceGroupCell cell = cellForIndex(index);
    const bool highlighted = option.state & QStyle::State_Selected;
    QColor colour = opt.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A foreground colour from the model wins over the palette, on selected rows too.
    if (foreground.canConvert<QColor>()) colour = foreground.value<QColor>();
    else if (foreground.canConvert<QBrush>()) colour = foreground.value<QBrush>().color();
    WZTDeviceGroupCell drawn = cell;
    const QVariant font = index.data(Qt::FontRole);
    if (font.canConvert<QFont>()) drawn.setFont(font.value<QFont>());
    drawn.draw(painter, option.rect, title, highlighted, colour, opt.palette.color(QPalette::Base));
}

QSize WZTDeviceGroupCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view asks for the size of every row it lays out, on every reload, and measuring a
    // title shapes its text: the answer is kept per title, font, image size and style.
    const WZTDeviceGroupCell cell = cellForIndex(index);
    const QString title = index.data(Qt::DisplayRole).toString();
    const QVariant fontRole = index.data(Qt::FontRole);
    const QFont font = fontRole.canConvert<QFont>() ? fontRole.value<QFont>() : option.font;
    const QSizeF image = cell.imageFor(false).deviceIndependentSize();
    // The key has to name what the two measurements depend on. The device flag is there because
    // the same image takes 3 extra pixels in a device row and 5 in a group row. A new input to
    // cellSize belongs here too, or stale sizes are returned.
    const SizeKey key{option.widget ? option.widget->style() : QApplication::style(), font, cell.font(), image,
                      option.decorationSize, static_cast<int>(option.features), cell.device() != nullptr, title};
    if (const auto found = sizes_.constFind(key); found != sizes_.cend()) return *found;
    const QSize standard = QStyledItemDelegate::sizeHint(option, index);
    const QSize own = cell.cellSize(title);
    // The larger of the two in each direction, so a row is no lower than the style wants and no
    // narrower than the cell needs.
    const QSize size(std::max(standard.width(), own.width()), std::max(standard.height(), own.height()));
    if (sizes_.size() >= kMaxKeptSizes) sizes_.clear();
    sizes_.insert(key, size);
    return size;
}
