/*
 * Makes device rows blink by varying the alpha of their titles for a fixed time.
 * startAnimateDeviceItems() stores each item with its start time and runs one repeating timer for
 * all of them; drawFrame() derives the alphas from the elapsed time, requests a redraw and drops
 * finished items. While drawing, the view fetches the current alpha through
 * attributedStringForDeviceItem().
 */
#include "utility/devicelist/WZTOutlineAnimationController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

WZTAnimatedOutlineViewProtocol::~WZTAnimatedOutlineViewProtocol() = default;

bool WZTItemAnimatedData::operator==(const WZTItemAnimatedData& other) const {
    if (item == other.item) return true;
    return item && other.item && item->isEqual(*other.item);
}

WZTOutlineAnimationController::WZTOutlineAnimationController(WZTAnimatedOutlineViewProtocol* outlineView)
    : outlineView_(outlineView), clock_([] { return platform::Clock::now(); }) {}

WZTOutlineAnimationController::~WZTOutlineAnimationController() {
    // The timer's callback captures this, so it must not fire after destruction.
    if (timer_) timer_->invalidate();
}

void WZTOutlineAnimationController::startAnimateDeviceItems(const WZTDeviceSelectionItems& items) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const bool wasAnimating = !animatedItems_.empty();
    const platform::TimePoint now = clock_();
    for (const auto& item : items) {
        if (!item) continue;
        WZTItemAnimatedData entry{item, now, 1.0};
        // Matches through isEqual(), so an equal row in a new object takes over the entry instead
        // of blinking twice.
        auto existing = std::find(animatedItems_.begin(), animatedItems_.end(), entry);
        // Announced again: its blink starts over.
        if (existing != animatedItems_.end())
            *existing = std::move(entry);
        else
            animatedItems_.push_back(std::move(entry));
    }
    // A list that was not empty already has its timer running; a second one would double the
    // frames.
    if (wasAnimating || animatedItems_.empty()) return;
    const auto interval = platform::TestClock::scaled(platform::secondsToDuration(kFrameInterval));
    timer_ = platform::Timer::createWithDelay(interval, true, [this](platform::Timer& timer) { drawFrame(&timer); });
    platform::RunLoop::current()->addTimer(timer_, platform::kDefaultRunLoopMode);
}

void WZTOutlineAnimationController::drawFrame(platform::Timer*) {
    WZTAnimatedOutlineViewProtocol* view = outlineView_;
    const bool canDraw = view && view->canDrawOutline();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const platform::TimePoint now = clock_();
    const double scale = platform::TestClock::scale();
    bool redraw = false;
    for (auto& entry : animatedItems_) {
        // Dividing by the scale matches the scaled timer interval: at a scale of 0.1 a blink ends
        // after a tenth of kBlinkDuration.
        double t = std::abs(std::chrono::duration<double>(now - entry.startDate).count()) / scale;
        t = std::min(t, kBlinkDuration);
        // One blink per second of t: alpha is 1 at 0, about 0.71 at 0.25, 0 at 0.5 and 1 again at
        // 1.
        entry.animationAlpha = std::abs(std::cos(std::numbers::pi * t));
        if (canDraw && view->hasRowForItem(entry.item)) redraw = true;
    }
    // The view may redraw at once and ask for titles: the lock is recursive.
    if (redraw) view->setOutlineNeedsDisplay();
    // Runs after the redraw request, so an item's last frame is still requested; without an entry
    // its title goes back to the defaults.
    std::erase_if(animatedItems_, [&](const WZTItemAnimatedData& entry) {
        const double t = std::abs(std::chrono::duration<double>(now - entry.startDate).count()) / scale;
        return t >= kBlinkDuration;
    });
    if (animatedItems_.empty() && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

WZTDeviceRowTitle WZTOutlineAnimationController::attributedStringForDeviceItem(const WZTDeviceSelectionItemPtr& item,
                                                                               const std::string& title, bool selected) {
    WZTDeviceRowTitle out;
    out.title = title;
    out.selectedFont = selected;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& entry : animatedItems_) {
        // Compares pointers, so only the very row that was announced blinks, not an equal one
        // elsewhere.
        if (entry.item != item) continue;
        out.whiteLevel = selected ? 1.0 : 0.0;
        out.alpha = entry.animationAlpha;
        return out;
    }
    return out;
}

std::vector<WZTItemAnimatedData> WZTOutlineAnimationController::animatedItems() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return animatedItems_;
}

bool WZTOutlineAnimationController::isAnimating() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return !animatedItems_.empty();
}
