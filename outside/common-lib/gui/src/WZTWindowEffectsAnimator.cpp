/*
 * Replaces one window with another in the same place, fading the new one in where the display
 * composites and switching at once elsewhere. performHorizontalFlip starts either path, and both
 * end in finish(), which posts a notification with this animator as the sender. running_ blocks a
 * second start until then.
 */
#include "common-lib/WZTWindowEffectsAnimator.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include "common-lib/WZTConstants.h"
#include "platform/foundation/NotificationCenter.h"

WZTWindowEffectsAnimator::WZTWindowEffectsAnimator(QWidget* source, QWidget* target)
    : source_(source ? source->window() : nullptr), target_(target ? target->window() : nullptr) {}

WZTWindowEffectsAnimator::~WZTWindowEffectsAnimator() {
    // A finished animation deletes itself, so this is for one still in progress.
    if (animation_) delete animation_.data();
}

bool WZTWindowEffectsAnimator::isCompositing() {
    const QString platform = QGuiApplication::platformName();
    // These names are tested first because a desktop session variable may be set for such a run as
    // well.
    if (platform == "offscreen" || platform == "minimal" || platform == "vnc" || platform == "linuxfb") return false;
    if (platform.startsWith("wayland")) return true;
    // X11: a compositing manager owns the _NET_WM_CM selection; without asking the server we
    // count a desktop session as compositing and a bare X server (Xvfb) as not.
    return qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP");
}

void WZTWindowEffectsAnimator::performHorizontalFlip() {
    if (running_) return;
    running_ = true;
    if (source_ && target_) target_->setGeometry(source_->geometry());
    if (!isCompositing() || !target_) {
        if (source_) source_->hide();
        if (target_) {
            target_->setWindowOpacity(1.0);
            target_->show();
            target_->raise();
        }
        // Even the immediate switch reports on a later event-loop pass, so callers see the same
        // order as with the fade.
        QTimer::singleShot(0, context_.get(), [this] { finish(); });
        return;
    }
    // Set before show(), otherwise the window would appear at full opacity for a moment.
    target_->setWindowOpacity(0.0);
    target_->show();
    target_->raise();
    animation_ = new QPropertyAnimation(target_, "windowOpacity");
    animation_->setDuration(kDurationMilliseconds);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    QObject::connect(animation_, &QPropertyAnimation::finished, animation_, [this] {
        // The old window stays until the new one is opaque, so the desktop doesn't show through
        // during the fade.
        if (source_) source_->hide();
        finish();
    });
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

void WZTWindowEffectsAnimator::finish() {
    if (!running_) return;
    // Cleared before the notification, so an observer can start another flip from it.
    running_ = false;
    platform::NotificationCenter::defaultCenter().post(kWZTWindowEffectsAnimatorDidPerformFlip,
                                                       static_cast<const void*>(this));
}
