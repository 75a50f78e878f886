// WZTIconGroupsView: the tasks pane's grid of task icons in grey bands, with the search
// spotlight.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "platform/foundation/Timer.h"
#include "utility/views/WZTIconCell.h"
#include "utility/views/WZTIconGroup.h"
#include "utility/views/WZTIconGroupsViewItem.h"

class QScrollArea;
class WZTIconGroupsView;

// What the grid tells its owner. The default does nothing.
class WZTIconGroupsViewDelegate {
public:
    virtual ~WZTIconGroupsViewDelegate() = default;
    // iconGroupsView:didActivateItem: the user opened item (click, space, press action,
    // or the search's precise match).
    virtual void iconGroupsView(WZTIconGroupsView& view, const std::shared_ptr<WZTIconGroupsViewItem>& item) {
        (void)view;
        (void)item;
    }
};

// Moves of selectItemWithSelectionType.
enum WZTIconSelectionType : int {
    kWZTSelectionUp = 0,
    kWZTSelectionDown = 1,
    kWZTSelectionLeft = 2,
    kWZTSelectionRight = 3,
    kWZTSelectionPrevious = 4,
    kWZTSelectionNext = 5,
};

// Contract:
// - Main thread only. The view owns its bands, which own their cells; everything is
//   rebuilt at setItems, and nothing outside keeps cell pointers across it.
// - Coordinates are Qt's (y down), which are the design's flipped ones.
// - Every resize lays the view out again. Inside a QScrollArea the view sets its own
//   height (the content height); the owner sets its width.
// - The search animations run on a repeating 0.05 s platform::Timer on the main run loop
//   in the default mode, so they hold still under modal panels. Intervals and the 0.3 s
//   duration go through platform::TestClock; a test may step the animation itself with
//   advanceAnimation. The timer is invalidated when the animation ends and at destruction.
// - The delegate is not owned; its owner clears it (setDelegate(nullptr)) before it goes.
class WZTIconGroupsView : public QWidget {
public:
    static constexpr double kAnimationSeconds = 0.3;
    static constexpr double kAnimationTickSeconds = 0.05;
    static constexpr double kMaskStrength = 0.25;  // darkest dimming at phase 1

    explicit WZTIconGroupsView(QWidget* parent = nullptr);
    ~WZTIconGroupsView() override;

    using Items = std::vector<std::shared_ptr<WZTIconGroupsViewItem>>;
    // Replaces bands, cells, selection and search display; the very items already held
    // change nothing.
    void setItems(const Items& items);
    const Items& items() const { return items_; }

    std::shared_ptr<WZTIconGroupsViewItem> selectedItem() const;
    // Selects the cell of that very item; none found clears the selection.
    void selectItem(const std::shared_ptr<WZTIconGroupsViewItem>& item);

    // Matches s against the cells' keywords (ignoring case) and dims the rest. The answer
    // is the matching keywords, each once; nullopt for an empty s, which ends the search.
    std::optional<std::vector<std::string>> searchKeyword(const std::string& s);
    // Makes the found cells whose keywords hold k exactly the precise matches, unless the
    // search found one cell only.
    void highlightTasksForString(const std::string& k);
    // Drops the dimming and opens the single precise match, if there is one.
    void goToHighlightedSelection();

    WZTIconGroupsViewDelegate* delegate() const { return delegate_; }
    void setDelegate(WZTIconGroupsViewDelegate* delegate) { delegate_ = delegate; }
    bool shouldAdjustLastGroupHeight() const { return adjustLastGroupHeight_; }
    void setShouldAdjustLastGroupHeight(bool adjust);
    double minHeight() const { return minHeight_; }
    void setMinHeight(double height);

    std::uint64_t numberOfRows() const;
    std::uint64_t numberOfColumns() const;

    // Marks cell the current one (null clears), scrolls its band into view and tells
    // accessibility.
    void selectCell(WZTIconCell* cell);
    // Tells the delegate that cell's item was opened.
    void activateCell(WZTIconCell* cell);
    // The arrow-key moves (WZTIconSelectionType); other values do nothing.
    void selectItemWithSelectionType(int type);
    // Lays bands and cells out over the current width, then rebuilds mask and tooltips.
    void updateItems();
    // Repaints cell's bounds grown by 3 points.
    void redrawCell(const WZTIconCell* cell);

    // One step of the running animation at now (the timer passes the clock's now).
    void advanceAnimation(platform::TimePoint now);

    // State, for the tasks pane and for tests.
    const std::vector<std::unique_ptr<WZTIconGroup>>& groups() const { return groups_; }
    const std::vector<WZTIconCell*>& cells() const { return cells_; }
    const std::vector<WZTIconCell*>& sortedCells() const { return sortedCells_; }
    WZTIconCell* selectedCell() const { return selected_; }
    const std::vector<WZTIconCell*>& cellsFound() const { return found_; }
    const std::vector<WZTIconCell*>& preciseMatches() const { return precise_; }
    double animationPhase() const { return phase_; }
    bool isShowingSearch() const { return showSearch_; }
    bool isAnimating() const { return animation_ != Animation::None; }
    const QImage& searchMask() const { return mask_; }
    std::uint64_t maskBuildCount() const { return maskBuilds_; }
    // The first cell, in item order, whose bounds hold point.
    WZTIconCell* cellAt(QPoint point) const;
    // Bumped at every rebuild of the cells.
    std::uint64_t generation() const { return generation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Animation { None, Begin, End };

    QScrollArea* enclosingScrollArea() const;
    void startAnimation(Animation kind, double phase);
    void stopAnimation();
    void rebuildSearchMask();
    void rebuildSortedCells();
    bool hasFocusInActiveWindow() const;

    WZTIconGroupsViewDelegate* delegate_ = nullptr;
    std::vector<WZTIconCell*> cells_;        // item order; owned by the bands
    std::vector<WZTIconCell*> sortedCells_;  // display order: band after band
    Items items_;
    std::vector<std::unique_ptr<WZTIconGroup>> groups_;  // display order
    WZTIconCell* selected_ = nullptr;
    std::vector<WZTIconCell*> found_;
    std::vector<WZTIconCell*> precise_;
    platform::TimePoint animationStart_{};
    std::shared_ptr<platform::Timer> timer_;  // on the main run loop, default mode
    Animation animation_ = Animation::None;
    double phase_ = 0.0;
    QImage mask_;
    // Where the spotlights cut the mask; everywhere else it is plain opaque black.
    QRegion maskHoles_;
    bool showSearch_ = false;
    bool adjustLastGroupHeight_ = false;
    double minHeight_ = 0.0;
    bool layingOut_ = false;
    WZTIconCell* tracked_ = nullptr;  // the cell a mouse press tracks
    bool spaceHeld_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t maskBuilds_ = 0;
};
