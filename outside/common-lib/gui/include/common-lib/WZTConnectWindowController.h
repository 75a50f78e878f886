// WZTConnectWindowController: the "connecting" sheet with its abort button.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QDialog;
class QPushButton;
class QWidget;
class WZTProgressPanel;

// The code the sheet ends with when the user aborted.
inline constexpr int kWZTConnectAbortedReturnCode = 1;

// Contract:
// - One sheet at a time on one window; main thread. The abort button ends the sheet and
//   then calls the abort handler once; endSheet (the connection came back or failed for
//   good) ends it without calling it.
class WZTConnectWindowController {
public:
    // title: empty for the library's "connecting" text.
    explicit WZTConnectWindowController(const QString& title = {});
    ~WZTConnectWindowController();
    WZTConnectWindowController(const WZTConnectWindowController&) = delete;
    WZTConnectWindowController& operator=(const WZTConnectWindowController&) = delete;

    // The sheet's text (a host names the device in it).
    void setTitle(const QString& title);
    QString title() const;
    [[nodiscard]] bool beginSheetModalForWindow(QWidget* window, std::function<void()> abortHandler);
    void endSheet();
    bool isShown() const;
    QDialog* window() const;
    QPushButton* abortButton() const;

private:
    std::unique_ptr<WZTProgressPanel> panel_;
};
