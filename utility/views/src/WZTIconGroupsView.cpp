/*
 * Shows items as stacked bands of icons, lets mouse and keyboard select and open them, and dims
 * all but the matches during a search. setItems builds the groups, which own the cells; the
 * selection, the tracked cell, the search results and both cell lists are bare pointers into them
 * and must be reset whenever the groups are. updateItems computes the geometry, the search mask is
 * rebuilt from that, and paintEvent draws both. A search runs through searchKeyword,
 * highlightTasksForString and goToHighlightedSelection, and opening a task ends in activateCell,
 * which calls the delegate.
 */
#include "utility/views/WZTIconGroupsView.h"

#include <algorithm>
#include <set>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/Images.h"
#include "utility/views/WZTUtilityResources.h"
#include "WZTIconGroupsViewAccessibility.h"

namespace {

// The two spotlight images, loaded once for the process (null when the bundle lacks them).
struct SpotlightImages {
    QImage lit;      // "icon_mask1": a found task
    QImage precise;  // "icon_mask2": the precise match
};

// Yields a null image when the bundle or the picture is missing; rebuildSearchMask skips such
// images.
QImage imageNamed(const char* name) {
    auto bundle = utility::resourceBundle();
    if (!bundle) return {};
    const QIcon icon = platform::gui::Images::named(*bundle, name, "png");
    if (icon.isNull()) return {};
    const auto sizes = icon.availableSizes();
    return icon.pixmap(sizes.isEmpty() ? QSize(48, 48) : sizes.first()).toImage();
}

const SpotlightImages& spotlightImages() {
    // Filled on first use and then fixed, null images included, so setResourceBundle has to be
    // called before the first mask is built.
    static const SpotlightImages images{imageNamed("icon_mask1"), imageNamed("icon_mask2")};
    return images;
}

}  // namespace

WZTIconGroupsView::WZTIconGroupsView(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the background, so paintEvent must fill the whole dirty area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    WZTIconGroupsViewAccessibility::install();
}

WZTIconGroupsView::~WZTIconGroupsView() {
    stopAnimation();
    // The accessible interfaces hold bare cell pointers, so they go here, before the members that
    // own the cells are destroyed.
    WZTIconGroupsViewAccessibility::forgetCells(this);
}

