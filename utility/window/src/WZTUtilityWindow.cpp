/*
 * Adds hooks to a QMainWindow: an application-wide filter sees events bound for the window and its
 * children first, offers them to an optional handler and collects Alt-key sequences from key
 * presses. event() reports activation changes, and closeEvent() lets a handler veto closing. The
 * filter put in by the constructor comes off in the destructor, so the application holds no filter
 * for a dead window.
 */
#include "utility/window/WZTUtilityWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

WZTUtilityWindow::WZTUtilityWindow(WZTUtilityWindowController* controller) : controller_(controller) {
    setObjectName("UtilityWindow");
    qApp->installEventFilter(this);
}

WZTUtilityWindow::~WZTUtilityWindow() { qApp->removeEventFilter(this); }

void WZTUtilityWindow::orderFront() {
    if (preventOrderToFront_) return;
    show();
    raise();
    activateWindow();
}

bool WZTUtilityWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only events of this window and what it holds.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    // A key event travels up from the focus widget as one object: it counts once.
    const bool sameKeyEvent = event == lastKeyEvent_.first &&
        event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->timestamp() == lastKeyEvent_.second;
    if (!sameKeyEvent && eventHandler_ && eventHandler_->nonStandardHandleEvent(event)) return true;
    if (event->type() == QEvent::KeyPress && !sameKeyEvent) {
        auto* key = static_cast<QKeyEvent*>(event);
        lastKeyEvent_ = {event, key->timestamp()};
        keyPressed(key);
    }
    return false;
}

bool WZTUtilityWindow::event(QEvent* event) {
    // Losing key status is reported before the base class reacts, gaining it after, so both
    // handlers run while the window is still or already active.
    if (event->type() == QEvent::WindowDeactivate && resignedKey_) resignedKey_();
    bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate && becameKey_) becameKey_();
    return handled;
}

void WZTUtilityWindow::keyPressed(QKeyEvent* event) {
    const Qt::KeyboardModifiers relevant =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // A press of Alt itself is the modifier change that starts a sequence, not a character.
    if (event->key() == Qt::Key_Alt) return;
    if (relevant != Qt::AltModifier) {
        unhideSequence_.clear();
        return;
    }
    unsigned long now = event->timestamp();
    // The timeout counts from the first character of a sequence, not from the latest one; a late
    // press starts a new sequence with itself.
    if (unhideSequence_.empty() || now - unhideSequenceBegin_ >= static_cast<unsigned long>(kUnhideSequenceTimeout * 1000)) {
        unhideSequence_.clear();
        unhideSequenceBegin_ = now;
    }
    // The characters ignoring modifiers: the key's own letter or digit.
    QString text;
    // Alt may change text(), so Key_C is turned into 'a' + 2 = 'c' by its code.
    if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        text = QChar('a' + (event->key() - Qt::Key_A));
    else if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9)
        text = QChar('0' + (event->key() - Qt::Key_0));
    else
        text = event->text();
    unhideSequence_ += text.toStdString();
    if (unhideHandler_) unhideHandler_(unhideSequence_);
}

void WZTUtilityWindow::closeEvent(QCloseEvent* event) {
    // A false answer ignores the event and keeps the window open.
    if (shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
