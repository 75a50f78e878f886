/*
 * Lays out widgets in a grid whose columns and rows are sized by their contents and stretched by
 * weight. measure() turns the items that take room into spans on each axis, fillAxis() turns those
 * into extents and weights, edges() fits them to the available length, and layIn() places each
 * item in its cells by fill and anchor. The two axes share this code but are computed
 * independently. Free functions attach constraints and size overrides to widgets, and measuring
 * reads the overrides back.
 */
#include "common-lib/WZTGridBagLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* kMinimumProperty = "com_qz_ch_minimumLayoutSize";
constexpr const char* kPreferredProperty = "com_qz_ch_preferredLayoutSize";
constexpr const char* kMaximumProperty = "com_qz_ch_maximumLayoutSize";
// Grids larger than this are refused cell by cell (a constraint from data cannot make a
// layout allocate without bound).
constexpr int kMaxCells = 512;

QSize storedSize(const QWidget* view, const char* property) {
    const QVariant value = view ? view->property(property) : QVariant();
    return value.isValid() ? value.toSize() : QSize();
}

// Brings constraints into the range the layout can index and compute with. The start is clamped
// before the span, which keeps their sum within kMaxCells: gridx 600 with gridwidth 5 becomes 511
// and 1.
WZTGridBagConstraints sane(WZTGridBagConstraints c) {
    c.gridx = std::clamp(c.gridx, 0, kMaxCells - 1);
    c.gridy = std::clamp(c.gridy, 0, kMaxCells - 1);
    c.gridwidth = std::clamp(c.gridwidth, 1, kMaxCells - c.gridx);
    c.gridheight = std::clamp(c.gridheight, 1, kMaxCells - c.gridy);
    if (!(c.weightx > 0) || !std::isfinite(c.weightx)) c.weightx = 0;
    if (!(c.weighty > 0) || !std::isfinite(c.weighty)) c.weighty = 0;
    if (c.anchor < kWZTGridBagAnchorCenter || c.anchor > kWZTGridBagAnchorNorthWest) c.anchor = kWZTGridBagAnchorCenter;
    if (c.fill < kWZTGridBagFillNone || c.fill > kWZTGridBagFillVertical) c.fill = kWZTGridBagFillNone;
    for (double* inset : {&c.insets.left, &c.insets.right, &c.insets.top, &c.insets.bottom})
        if (!std::isfinite(*inset)) *inset = 0;
    return c;
}

// One axis of the grid: extents and weights of its columns (or rows).
struct Axis {
    // extent and weight are indexed together, so both must have one element for each column or
    // row.
    std::vector<double> extent;
    std::vector<double> weight;
    double total() const {
        double sum = 0;
        for (double e : extent) sum += e;
        return sum;
    }
    double totalWeight() const {
        double sum = 0;
        for (double w : weight) sum += w;
        return sum;
    }
};

// The claim of one item on an axis: cells first to first + count - 1, the length it needs with its
// insets, and its weight.
struct Span {
    int first;
    int count;
    double need;
    double weight;
};

void fillAxis(Axis& axis, std::vector<Span> spans) {
    // Single cells first, then wider spans, so spans only add what single cells left.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.count < b.count; });
    for (const Span& s : spans) {
        // Items in the same single cell do not add up; the largest need and the largest weight
        // win.
        if (s.count == 1) {
            axis.extent[s.first] = std::max(axis.extent[s.first], s.need);
            axis.weight[s.first] = std::max(axis.weight[s.first], s.weight);
            continue;
        }
        double weights = 0, covered = 0;
        for (int i = s.first; i < s.first + s.count; ++i) {
            weights += axis.weight[i];
            covered += axis.extent[i];
        }
        // A span heavier than its columns raises their weights in proportion. Weights 1 and 3
        // under a span of weight 8 lack 4 and become 2 and 6. If the columns have no weight, the
        // last one takes it all.
        if (s.weight > weights) {
            const double more = s.weight - weights;
            for (int i = s.first; i < s.first + s.count; ++i)
                axis.weight[i] += weights > 0 ? more * axis.weight[i] / weights : (i == s.first + s.count - 1 ? more : 0);
            weights = s.weight;
        }
        // Missing length is shared the same way: extents 40 and 60 with weights 2 and 6, under a
        // need of 140, grow by 10 and 30.
        if (s.need > covered) {
            const double extra = s.need - covered;
            for (int i = s.first; i < s.first + s.count; ++i)
                axis.extent[i] += weights > 0 ? extra * axis.weight[i] / weights : (i == s.first + s.count - 1 ? extra : 0);
        }
    }
}