// A QScrollArea puts its widget inside a viewport, so the area is the grandparent. Null when the
// view stands elsewhere; callers then skip scrolling and stretching.
QScrollArea* WZTIconGroupsView::enclosingScrollArea() const {
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

void WZTIconGroupsView::setItems(const Items& items) {
    // Setting the same item objects again changes nothing, so the selection and a running search
    // survive it.
    if (items == items_) return;
    QScrollArea* scroll = enclosingScrollArea();
    if (scroll) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    selected_ = nullptr;
    tracked_ = nullptr;
    spaceHeld_ = false;
    items_ = items;
    // Must come before groups_.clear(), which frees the cells these interfaces point to.
    WZTIconGroupsViewAccessibility::forgetCells(this);
    found_.clear();
    // Matches of the old list would open a task of another device.
    precise_.clear();
    cells_.clear();
    groups_.clear();
    // Makes a first-cell selection still queued by focusInEvent recognise that its cells are gone.
    ++generation_;
    for (const auto& item : items_) {
        if (!item) continue;
        // Bands appear in the order their names first occur, and later items join the band they
        // name. Items of groups A, B, A give cells_ the order A1, B1, A2, while sortedCells_
        // becomes A1, A2, B1.
        WZTIconGroup* group = nullptr;
        for (auto& g : groups_)
            if (g->name() == item->group()) group = g.get();
        if (!group) {
            auto made = WZTIconGroup::create(this, item->group());
            if (!made) continue;  // an item without a group has no band to go in
            group = made.get();
            groups_.push_back(std::move(made));
        }
        cells_.push_back(group->addItem(item));
    }
    stopAnimation();
    // Cleared before updateItems so that no mask is built for the new list; the old search ends at
    // once, without a fade.
    showSearch_ = false;
    rebuildSortedCells();
    updateItems();
    if (scroll) {
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    update();
}

// Collects the cells band by band, the order in which they appear on screen and in which the left
// and right keys walk.
void WZTIconGroupsView::rebuildSortedCells() {
    sortedCells_.clear();
    for (auto& g : groups_)
        for (auto& c : g->cells()) sortedCells_.push_back(c.get());
}

std::shared_ptr<WZTIconGroupsViewItem> WZTIconGroupsView::selectedItem() const {
    return selected_ ? selected_->representedItem() : nullptr;
}

// Finds the cell by object identity, not by name. A null or unknown item leaves cell null, which
// clears the selection.
void WZTIconGroupsView::selectItem(const std::shared_ptr<WZTIconGroupsViewItem>& item) {
    WZTIconCell* cell = nullptr;
    if (item)
        for (auto* c : cells_)
            if (c->representedItem() == item) {
                cell = c;
                break;
            }
    selectCell(cell);
}

void WZTIconGroupsView::setShouldAdjustLastGroupHeight(bool adjust) {
    adjustLastGroupHeight_ = adjust;
    updateItems();
}

void WZTIconGroupsView::setMinHeight(double height) {
    minHeight_ = height;
    updateItems();
}

std::uint64_t WZTIconGroupsView::numberOfRows() const {
    std::uint64_t rows = 0;
    for (auto& g : groups_) rows += g->numberOfRows();
    return rows;
}

// The widest band decides, whereas numberOfRows adds the bands up.
std::uint64_t WZTIconGroupsView::numberOfColumns() const {
    std::uint64_t columns = 0;
    for (auto& g : groups_) columns = std::max(columns, g->numberOfColumns());
    return columns;
}

// Stacks the bands from the top, each placed at the summed height of those before it, then fits
// the view's height to the result. Any change to the width, the items or the height settings has
// to come through here.
void WZTIconGroupsView::updateItems() {
    // The resize below can call resizeEvent, which calls this method again; the flag ends that
    // recursion.
    if (layingOut_) return;
    layingOut_ = true;
    const QColor shades[2] = {QColor::fromRgbF(0.91f, 0.91f, 0.91f, 1.0f), QColor::fromRgbF(0.882f, 0.882f, 0.882f, 1.0f)};
    int y = 0;
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        auto& g = groups_[i];
        g->setBackgroundColor(shades[i % 2]);
        g->setOrigin(QPoint(0, y), width());
        // Has to be set before the band lays out its cells, which take their row numbers from it.
        // After a band of 2 rows, the next one starts at row 2.
        g->setFirstRow(rows);
        g->updateItems();
        g->setBottomLineVisible(true);
        y += g->bounds().height();
        rows += g->numberOfRows();
    }
    if (!groups_.empty()) groups_.back()->setBottomLineVisible(false);
    int contentHeight = y;
    if (QScrollArea* scroll = enclosingScrollArea(); scroll && !groups_.empty()) {
        auto& last = groups_.back();
        const int visible = scroll->viewport()->height();
        if (adjustLastGroupHeight_ && visible > y) {
            // Only the last band grows, and its cells stay put. With bands totalling 300, a
            // viewport of 500 and a last band of 120, that band becomes 320 high.
            last->setHeight(last->bounds().height() + visible - y);
            contentHeight = visible;
        } else if (!adjustLastGroupHeight_ && minHeight_ > y) {
            const int wanted = static_cast<int>(minHeight_);
            last->setHeight(last->bounds().height() + wanted - y);
            contentHeight = wanted;
        }
    }
    if (height() != contentHeight) resize(width(), contentHeight);
    layingOut_ = false;
    // Comes after the resize and the cell placement, because the mask takes its size from the view
    // and its spotlights from the cells' bounds.
    rebuildSearchMask();
    update();
}

void WZTIconGroupsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateItems();
}

bool WZTIconGroupsView::hasFocusInActiveWindow() const {
    return hasFocus() && window() && window()->isActiveWindow();
}

void WZTIconGroupsView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.fillRect(dirty, palette().color(QPalette::Window));
    // The ring follows both the focus and the active window, so it is left out when the window is
    // in the background.
    const WZTIconCell* focusCell = hasFocusInActiveWindow() ? selected_ : nullptr;
    for (auto& g : groups_) g->draw(painter, dirty, focusCell);
    if (showSearch_ && !mask_.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // phase_ runs from 0 to 1, so halfway through a fade the mask has half its full strength.
        painter.setOpacity(kMaskStrength * phase_);
        // Only the dirty part: a cell's redraw composites its own box, not the whole view.
        const QRect part = dirty & mask_.rect();
        // Outside the spotlights the mask is opaque black, so a solid fill there blends the
        // same pixels without reading the image; only the spotlights blend the image itself.
        const QRegion holes = maskHoles_ & part;
        // Stripes of 64 rows stay on this thread; the raster engine hands taller fills to its
        // thread pool, whose wake-ups cost more than the blend on a busy machine.
        constexpr int kStripe = 64;
        // bottom() is inclusive, hence the + 1. A rectangle of 150 rows is filled in stripes of
        // 64, 64 and 22.
        for (const QRect& r : QRegion(part) - holes)
            for (int y = r.top(); y <= r.bottom(); y += kStripe)
                painter.fillRect(QRect(r.left(), y, r.width(), std::min(kStripe, r.bottom() + 1 - y)), Qt::black);
        for (const QRect& r : holes) painter.drawImage(r.topLeft(), mask_, r);
    }
}

