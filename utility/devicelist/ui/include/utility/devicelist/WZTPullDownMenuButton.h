// WZTPullDownMenuButton: a button whose menu drops down from it when pressed (the action
// button under the device list).
#pragma once

#include <functional>

#include <QPointer>
#include <QPushButton>

class QMenu;

// Owned by its Qt parent; main thread. The menu is not owned (its owner outlives the
// button or clears it). While the button's window shows a sheet it has no menu.
class WZTPullDownMenuButton : public QPushButton {
public:
    explicit WZTPullDownMenuButton(QWidget* parent = nullptr);

    // The menu, or null while the window shows a sheet.
    QMenu* pullDownMenu() const;
    void setPullDownMenu(QMenu* menu);
    // Drops the menu down as a press would (when enabled).
    void performClick();
    // How the last menu was shown (tests answer it without a modal loop): the menu and
    // where it opens. The default runs QMenu::exec.
    using Presenter = std::function<void(QMenu* menu, const QPoint& globalPosition)>;
    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void dropDown();

    QPointer<QMenu> menu_;
    Presenter presenter_;
};
