// platform::gui::testing::ModalAnswerer: answers the next modal dialog or sheet in a test.
#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QTimer;
class QWidget;

namespace platform::gui::testing {

// Contract:
// - Armed with one answer, it watches from Qt timers (so also inside the nested loop of
//   QDialog::exec) for a modal widget that was not up when it was armed, application- or
//   window-modal, and answers it once: clicks the button with the given title or index
//   (in the order the buttons were made), or presses a key on it.
// - It gives up after timeoutSeconds; answered() tells whether it answered. Main thread.
class ModalAnswerer final : public QObject {
public:
    enum class Kind { ButtonTitle, ButtonIndex, Key };

    // The caller owns the answerer; it stops watching when destroyed.
    static std::unique_ptr<ModalAnswerer> clickButton(const QString& title, double timeoutSeconds = 5.0);
    static std::unique_ptr<ModalAnswerer> clickButtonAt(int index, double timeoutSeconds = 5.0);
    static std::unique_ptr<ModalAnswerer> pressKey(int qtKey, double timeoutSeconds = 5.0);

    ModalAnswerer(Kind kind, QString title, int value, double timeoutSeconds);
    ~ModalAnswerer() override;

    bool answered() const { return answered_; }
    // The widget that was answered, while it lives.
    QWidget* answeredWidget() const { return answeredWidget_.data(); }
    // Why nothing was answered (no new modal widget, no such button).
    const QString& failure() const { return failure_; }

private:
    void poll();

    Kind kind_;
    QString title_;
    int value_;
    double timeoutSeconds_;
    int polls_ = 0;
    bool answered_ = false;
    QString failure_;
    QSet<QWidget*> upWhenArmed_;
    QPointer<QWidget> answeredWidget_;
    QTimer* timer_;
};

}  // namespace platform::gui::testing