// The 3 extra pixels take in the focus ring, which reaches above the cell's top. Null is accepted,
// so callers can pass selected_ unchecked.
void WZTIconGroupsView::redrawCell(const WZTIconCell* cell) {
    if (cell) update(cell->bounds().adjusted(-3, -3, 3, 3));
}

// The single place where the selection moves: it keeps the cells' flags in step with selected_,
// repaints the old and the new cell, and tells accessibility clients. Null clears the selection.
void WZTIconGroupsView::selectCell(WZTIconCell* cell) {
    if (selected_) {
        selected_->setSelected(false);
        redrawCell(selected_);
    }
    selected_ = cell;
    if (cell) {
        cell->setSelected(true);
        redrawCell(cell);
        if (QScrollArea* scroll = enclosingScrollArea()) {
            const QRect band = cell->group()->bounds();
            // The margins are half the band's size around its centre, so the scroll area is asked
            // for the whole band and not just the cell.
            scroll->ensureVisible(band.center().x(), band.center().y(), band.width() / 2, band.height() / 2);
        }
    }
    WZTIconGroupsViewAccessibility::selectionChanged(this);
}

// The delegate receives this view and may call setItems, which frees the cell. Callers therefore
// do this last and touch no cell afterwards.
void WZTIconGroupsView::activateCell(WZTIconCell* cell) {
    if (cell && delegate_) delegate_->iconGroupsView(*this, cell->representedItem());
}

WZTIconCell* WZTIconGroupsView::cellAt(QPoint point) const {
    for (auto* c : cells_)
        if (c->bounds().contains(point)) return c;
    return nullptr;
}

void WZTIconGroupsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    WZTIconCell* cell = cellAt(event->position().toPoint());
    // A press between the cells keeps the current selection.
    if (!cell) return;
    cell->setHighlighted(true);
    selectCell(cell);
    redrawCell(cell);
    tracked_ = cell;
}

// Dragging off the pressed cell removes its highlight and dragging back restores it. The highlight
// thus records whether a release would open the task.
void WZTIconGroupsView::mouseMoveEvent(QMouseEvent* event) {
    if (!tracked_ || !(event->buttons() & Qt::LeftButton)) return;
    const bool inside = tracked_->bounds().contains(event->position().toPoint());
    if (inside != tracked_->isHighlighted()) {
        tracked_->setHighlighted(inside);
        redrawCell(tracked_);
    }
}

void WZTIconGroupsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tracked_) return QWidget::mouseReleaseEvent(event);
    WZTIconCell* cell = tracked_;
    // Cleared before the delegate can run, so no pointer to a replaced cell is left behind.
    tracked_ = nullptr;
    const bool open = cell->isHighlighted();
    cell->setHighlighted(false);
    redrawCell(cell);
    if (open) activateCell(cell);
}

void WZTIconGroupsView::keyPressEvent(QKeyEvent* event) {
    if (spaceHeld_) return;  // the held space owns the keyboard until it is released
    switch (event->key()) {
    case Qt::Key_Space:
        // Auto-repeat is ignored, so holding the key presses the cell once; the task opens on
        // release.
        if (selected_ && !event->isAutoRepeat()) {
            selected_->setHighlighted(true);
            redrawCell(selected_);
            spaceHeld_ = true;
        }
        return;
    case Qt::Key_Up:
        return selectItemWithSelectionType(kWZTSelectionUp);
    case Qt::Key_Down:
        return selectItemWithSelectionType(kWZTSelectionDown);
    case Qt::Key_Left:
        return selectItemWithSelectionType(kWZTSelectionLeft);
    case Qt::Key_Right:
        return selectItemWithSelectionType(kWZTSelectionRight);
    default:
        QWidget::keyPressEvent(event);
    }
}

