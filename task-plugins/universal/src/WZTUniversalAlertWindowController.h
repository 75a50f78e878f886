// WZTUniversalAlertWindowController: the window that lists the monitor's error conditions and
// explains the selected one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "WZTMonitorProtocols.h"
#include "common-lib/WZTInfo.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QWidget;
class WZTMonitor;
namespace platform {
class Bundle;
}

// Contract:
// - Main thread only. The window is made on creation, laid out in one grid-bag column and
//   owned by the controller; it is a top-level window hidden until show().
// - show() brings the window forward (raise, activate, attention request); a window the user
//   moved keeps its place, otherwise it is centred on the monitor's window.
// - Explanations get the configuration's "Substitutions": the first "$N$" of each becomes V.
class WZTUniversalAlertWindowController final : public QObject, public WZTAlertWindowControlling {
public:
    // config: the whole monitor configuration (may be empty).
    WZTUniversalAlertWindowController(const std::shared_ptr<WZTInfo>& config, std::shared_ptr<platform::Bundle> bundle);
    ~WZTUniversalAlertWindowController() override;

    void setUniversalMonitor(WZTMonitor* monitor) { universalMonitor_ = monitor; }
    void show() override;
    void hide() override;
    void updateAlert(const std::vector<std::string>& titles, const std::vector<std::string>& explanations) override;

    QWidget* window() const { return window_; }
    QListWidget* errorsTableView() const { return errorsTableView_; }
    QTextBrowser* errorsExplanationTextView() const { return errorsExplanationTextView_; }
    bool windowIsMoved() const { return windowIsMoved_; }
    // The explanation with substitutions applied.
    std::string substituted(const std::string& explanation) const;

    // Called when the window moved (the window's move events).
    void windowDidMove();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void reloadList();
    void showExplanationOfSelectedRow();
    void bringToFront();

    QPointer<QWidget> window_;
    QListWidget* errorsTableView_ = nullptr;
    QTextBrowser* errorsExplanationTextView_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QLabel* explanationTitle_ = nullptr;
    QLabel* errorConditionsTitle_ = nullptr;
    WZTMonitor* universalMonitor_ = nullptr;  // not owned; the monitor owns this controller
    std::shared_ptr<WZTInfo> substitutions_;
    std::shared_ptr<platform::Bundle> bundle_;
    bool attentionRequested_ = false;
    std::vector<std::string> messages_;
    std::vector<std::string> explanations_;
    bool windowIsMoved_ = false;
    bool placing_ = false;  // moves made by the controller itself are not the user's
};
