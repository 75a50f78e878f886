/*
 * Draws one task icon with its name beneath it and answers the keyword questions a search asks.
 * The cell's box is set from outside; draw then takes the pixmap, has truncatedName cut the name
 * to the space under the icon, and lays the text out. Results are kept twice, in the cell for its
 * own repaints and in process-wide maps that cells with equal names and widths share. Drawing
 * needs the bounds first, because both the cut and the layout depend on them.
 */
#include "utility/views/WZTIconCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStaticText>
#include <QTextOption>

#include "utility/views/WZTIconGroupsView.h"
#include "utility/views/WZTIconGroupsViewItem.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

constexpr int kIconSide = 32;
constexpr int kNameTop = 34;  // the name box starts this far below the cell's top
constexpr int kFocusRingWidth = 3;

// 0 means no usable width has been read yet; only values of 1 or more are stored, so a failed
// lookup is tried again on the next call.
int keptCellWidth = 0;

// The names' font and paragraph style, made once for the process.
struct TextAttributes {
    QFont font;
    QTextOption option;
};

const TextAttributes& textAttributes() {
    static const TextAttributes attributes = [] {
        TextAttributes a;
        a.font = QApplication::font();
        a.font.setPixelSize(11);  // the small system font
        a.option.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        a.option.setWrapMode(QTextOption::WordWrap);
        return a;
    }();
    return attributes;
}

// Measures the wrapped text at the box's width but with 100000 pixels of height, so the height
// found is the true one and not a clipped one. The width test catches a single long word, which
// word wrapping cannot break.
bool fits(const QFontMetrics& metrics, const QRect& box, const QString& text) {
    QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 100000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    return needed.height() <= box.height() && needed.width() <= box.width();
}

// Names as cut and laid out for a box width, kept for the process: a device's tasks come
// back every time it is shown. Bounded, so names from many models cannot grow it for ever.
struct NameLayouts {
    static constexpr std::size_t kMaximumEntries = 512;
    std::map<std::pair<QString, int>, QString> truncated;
    std::map<std::pair<QString, int>, QStaticText> laidOut;
    template <class Map>
    static void bound(Map& map) {
        // Called just before an insertion, so a map never holds more than 512 entries. Everything
        // goes at once and iterators into the map die with it, so callers take a copy or a fresh
        // iterator.
        if (map.size() >= kMaximumEntries) map.clear();
    }
};

NameLayouts& nameLayouts() {
    static NameLayouts layouts;
    return layouts;
}

QSize iconSize(const QIcon& icon) {
    const auto sizes = icon.availableSizes();
    return sizes.isEmpty() ? QSize(kIconSide, kIconSide) : sizes.first();
}

}  // namespace

WZTIconCell::WZTIconCell(WZTIconGroupsView* view, WZTIconGroup* group, std::shared_ptr<WZTIconGroupsViewItem> item)
    : view_(view), group_(group), item_(std::move(item)) {}

WZTIconCell::~WZTIconCell() = default;

// Reads the column width from the string table. When the table lacks it, the text falls back to
// the key, toInt fails and the result is 0, which is returned but not kept.
int WZTIconCell::cellWidth() {
    if (keptCellWidth >= 1) return keptCellWidth;
    bool ok = false;
    int width = QString::fromStdString(utility::localizedString("TaskCellWidth")).trimmed().toInt(&ok);
    if (!ok) width = 0;
    if (width >= 1) keptCellWidth = width;
    return width;
}

void WZTIconCell::forgetCellWidth() { keptCellWidth = 0; }

// Ignores case, keeps the item's keyword order and leaves duplicates in. An empty string is
// contained in every keyword, so it would match them all.
std::vector<std::string> WZTIconCell::keywordsMatchingSubstring(std::string_view s) const {
    std::vector<std::string> matching;
    if (!item_) return matching;
    const QString needle = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    for (const auto& keyword : item_->keywords())
        if (QString::fromStdString(keyword).contains(needle, Qt::CaseInsensitive)) matching.push_back(keyword);
    return matching;
}

// Compares byte for byte, case included, so it suits a keyword handed back by
// keywordsMatchingSubstring better than typed text.
bool WZTIconCell::isExactlyMatchingString(std::string_view s) const {
    if (!item_) return false;
    for (const auto& keyword : item_->keywords())
        if (keyword == s) return true;
    return false;
}