// Column edges for an area of length available starting at origin.
std::vector<double> edges(const Axis& axis, double origin, double available) {
    // There is one more edge than there are columns: column i runs from e[i] to e[i + 1], and a
    // span ends at e[first + count].
    std::vector<double> e(axis.extent.size() + 1, origin);
    const double diff = available - axis.total();
    const double weights = axis.totalWeight();
    // Without weights nothing stretches and the grid is centred: a total of 100 in an available
    // 160 starts 30 in.
    if (weights <= 0) e[0] = origin + diff / 2;
    for (std::size_t i = 0; i < axis.extent.size(); ++i) {
        double extent = axis.extent[i];
        // Extents 50 and 50 with weights 1 and 3 in a length of 140 become 60 and 80. When space
        // is short diff is negative, so weighted columns shrink by their share, and the clamp
        // below stops them at zero.
        if (weights > 0) extent += diff * axis.weight[i] / weights;
        e[i + 1] = e[i] + std::max(0.0, extent);
    }
    return e;
}

}  // namespace

struct WZTGridBagLayout::Grid {
    Axis columns;
    Axis rows;
};

WZTGridBagLayout::WZTGridBagLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

WZTGridBagLayout::~WZTGridBagLayout() {
    // The layout owns its items; deleting a QWidgetItem leaves its widget alone.
    for (Entry& e : entries_) delete e.item;
}

void WZTGridBagLayout::setConstraints(QWidget* view, const WZTGridBagConstraints& constraints) {
    if (!view) return;
    for (Entry& e : entries_) {
        if (e.item->widget() == view) {
            e.constraints = sane(constraints);
            invalidate();
            return;
        }
    }
    addChildWidget(view);
    entries_.append(Entry{new QWidgetItem(view), sane(constraints)});
    invalidate();
}

WZTGridBagConstraints WZTGridBagLayout::constraintsFor(QWidget* view) const {
    for (const Entry& e : entries_)
        if (e.item->widget() == view) return e.constraints;
    return {};
}

void WZTGridBagLayout::addItem(QLayoutItem* item) {
    if (item) entries_.append(Entry{item, WZTGridBagConstraints{}});
}

int WZTGridBagLayout::count() const { return int(entries_.size()); }

QLayoutItem* WZTGridBagLayout::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

// Hands the item and its ownership to the caller; once out of entries_, the destructor no longer
// deletes it.
QLayoutItem* WZTGridBagLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) return nullptr;
    QLayoutItem* item = entries_[index].item;
    entries_.removeAt(index);
    return item;
}

namespace {

bool takesRoom(const QLayoutItem* item) {
    const QWidget* w = item->widget();
    // isHidden() is used rather than isVisible(), so widgets count before their window is first
    // shown, while explicitly hidden ones give up their cells.
    return w ? !w->isHidden() : !item->isEmpty();
}

QSize preferredOf(const QLayoutItem* item) {
    const QWidget* w = item->widget();
    QSize size = w ? com_qz_ch_preferredLayoutSize(w) : item->sizeHint();
    if (w) size = size.boundedTo(com_qz_ch_maximumLayoutSize(w));
    // An unset QSize is -1 by -1; raising it to zero keeps it from eating into the insets.
    return size.expandedTo(QSize(0, 0));
}

QSize minimumOf(const QLayoutItem* item) {
    const QWidget* w = item->widget();
    QSize size = w ? com_qz_ch_minimumLayoutSize(w) : item->minimumSize();
    // The minimum gives way where it is larger than the preferred size: 100 against 80 counts as
    // 80, so falling back to minimums in layIn() does not ask for more room.
    return size.boundedTo(preferredOf(item)).expandedTo(QSize(0, 0));
}

}  // namespace

