#include "utility/views/WZTIconCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include "utility/views/WZTIconGroupsView.h"
#include "utility/views/WZTIconGroupsViewItem.h"
#include "utility/views/WZTUtilityResources.h"

namespace {

constexpr int kIconSide = 32;
constexpr int kNameTop = 34;  // the name box starts this far below the cell's top
constexpr int kFocusRingWidth = 3;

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

bool fits(const QFontMetrics& metrics, const QRect& box, const QString& text) {
    QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 100000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    return needed.height() <= box.height() && needed.width() <= box.width();
}

QSize iconSize(const QIcon& icon) {
    const auto sizes = icon.availableSizes();
    return sizes.isEmpty() ? QSize(kIconSide, kIconSide) : sizes.first();
}

}  // namespace

WZTIconCell::WZTIconCell(WZTIconGroupsView* view, WZTIconGroup* group, std::shared_ptr<WZTIconGroupsViewItem> item)
    : view_(view), group_(group), item_(std::move(item)) {}

int WZTIconCell::cellWidth() {
    if (keptCellWidth >= 1) return keptCellWidth;
    bool ok = false;
    int width = QString::fromStdString(utility::localizedString("TaskCellWidth")).trimmed().toInt(&ok);
    if (!ok) width = 0;
    if (width >= 1) keptCellWidth = width;
    return width;
}

void WZTIconCell::forgetCellWidth() { keptCellWidth = 0; }

std::vector<std::string> WZTIconCell::keywordsMatchingSubstring(std::string_view s) const {
    std::vector<std::string> matching;
    if (!item_) return matching;
    const QString needle = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    for (const auto& keyword : item_->keywords())
        if (QString::fromStdString(keyword).contains(needle, Qt::CaseInsensitive)) matching.push_back(keyword);
    return matching;
}

bool WZTIconCell::isExactlyMatchingString(std::string_view s) const {
    if (!item_) return false;
    for (const auto& keyword : item_->keywords())
        if (keyword == s) return true;
    return false;
}

QString WZTIconCell::truncatedName() {
    auto cached = cache_.find(kCachedNameKey);
    if (cached != cache_.end()) return cached->second;
    const QRect box = bounds_.adjusted(0, kNameTop, 0, 0);
    const QFontMetrics metrics(textAttributes().font);
    QString name = item_ ? QString::fromStdString(item_->name()) : QString();
    if (!fits(metrics, box, name)) {
        // Cut at the tail until the rest and an ellipsis fit the box.
        const QString ellipsis(QChar(0x2026));
        QString cut = name;
        while (!cut.isEmpty() && !fits(metrics, box, cut + ellipsis)) cut.chop(1);
        name = cut.trimmed() + ellipsis;
    }
    cache_[kCachedNameKey] = name;
    return name;
}

void WZTIconCell::draw(QPainter& painter, bool focusRing) {
    if (!item_) return;
    const QSize size = iconSize(item_->icon());
    const QRect iconBox(qRound((bounds_.width() - kIconSide) * 0.5 + bounds_.x()), bounds_.y(), size.width(),
                        size.height());
    const QPixmap pixmap = item_->icon().pixmap(size);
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
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setOpacity(0.3);
        painter.drawPixmap(iconBox.topLeft(), pixmap);
        painter.restore();
    }
    const QRect nameBox = bounds_.adjusted(0, kNameTop, 0, 0);
    painter.save();
    painter.setFont(textAttributes().font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(nameBox), truncatedName(), textAttributes().option);
    painter.restore();
}