void WZTIconGroupsView::keyReleaseEvent(QKeyEvent* event) {
    if (!spaceHeld_) return QWidget::keyReleaseEvent(event);
    // A held key can also produce auto-repeated releases; only the real one counts, or the task
    // would open while the key is still down.
    if (event->key() != Qt::Key_Space || event->isAutoRepeat()) return;
    spaceHeld_ = false;
    // Takes the cell selected at this moment, which a mouse click during the hold may have
    // changed.
    if (WZTIconCell* cell = selected_) {
        cell->setHighlighted(false);
        redrawCell(cell);
        activateCell(cell);
    }
}

// With nothing selected, the first cell is taken whatever the direction. At the edges no target is
// found and the selection stays.
void WZTIconGroupsView::selectItemWithSelectionType(int type) {
    if (!selected_) {
        if (!sortedCells_.empty()) selectCell(sortedCells_.front());
        return;
    }
    WZTIconCell* found = nullptr;
    const auto at = std::find(sortedCells_.begin(), sortedCells_.end(), selected_);
    switch (type) {
    case kWZTSelectionUp:
        // Takes the nearest higher row that has a cell in the same column. Rows are numbered
        // through the whole view, so this crosses bands and passes over rows too short for the
        // column.
        for (auto* c : sortedCells_)
            if (c->column() == selected_->column() && c->row() < selected_->row() && (!found || c->row() > found->row()))
                found = c;
        break;
    case kWZTSelectionDown:
        // The mirror of the search above: from row 0, column 3, with only 2 cells in row 1, the
        // selection goes to row 2 if that has a column 3.
        for (auto* c : sortedCells_)
            if (c->column() == selected_->column() && c->row() > selected_->row() && (!found || c->row() < found->row()))
                found = c;
        break;
    case kWZTSelectionLeft:
    case kWZTSelectionPrevious:
        if (at != sortedCells_.end() && at != sortedCells_.begin()) found = *(at - 1);
        break;
    case kWZTSelectionRight:
    case kWZTSelectionNext:
        // Walks the flat list, so the end of one row leads to the start of the next, also into the
        // next band.
        if (at != sortedCells_.end() && at + 1 != sortedCells_.end()) found = *(at + 1);
        break;
    default:
        return;
    }
    if (found && found != selected_) selectCell(found);
}

// A click gives focus before its press arrives. Selecting the first cell right here would scroll
// to it and then jump to the clicked one, so the choice waits for the event loop.
void WZTIconGroupsView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (selected_) {
        redrawCell(selected_);
    } else if (!sortedCells_.empty()) {
        // Selected on the next pass, unless something was selected meanwhile or the cells changed.
        QPointer<WZTIconGroupsView> self(this);
        const std::uint64_t generation = generation_;
        QTimer::singleShot(0, this, [self, generation] {
            if (self && !self->selected_ && self->generation_ == generation && !self->sortedCells_.empty())
                self->selectCell(self->sortedCells_.front());
        });
    }
}

void WZTIconGroupsView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repaints without the ring; the selection itself is kept.
    redrawCell(selected_);
}