WZTGridBagLayout::Grid WZTGridBagLayout::measure(bool minimum) const {
    int columns = 0, rows = 0;
    std::vector<Span> xs, ys;
    for (const Entry& e : entries_) {
        if (!takesRoom(e.item)) continue;
        const WZTGridBagConstraints& c = e.constraints;
        const QSize size = minimum ? minimumOf(e.item) : preferredOf(e.item);
        columns = std::max(columns, c.gridx + c.gridwidth);
        rows = std::max(rows, c.gridy + c.gridheight);
        xs.push_back({c.gridx, c.gridwidth, size.width() + c.insets.left + c.insets.right, c.weightx});
        ys.push_back({c.gridy, c.gridheight, size.height() + c.insets.top + c.insets.bottom, c.weighty});
    }
    Grid grid;
    // fillAxis() indexes these arrays without checking, so they must have their full size first.
    grid.columns.extent.assign(columns, 0);
    grid.columns.weight.assign(columns, 0);
    grid.rows.extent.assign(rows, 0);
    grid.rows.weight.assign(rows, 0);
    fillAxis(grid.columns, std::move(xs));
    fillAxis(grid.rows, std::move(ys));
    return grid;
}

QSize WZTGridBagLayout::preferredLayoutSize() const {
    const Grid grid = measure(false);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(grid.columns.total())) + m.left() + m.right(),
                 int(std::ceil(grid.rows.total())) + m.top() + m.bottom());
}

QSize WZTGridBagLayout::minimumLayoutSize() const {
    const Grid grid = measure(true);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(grid.columns.total())) + m.left() + m.right(),
                 int(std::ceil(grid.rows.total())) + m.top() + m.bottom());
}

QSize WZTGridBagLayout::sizeHint() const { return preferredLayoutSize(); }

QSize WZTGridBagLayout::minimumSize() const { return minimumLayoutSize(); }

Qt::Orientations WZTGridBagLayout::expandingDirections() const {
    Qt::Orientations directions;
    for (const Entry& e : entries_) {
        if (e.constraints.weightx > 0) directions |= Qt::Horizontal;
        if (e.constraints.weighty > 0) directions |= Qt::Vertical;
    }
    return directions;
}

void WZTGridBagLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    layIn(contentsRect());
}

void WZTGridBagLayout::doLayout() {
    // The widget's current rectangle, which may be newer than the layout's last geometry.
    if (QWidget* w = parentWidget()) layIn(w->rect().marginsRemoved(contentsMargins()));
}

void WZTGridBagLayout::pack() {
    QWidget* w = parentWidget();
    if (!w) return;
    w->resize(preferredLayoutSize());
    // Lays out at once instead of waiting for the resize event, which Qt holds back for a hidden
    // widget. The rectangle is read from the widget because its own size limits may have altered
    // the request.
    QLayout::setGeometry(w->rect());
    layIn(w->rect().marginsRemoved(contentsMargins()));
}

