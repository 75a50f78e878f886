// WZTWindowEffectsAnimator: the change from one window to another with a fade.
#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

// Contract:
// - performHorizontalFlip hides the source window and shows the target in its place (same
//   geometry), fading the window opacity where the desktop composites windows; where it
//   does not (offscreen, minimal, or QT_QPA_PLATFORM without a compositor) it sets the end
//   state at once. Either way kWZTWindowEffectsAnimatorDidPerformFlip is posted once, with
//   the animator as sender, from Qt's event loop after the end state is reached.
// - Main thread. Windows are not owned; one that goes away midway ends the flip.
class WZTWindowEffectsAnimator {
public:
    WZTWindowEffectsAnimator(QWidget* source, QWidget* target);
    ~WZTWindowEffectsAnimator();
    WZTWindowEffectsAnimator(const WZTWindowEffectsAnimator&) = delete;
    WZTWindowEffectsAnimator& operator=(const WZTWindowEffectsAnimator&) = delete;

    void performHorizontalFlip();
    bool isRunning() const { return running_; }
    // Whether this desktop shows window opacity.
    static bool isCompositing();
    static constexpr int kDurationMilliseconds = 300;

private:
    void finish();

    QPointer<QWidget> source_;
    QPointer<QWidget> target_;
    QPointer<QPropertyAnimation> animation_;
    // Context of the posted end: it goes with the animator, so a late timer finds nothing.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    bool running_ = false;
};
