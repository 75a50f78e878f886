// WZTOutlineAnimationController: the blink of newly added device rows (their titles fade out
// and in three times in 3 s), and WZTItemAnimatedData, one blinking row.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Timer.h"
#include "utility/devicelist/WZTDeviceSelectionItem.h"

// The outline as the animation sees it (the outline representation implements it).
class WZTAnimatedOutlineViewProtocol {
public:
    virtual ~WZTAnimatedOutlineViewProtocol();
    // The view can draw now (it is shown).
    virtual bool canDrawOutline() const = 0;
    // The item has a row (its group is expanded).
    virtual bool hasRowForItem(const WZTDeviceSelectionItemPtr& item) const = 0;
    // Marks the outline as needing display; may redraw at once (and ask for row titles).
    virtual void setOutlineNeedsDisplay() = 0;
};

// One blinking row.
struct WZTItemAnimatedData {
    WZTDeviceSelectionItemPtr item;
    platform::TimePoint startDate;
    double animationAlpha = 1.0;  // the title's current alpha
    // Entries are equal when their items are.
    bool operator==(const WZTItemAnimatedData& other) const;
};

// A device row's title as drawn: tail truncation (line-break mode 4) over the whole text; the
// system font at the small control size when selected (else the cell's font); the
// foreground a calibrated white of whiteLevel with alpha.
struct WZTDeviceRowTitle {
    std::string title;
    int lineBreakMode = 4;      // tail truncation
    bool selectedFont = false;  // the system font at the small control size
    double whiteLevel = 0.0;    // 1.0 on a selected blinking row, else 0.0 (black)
    double alpha = 1.0;
};

// Contract:
// - Main thread. The outline view is not owned: the outline representation owns both and
//   outlives the controller (or clears it with setOutlineView(nullptr)).
// - One repeating timer of 1/15 s, on the run loop that was current at the first start, in
//   the default mode, serves every blinking row; it exists only while a row blinks and the
//   controller invalidates it when the last blink ends and when it goes.
// - A frame sets each entry's alpha to |cos(π·t)|, t the seconds since its start capped at 3,
//   asks the view to redraw when it can draw and a blinking item has a row, then drops the
//   entries with t ≥ 3 (which end at alpha 1.0). Announcing an item again restarts its blink.
// - Times go through platform::TestClock: the timer interval is scaled and the elapsed time
//   divided by the scale, so a scaled test sees the same curve faster.
// - lock_ is recursive: a frame holds it while the view redraws, and the redraw asks for
//   titles, which take it again.
class WZTOutlineAnimationController {
public:
    static constexpr double kFrameInterval = 1.0 / 15.0;  // seconds
    static constexpr double kBlinkDuration = 3.0;         // seconds

    explicit WZTOutlineAnimationController(WZTAnimatedOutlineViewProtocol* outlineView);
    ~WZTOutlineAnimationController();
    WZTOutlineAnimationController(const WZTOutlineAnimationController&) = delete;
    WZTOutlineAnimationController& operator=(const WZTOutlineAnimationController&) = delete;

    WZTAnimatedOutlineViewProtocol* outlineView() const { return outlineView_; }
    void setOutlineView(WZTAnimatedOutlineViewProtocol* view) { outlineView_ = view; }

    void startAnimateDeviceItems(const WZTDeviceSelectionItems& items);
    // The blinking-aware title of a device row.
    WZTDeviceRowTitle attributedStringForDeviceItem(const WZTDeviceSelectionItemPtr& item, const std::string& title,
                                                    bool selected);
    // One frame (the timer's callback).
    void drawFrame(platform::Timer* timer = nullptr);

    std::vector<WZTItemAnimatedData> animatedItems() const;
    bool isAnimating() const;
    const std::shared_ptr<platform::Timer>& timer() const { return timer_; }
    // Tests: the clock frames read (platform::Clock::now by default).
    void setClock(std::function<platform::TimePoint()> clock) { clock_ = std::move(clock); }

private:
    WZTAnimatedOutlineViewProtocol* outlineView_;
    std::function<platform::TimePoint()> clock_;
    mutable std::recursive_mutex lock_;        // guards animatedItems_
    std::vector<WZTItemAnimatedData> animatedItems_;
    std::shared_ptr<platform::Timer> timer_;  // while a row blinks
};
