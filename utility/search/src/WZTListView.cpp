/*
 * Sorts the search suggestions, draws them as rows and tracks which one is selected. setStrings
 * rebuilds two parallel vectors, the raw strings and their drawn form, so one index serves both,
 * as well as the selection and the row's place on screen. Arrow moves and clicks both go through
 * setSelectionIndex, which tells the delegate about a newly selected row. setStrings leaves the
 * selection index as it was, so a caller that wants a fresh start calls unselect itself.
 */
#include "utility/search/WZTListView.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

namespace {

// Punctuation counts as a break, so "settings" in "Network-settings" starts a word.
bool isWordBreak(QChar c) { return c.isSpace() || c.isPunct(); }

// The tests run in this order so that at(position - 1) is never reached for position 0 or for -1
// (no match).
bool atWordStart(const QString& s, qsizetype position) {
    return position == 0 || (position > 0 && isWordBreak(s.at(position - 1)));
}

}  // namespace

WZTListView::WZTListView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

// For "set", "Network-settings" (match at 8, after a hyphen) goes before "reset" (match at 2,
// inside a word). An empty substring matches at 0 in both strings, which leaves the text order
// alone.
bool WZTListView::comesBefore(const QString& a, const QString& b, const QString& substring) {
    const qsizetype pa = a.indexOf(substring, 0, Qt::CaseInsensitive);
    const qsizetype pb = b.indexOf(substring, 0, Qt::CaseInsensitive);
    const int byText = a.compare(b, Qt::CaseInsensitive);
    if (pa == 0 && pb == 0) return byText < 0;
    const bool wa = pa >= 0 && atWordStart(a, pa), wb = pb >= 0 && atWordStart(b, pb);
    if (wa != wb) return wa;
    if (pa != pb) return pa < pb;
    return byText < 0;
}

void WZTListView::setStrings(const std::vector<std::string>& strings, const std::string& substring) {
    strings_.clear();
    display_.clear();
    substring_ = substring;
    const QString needle = QString::fromStdString(substring);
    std::vector<QString> copies;
    for (const auto& s : strings) copies.push_back(QString::fromStdString(s));
    // Strings that differ just in case compare as equal, and the stable sort keeps them in the
    // order given.
    std::stable_sort(copies.begin(), copies.end(),
                     [&](const QString& a, const QString& b) { return comesBefore(a, b, needle); });
    for (const auto& s : copies) {
        strings_.push_back(s.toStdString());
        DisplayString d;
        d.text = s;
        // One character replaces one, so positions stay the same; strings_ keeps the newline for
        // the delegate.
        d.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // indexOf would find an empty needle at 0, so that case is set to "no match" here.
        const qsizetype at = needle.isEmpty() ? -1 : d.text.indexOf(needle, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            d.underlineStart = static_cast<int>(at);
            d.underlineLength = static_cast<int>(needle.size());
        }
        display_.push_back(std::move(d));
    }
    // The width can grow but not shrink here, while the height follows the number of rows exactly.
    resize(std::max(width(), intrinsicContentSize().width()), intrinsicContentSize().height());
    update();
}

// The index can outlive a longer list, hence the upper check as well as the one for -1.
std::string WZTListView::selectedString() const {
    if (selected_ < 0 || selected_ >= static_cast<std::int64_t>(strings_.size())) return {};
    return strings_[static_cast<std::size_t>(selected_)];
}

// An index outside the rows is stored too, but without a delegate call. Selecting the current
// index again returns false and does nothing, so the delegate is not called twice for one row.
bool WZTListView::setSelectionIndex(std::int64_t index) {
    if (index == selected_) return false;
    selected_ = index;
    update();
    if (delegate_ && index >= 0 && index < static_cast<std::int64_t>(strings_.size()))
        delegate_->listViewDidSelectString(strings_[static_cast<std::size_t>(index)]);
    return true;
}

void WZTListView::moveSelectionUp() {
    const std::int64_t index = selected_ <= 0 ? 0 : selected_ - 1;
    if (setSelectionIndex(index)) scrollSelectionIntoView();
}

// With 3 rows and a leftover index of 5, min(6, 2) brings the selection back to the last row.
void WZTListView::moveSelectionDown() {
    const std::int64_t last = static_cast<std::int64_t>(strings_.size()) - 1;
    const std::int64_t index = std::min(selected_ + 1, last);
    if (setSelectionIndex(index)) scrollSelectionIntoView();
}

QSize WZTListView::intrinsicContentSize() const {
    if (display_.empty()) return QSize(0, 0);
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const auto& d : display_) widest = std::max(widest, metrics.horizontalAdvance(d.text));
    return QSize(widest + 2 * kTextInset, kRowHeight * static_cast<int>(display_.size()));
}

// QScrollArea::setWidget makes the list a child of the viewport, so the scroll area is its
// grandparent.
QScrollArea* WZTListView::enclosingScrollArea() const {
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

void WZTListView::scrollSelectionIntoView() {
    QScrollArea* scroll = enclosingScrollArea();
    if (!scroll || !scroll->verticalScrollBar()->isVisible() || selected_ < 0) return;
    QScrollBar* bar = scroll->verticalScrollBar();
    const int v = bar->value(), h = scroll->viewport()->height();
    const int t = kRowHeight * static_cast<int>(selected_);
    // Scrolls by the least amount that shows the whole row. With a 50-point viewport at 0, row 2
    // spans 40 to 60, so the value becomes 0 + 10; going back to row 0 then sets it to 0.
    if (t + kRowHeight > v + h)
        bar->setValue(std::min(t, v) + (t + kRowHeight - (v + h)));
    else if (v > t)
        bar->setValue(t);
}

void WZTListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QPalette& pal = palette();
    painter.fillRect(dirty, pal.color(QPalette::Base));
    for (std::size_t i = 0; i < display_.size(); ++i) {
        const QRect row(0, kRowHeight * static_cast<int>(i), width(), kRowHeight);
        if (!row.intersects(dirty)) continue;
        const bool selected = static_cast<std::int64_t>(i) == selected_;
        if (selected) painter.fillRect(row, pal.color(QPalette::Highlight));
        const auto& d = display_[i];
        QTextLayout layout(d.text, font());
        if (d.underlineStart >= 0) {
            QTextLayout::FormatRange range;
            range.start = d.underlineStart;
            range.length = d.underlineLength;
            range.format.setFontUnderline(true);
            layout.setFormats({range});
        }
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A width no text is expected to reach keeps the string on the single line created here;
        // longer text is clipped, not wrapped.
        line.setLineWidth(1e6);
        layout.endLayout();
        painter.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        const qreal y = row.y() + (kRowHeight - line.height()) / 2.0;
        layout.draw(&painter, QPointF(kTextInset, y));
    }
}

void WZTListView::mousePressEvent(QMouseEvent* event) {
    // floor, not truncation: a y of -5 gives -1 (no selection) instead of row 0, and 45 gives row
    // 2.
    const int row = static_cast<int>(std::floor(event->position().y() / kRowHeight));
    setSelectionIndex(row);
}
