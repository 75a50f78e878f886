// WZTAssistantNavigationProgressPanel: a spinner, a title and Cancel that stand over the
// set-up assistant's buttons while a step waits.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// Contract: main thread only. start shows the panel (a second start replaces the title and
// the handler); Cancel calls the handler once and leaves the panel up until stop; stop hides
// it and drops the handler.
class WZTAssistantNavigationProgressPanel : public QWidget {
public:
    explicit WZTAssistantNavigationProgressPanel(QWidget* parent = nullptr);

    void start(const QString& title, std::function<void()> cancelHandler);
    void stop();
    bool isRunning() const { return running_; }
    QString title() const;
    QPushButton* cancelButton() const { return cancel_; }

private:
    void cancelPressed();

    QLabel* title_;
    QProgressBar* spinner_;
    QPushButton* cancel_;
    std::function<void()> handler_;
    bool running_ = false;
};