bool WZTIconGroupsView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (auto* c : sortedCells_) {
            if (c->bounds().contains(help->pos())) {
                const auto& text = c->representedItem()->tooltip();
                if (!text.empty()) {
                    // Passing the cell's bounds makes Qt hide the tip once the pointer leaves the
                    // cell.
                    QToolTip::showText(help->globalPos(), QString::fromStdString(text), this, c->bounds());
                    return true;
                }
                break;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// Returns the distinct keywords that contain s, in the order first met. An empty vector means that
// nothing matched and the whole view is dimmed; nullopt means that an empty s ended the search.
std::optional<std::vector<std::string>> WZTIconGroupsView::searchKeyword(const std::string& s) {
    stopAnimation();
    // A search arriving during a fade shows at full strength at once. Only a mask not yet visible
    // starts again from 0, through startAnimation below.
    phase_ = 1.0;
    if (s.empty()) {
        // found_ is left alone here, so the spotlights stay in place while the mask fades out.
        startAnimation(Animation::End, 1.0);
        return std::nullopt;
    }
    found_.clear();
    std::vector<std::string> keywords;
    std::set<std::string> seen;
    for (auto* c : cells_) {
        auto matching = c->keywordsMatchingSubstring(s);
        if (matching.empty()) continue;
        found_.push_back(c);
        for (auto& k : matching)
            if (seen.insert(k).second) keywords.push_back(std::move(k));
    }
    precise_.clear();
    // A lone match counts as precise without an exact keyword, so goToHighlightedSelection can
    // open it.
    if (found_.size() == 1) precise_.push_back(found_.front());
    if (!showSearch_) startAnimation(Animation::Begin, 0.0);
    showSearch_ = true;
    rebuildSearchMask();
    update();
    return keywords;
}

void WZTIconGroupsView::highlightTasksForString(const std::string& k) {
    // A lone match is already precise, and k must not take that away.
    if (found_.size() == 1) return;
    precise_.clear();
    for (auto* c : found_)
        if (c->isExactlyMatchingString(k)) precise_.push_back(c);
    rebuildSearchMask();
    update();
}

// A phase of 0 makes the mask fully transparent. With no precise match, or with several, nothing
// is opened.
void WZTIconGroupsView::goToHighlightedSelection() {
    phase_ = 0.0;
    update();
    if (precise_.size() == 1) activateCell(precise_.front());
}

// timer_ is simply replaced, so a running timer must be stopped first, as searchKeyword does;
// otherwise the old one would go on ticking.
void WZTIconGroupsView::startAnimation(Animation kind, double phase) {
    animation_ = kind;
    phase_ = phase;
    animationStart_ = platform::Clock::now();
    QPointer<WZTIconGroupsView> self(this);
    timer_ = platform::Timer::createWithDelay(
        platform::TestClock::scaled(platform::secondsToDuration(kAnimationTickSeconds)), true,
        [self](platform::Timer&) {
            // Progress comes from the clock and not from counted ticks, so late ticks do not
            // lengthen the fade.
            if (self) self->advanceAnimation(platform::Clock::now());
        });
    platform::RunLoop::main()->addTimer(timer_, platform::kDefaultRunLoopMode);
}

void WZTIconGroupsView::stopAnimation() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    animation_ = Animation::None;
}

void WZTIconGroupsView::advanceAnimation(platform::TimePoint now) {
    if (animation_ == Animation::None) return;
    const double duration = platform::TestClock::scaledSeconds(kAnimationSeconds);
    const double t = std::chrono::duration<double>(now - animationStart_).count();
    if (animation_ == Animation::Begin) {
        if (t < duration) {
            // A quarter of the way in, the phase is 0.25 here and 0.75 in the fade-out below. The
            // limits hold it within 0 to 1 even if now lies before the start.
            phase_ = std::max(0.0, t / duration);
        } else {
            stopAnimation();
            phase_ = 1.0;
        }
    } else {
        if (t < duration) {
            phase_ = std::min(1.0, 1.0 - t / duration);
        } else {
            stopAnimation();
            // The matches are dropped only now, when the mask that showed them is gone.
            found_.clear();
            phase_ = 0.0;
            showSearch_ = false;
        }
    }
    update();
}

// Builds a black sheet the size of the view and cuts a spotlight for each match. It has to run
// again whenever the matches, the precise ones or the layout change.
void WZTIconGroupsView::rebuildSearchMask() {
    if (!showSearch_) return;
    ++maskBuilds_;
    // An image of zero size would be null and could not be painted on.
    const QSize size = this->size().expandedTo(QSize(1, 1));
    if (mask_.size() != size) mask_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    mask_.fill(Qt::black);
    maskHoles_ = QRegion();
    QPainter painter(&mask_);
    // This mode multiplies the black already there by the picture's opacity: where the picture is
    // transparent the black vanishes, where it is opaque the black stays.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const SpotlightImages& images = spotlightImages();
    for (auto* c : found_) {
        const bool precise = std::find(precise_.begin(), precise_.end(), c) != precise_.end();
        const QImage& image = precise ? images.precise : images.lit;
        if (image.isNull()) continue;
        const QRect& b = c->bounds();
        // 16 is half the icon's 32 pixels, so the light sits on the icon and not on the name. A
        // cell at (100, 50), 90 wide, has its centre at (145, 66); a 48-pixel image then starts at
        // (121, 42).
        const QPoint centre(b.x() + b.width() / 2, b.y() + 16);
        const QPoint at = centre - QPoint(image.width() / 2, image.height() / 2);
        painter.drawImage(at, image);
        // paintEvent reads the mask only inside these rectangles and fills plain black elsewhere,
        // so every pixel the picture changed has to be included.
        maskHoles_ += QRect(at, image.size()) & mask_.rect();
    }
}