// Looks in the cell's own cache, then in the shared map, and measures only when both miss.
// Whichever path is taken, the result ends up in the cell's cache.
QString WZTIconCell::truncatedName() {
    auto cached = cache_.find(kCachedNameKey);
    if (cached != cache_.end()) return cached->second;
    const QRect box = bounds_.adjusted(0, kNameTop, 0, 0);
    QString name = item_ ? QString::fromStdString(item_->name()) : QString();
    auto& known = nameLayouts().truncated;
    // Packs width and height into one number: 90 by 26 becomes 9000026. Heights must stay below
    // 100000 to keep the two apart.
    const auto key = std::make_pair(name, box.width() * 100000 + box.height());
    if (auto found = known.find(key); found != known.end()) {
        cache_[kCachedNameKey] = found->second;
        return found->second;
    }
    const QFontMetrics metrics(textAttributes().font);
    if (!fits(metrics, box, name)) {
        // Cut at the tail until the rest and an ellipsis fit the box.
        const QString ellipsis(QChar(0x2026));
        QString cut = name;
        while (!cut.isEmpty() && !fits(metrics, box, cut + ellipsis)) cut.chop(1);
        // Trimming removes the space left where a word was cut off. If not even one character
        // fits, the name becomes the ellipsis alone.
        name = cut.trimmed() + ellipsis;
    }
    cache_[kCachedNameKey] = name;
    NameLayouts::bound(known);
    known.emplace(key, name);
    return name;
}

void WZTIconCell::draw(QPainter& painter, bool focusRing) {
    if (!item_) return;
    // The icon's pixmap is taken once per cell: QIcon looks it up in a cache every time.
    if (iconPixmap_.isNull() && !item_->icon().isNull()) iconPixmap_ = item_->icon().pixmap(iconSize(item_->icon()));
    const QPixmap& pixmap = iconPixmap_;
    const QSize size = pixmap.isNull() ? QSize(kIconSide, kIconSide) : pixmap.size();
    // The left edge is centred for a 32-pixel icon: x 10 and width 90 give 29 + 10 = 39. The
    // pixmap's own size only sets how far the box reaches from there.
    const QRect iconBox(qRound((bounds_.width() - kIconSide) * 0.5 + bounds_.x()), bounds_.y(), size.width(),
                        size.height());
    if (focusRing) {
        painter.save();
        QPen ring(QApplication::palette().color(QPalette::Highlight), kFocusRingWidth);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(QRectF(iconBox).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
        painter.restore();
    }
    painter.drawPixmap(iconBox.topLeft(), pixmap);
    if (highlighted_) {
        // A pressed icon is faded by taking 30 % of its own opacity away.
        painter.save();
        // This mode and the opacity must not reach the name drawn afterwards, hence the save and
        // restore around them.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setOpacity(0.3);
        painter.drawPixmap(iconBox.topLeft(), pixmap);
        painter.restore();
    }
    // The name's layout is made once per cell, with its truncated text.
    const QRect nameBox = bounds_.adjusted(0, kNameTop, 0, 0);
    // A move or a repaint at the same width reuses the layout; only a new width makes it again.
    if (!nameLayout_ || nameLayoutWidth_ != nameBox.width()) {
        const QString text = truncatedName();
        auto& laidOut = nameLayouts().laidOut;
        const auto key = std::make_pair(text, nameBox.width());
        auto found = laidOut.find(key);
        if (found == laidOut.end()) {
            QStaticText made(text);
            made.setTextWidth(nameBox.width());
            made.setTextOption(textAttributes().option);
            // Lays out with the same font that is set on the painter below; with another font
            // QStaticText would do the layout again while painting.
            made.prepare(QTransform(), textAttributes().font);
            NameLayouts::bound(laidOut);
            found = laidOut.emplace(key, std::move(made)).first;
        }
        // The cell holds its own copy, so clearing the shared map later does not take the layout
        // away.
        nameLayout_ = std::make_unique<QStaticText>(found->second);
        nameLayoutWidth_ = nameBox.width();
    }
    painter.setFont(textAttributes().font);
    painter.setPen(Qt::black);
    painter.drawStaticText(nameBox.topLeft(), *nameLayout_);
}
