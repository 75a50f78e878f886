// platform::gui::SheetHost: the one window-modal sheet attached to a top-level window.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace platform::gui {

// The return code of a sheet the host ended itself: closeAttachedSheet(), the window
// closing or the dialog being destroyed while attached.
inline constexpr int kSheetEndedByHost = -1000;

// Contract:
// - One host per top-level window (forWindow), made on first use and owned by the
//   window as a Qt child. Main thread only.
// - beginSheet shows a window-modal dialog attached to the top of the window; the window
//   takes no input while it is up and the rest of the program goes on (the main run loop
//   stays in its default mode). One sheet at a time: a second beginSheet is refused.
// - endSheet(code) detaches the sheet, calls its handler once with code, then hides the
//   dialog (unless the handler attached it again). The handler runs on the main thread:
//   inside endSheet, or from Qt's event loop when the sheet ends another way. The dialog
//   finishing by itself (accept, reject, Escape) ends it with its result (1 accepted,
//   0 rejected); the window closing or being destroyed, or the dialog being destroyed,
//   end it with kSheetEndedByHost.
// - The dialog becomes a Qt child of the window, which owns it; the host never deletes it.
class SheetHost final : public QObject {
public:
    using Handler = std::function<void(int returnCode)>;

    // The host of window's top-level window (made on first call), or null for null.
    static SheetHost* forWindow(QWidget* window);

    // Attaches and shows dialog; false (nothing changes) when a sheet is already up or
    // dialog is null.
    [[nodiscard]] bool beginSheet(QDialog* dialog, Handler handler);
    bool hasAttachedSheet() const;
    QDialog* attachedSheet() const;
    QWidget* window() const { return window_; }

    // Ends the attached sheet with returnCode; nothing when none is up.
    void endSheet(int returnCode);
    // endSheet(kSheetEndedByHost).
    void closeAttachedSheet();

    ~SheetHost() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SheetHost(QWidget* window);
    void place();

    QWidget* window_;
    QPointer<QDialog> sheet_;
    Handler handler_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
};

}  // namespace platform::gui
