// WZTProgressPanel: a sheet with a title, an indeterminate bar and an optional stop button.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include <QDialog>
class QLabel;
class QPushButton;
class QWidget;

// The code a sheet ends with when its button was pressed.
inline constexpr int kWZTProgressPanelButtonReturnCode = 1;

// Contract:
// - The caller owns the panel; while shown as a sheet the window is its Qt parent.
// - The button (present when it has a title) ends the sheet with
//   kWZTProgressPanelButtonReturnCode; endSheet ends it with the code given; the window
//   closing ends it with platform::gui::kSheetEndedByHost. The handler runs once per
//   sheet, on the main thread.
class WZTProgressPanel {
public:
    explicit WZTProgressPanel(const QString& title = {});
    ~WZTProgressPanel();
    WZTProgressPanel(const WZTProgressPanel&) = delete;
    WZTProgressPanel& operator=(const WZTProgressPanel&) = delete;

    void setTitle(const QString& title);
    QString title() const;
    // "" removes the button.
    void setButtonTitle(const QString& title);
    [[nodiscard]] bool beginSheetModalForWindow(QWidget* window, std::function<void(int returnCode)> handler);
    void endSheet(int returnCode);
    bool isShown() const { return shown_; }
    QDialog* panel() const { return panel_; }
    QPushButton* button() const { return button_; }

private:
    QPointer<QDialog> panel_;
    QLabel* title_ = nullptr;
    QPushButton* button_ = nullptr;
    bool shown_ = false;
};
