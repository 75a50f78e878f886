// Answering modal dialogs and sheets from inside their loop.
#include "platform/gui/testing/ModalAnswerer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace platform::gui::testing {

namespace {

// Finds a modal widget that appears after arming and answers it once, driven by a repeating timer
// so that it also works inside a dialog's nested loop. The constructor records the modal widgets
// already up and starts the timer. A poll compares the current ones with that record, stops the
// timer once it finds a new one, and then sends the key or clicks the matching button. The outcome
// is left in the answered flag, the widget pointer and the failure text.
constexpr int kPollMs = 5;

QString plainTitle(QString text) {
    // In button text a doubled ampersand is a literal one and a single one marks a mnemonic. Pairs
    // are parked on a control character while the singles go, so "Save && Print" becomes "Save &
    // Print".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QList<QWidget*> modalWidgets() {
    QList<QWidget*> out;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->isVisible() && w->windowModality() != Qt::NonModal) out.append(w);
    }
    return out;
}

}  // namespace

std::unique_ptr<ModalAnswerer> ModalAnswerer::clickButton(const QString& title, double timeoutSeconds) {
    return std::make_unique<ModalAnswerer>(Kind::ButtonTitle, title, 0, timeoutSeconds);
}
std::unique_ptr<ModalAnswerer> ModalAnswerer::clickButtonAt(int index, double timeoutSeconds) {
    return std::make_unique<ModalAnswerer>(Kind::ButtonIndex, QString(), index, timeoutSeconds);
}
std::unique_ptr<ModalAnswerer> ModalAnswerer::pressKey(int qtKey, double timeoutSeconds) {
    return std::make_unique<ModalAnswerer>(Kind::Key, QString(), qtKey, timeoutSeconds);
}

ModalAnswerer::ModalAnswerer(Kind kind, QString title, int value, double timeoutSeconds)
    : kind_(kind), title_(std::move(title)), value_(value), timeoutSeconds_(timeoutSeconds), timer_(new QTimer(this)) {
    const auto up = modalWidgets();
    for (QWidget* w : up) upWhenArmed_.insert(w);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::poll() {
    // Time is counted in polls, not by a clock: with 5 seconds the limit is passed at poll 1001,
    // as 1001 * 5 > 5000.
    if (++polls_ * kPollMs > timeoutSeconds_ * 1000) {
        timer_->stop();
        if (failure_.isEmpty()) failure_ = QStringLiteral("no modal widget came up");
        return;
    }
    QWidget* target = nullptr;
    const auto up = modalWidgets();
    for (QWidget* w : up) {
        if (!upWhenArmed_.contains(w)) target = w;
    }
    if (!target) return;
    // Stopped before answering, because a click or key may run handlers that spin the loop and
    // would let poll() in again.
    timer_->stop();
    answeredWidget_ = target;
    if (kind_ == Kind::Key) {
        QKeyEvent press(QEvent::KeyPress, value_, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, value_, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        answered_ = true;
        return;
    }
    const auto buttons = target->findChildren<QPushButton*>();
    for (int i = 0; i < buttons.size(); ++i) {
        bool match = kind_ == Kind::ButtonIndex ? i == value_ : plainTitle(buttons[i]->text()) == title_;
        if (match) {
            // Set before the click, whose handlers may already ask answered().
            answered_ = true;
            buttons[i]->click();
            return;
        }
    }
    failure_ = QStringLiteral("no such button");
}

}  // namespace platform::gui::testing
