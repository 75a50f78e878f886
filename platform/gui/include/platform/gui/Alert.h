// platform::gui::Alert: a message panel with up to three buttons, run modally or as a sheet.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QString>

class QDialog;
class QPushButton;
class QWidget;

namespace platform::gui {

// Alert styles, numbered as the design stores them.
enum class AlertStyle {
    Warning = 0,        // the default
    Informational = 1,
    Critical = 2,
};

// Return codes of the panel form (alertWithMessageText).
inline constexpr int kAlertDefaultReturn = 1;     // the default button
inline constexpr int kAlertAlternateReturn = 0;   // the alternate button
inline constexpr int kAlertOtherReturn = -1;      // the other button
// Return codes of the button-list form (addButton): the n-th button added answers 1000 + n.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;

// Key equivalents a button can carry.
inline constexpr std::string_view kReturnKeyEquivalent = "\r";
inline constexpr std::string_view kEscapeKeyEquivalent = "\x1b";

// Contract:
// - Main thread only. The Alert owns its panel (a QDialog) and the accessory view given
//   to it; while shown as a sheet the window is the panel's Qt parent, and the Alert
//   still deletes it when it goes first.
// - Buttons stand right to left in the order added: the first (the default) at the right.
//   The first button answers Return; a button titled "Cancel" answers Escape; other keys
//   are set with setKeyEquivalent. Escape with no button for it does nothing, and the
//   panel cannot be closed except by a button (or by its sheet host, with -1000).
// - The accessory view, when set, takes the place of the informative text.
// - runModal shows the panel application-modal and returns the chosen button's code;
//   the main run loop runs in the modal-panel mode meanwhile. beginSheetModalForWindow
//   attaches it to a window through the window's SheetHost; the handler runs once, on
//   the main thread, with the code.
class Alert {
public:
    Alert();
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    // The panel form: buttons answer kAlertDefaultReturn, kAlertAlternateReturn and
    // kAlertOtherReturn; an empty default title becomes "OK", other empty titles leave
    // their button out.
    [[nodiscard]] static std::unique_ptr<Alert> alertWithMessageText(const QString& message,
                                                                     const QString& defaultButton,
                                                                     const QString& alternateButton,
                                                                     const QString& otherButton,
                                                                     const QString& informativeText);

    void setMessageText(const QString& text);
    QString messageText() const;
    void setInformativeText(const QString& text);
    QString informativeText() const;
    void setAlertStyle(AlertStyle style);
    AlertStyle alertStyle() const { return style_; }
    // The Alert takes ownership of view (null removes the accessory).
    void setAccessoryView(QWidget* view);
    QWidget* accessoryView() const;

    // Adds a button of the button-list form; it answers 1000 + its index. The Alert owns it.
    QPushButton* addButton(const QString& title);
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    // key: kReturnKeyEquivalent, kEscapeKeyEquivalent or "" (none). A key moves to the
    // button last given it.
    void setKeyEquivalent(QPushButton* button, std::string_view key);

    // Shows the panel application-modal; returns the chosen button's code.
    int runModal();
    // Shows the panel as a sheet of window; false when window is null or already has one.
    [[nodiscard]] bool beginSheetModalForWindow(QWidget* window, std::function<void(int returnCode)> handler);

    // The panel, for tests and screenshots.
    QDialog* panel() const;

private:
    class Panel;
    QPushButton* addButtonWithCode(const QString& title, int code);
    void buttonChosen(int code);
    void layOut();

    QPointer<Panel> panel_;
    std::vector<QPushButton*> buttons_;
    std::vector<int> codes_;  // parallel to buttons_
    AlertStyle style_ = AlertStyle::Warning;
    bool asSheet_ = false;
};

}  // namespace platform::gui