void WZTGridBagLayout::layIn(const QRect& rect) {
    const Grid preferred = measure(false);
    const Grid minimum = measure(true);
    // Each axis chooses on its own. At width 300, with a preferred total of 400 and a minimum
    // total of 250, the minimums are used and the spare 50 is shared by weight.
    const Axis& columns = rect.width() < preferred.columns.total() ? minimum.columns : preferred.columns;
    const Axis& rows = rect.height() < preferred.rows.total() ? minimum.rows : preferred.rows;
    const std::vector<double> xs = edges(columns, rect.x(), rect.width());
    const std::vector<double> ys = edges(rows, rect.y(), rect.height());
    for (const Entry& e : entries_) {
        if (!takesRoom(e.item)) continue;
        const WZTGridBagConstraints& c = e.constraints;
        // Edges are rounded rather than widths, so neighbours without insets meet exactly: a
        // shared edge at 33.4 becomes 33 for both.
        const int left = int(std::lround(xs[c.gridx] + c.insets.left));
        const int top = int(std::lround(ys[c.gridy] + c.insets.top));
        const int right = int(std::lround(xs[c.gridx + c.gridwidth] - c.insets.right));
        const int bottom = int(std::lround(ys[c.gridy + c.gridheight] - c.insets.bottom));
        const int cellW = std::max(0, right - left);
        const int cellH = std::max(0, bottom - top);
        const QSize pref = preferredOf(e.item);
        const QSize max = e.item->widget() ? com_qz_ch_maximumLayoutSize(e.item->widget()) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const bool fillW = c.fill == kWZTGridBagFillBoth || c.fill == kWZTGridBagFillHorizontal;
        const bool fillH = c.fill == kWZTGridBagFillBoth || c.fill == kWZTGridBagFillVertical;
        // Even a filling item is held to its maximum size, and an item is not made wider than its
        // cells.
        const int w = std::min({fillW ? cellW : pref.width(), cellW, max.width()});
        const int h = std::min({fillH ? cellH : pref.height(), cellH, max.height()});
        // Centred unless the anchor moves one or both axes: a width of 40 in a cell of 100 starts
        // 30 in, or 60 in when anchored east.
        int x = left + (cellW - w) / 2;
        int y = top + (cellH - h) / 2;
        switch (c.anchor) {
        case kWZTGridBagAnchorNorth: y = top; break;
        case kWZTGridBagAnchorNorthEast: y = top; x = right - w; break;
        case kWZTGridBagAnchorEast: x = right - w; break;
        case kWZTGridBagAnchorSouthEast: y = bottom - h; x = right - w; break;
        case kWZTGridBagAnchorSouth: y = bottom - h; break;
        case kWZTGridBagAnchorSouthWest: y = bottom - h; x = left; break;
        case kWZTGridBagAnchorWest: x = left; break;
        case kWZTGridBagAnchorNorthWest: y = top; x = left; break;
        default: break;
        }
        e.item->setGeometry(QRect(x, y, w, h));
    }
}

void com_qz_ch_setConstraints(QWidget* view, const WZTGridBagConstraints& constraints) {
    QWidget* parent = view ? view->parentWidget() : nullptr;
    if (!parent) return;
    // A parent without a layout gets one on first use. If it already has a layout of another kind,
    // the constraints are ignored.
    if (!parent->layout()) new WZTGridBagLayout(parent);
    if (auto* layout = dynamic_cast<WZTGridBagLayout*>(parent->layout())) layout->setConstraints(view, constraints);
}

void com_qz_ch_setMinimumLayoutSize(QWidget* view, QSize size) {
    // An invalid size clears the override, since setting an invalid QVariant removes a dynamic
    // property.
    if (view) view->setProperty(kMinimumProperty, size.isValid() ? QVariant(size) : QVariant());
}
void com_qz_ch_setPreferredLayoutSize(QWidget* view, QSize size) {
    if (view) view->setProperty(kPreferredProperty, size.isValid() ? QVariant(size) : QVariant());
}
void com_qz_ch_setMaximumLayoutSize(QWidget* view, QSize size) {
    if (view) view->setProperty(kMaximumProperty, size.isValid() ? QVariant(size) : QVariant());
}

// An override wins; after it comes the answer of a nested layout, then the widget's own hint.
QSize com_qz_ch_preferredLayoutSize(const QWidget* view) {
    const QSize stored = storedSize(view, kPreferredProperty);
    if (stored.isValid()) return stored;
    if (!view) return {};
    if (view->layout()) return view->layout()->sizeHint();
    return view->sizeHint().expandedTo(QSize(0, 0));
}

QSize com_qz_ch_minimumLayoutSize(const QWidget* view) {
    const QSize stored = storedSize(view, kMinimumProperty);
    if (stored.isValid()) return stored;
    if (!view) return {};
    if (view->layout()) return view->layout()->minimumSize();
    const QSize hint = view->minimumSizeHint();
    // A widget with no minimum hint counts at its preferred size, so it claims the same room in
    // both measuring passes.
    return hint.isValid() ? hint : com_qz_ch_preferredLayoutSize(view);
}

QSize com_qz_ch_maximumLayoutSize(const QWidget* view) {
    const QSize stored = storedSize(view, kMaximumProperty);
    return stored.isValid() ? stored : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}
