// QzActionButton: the alert window's action button, a button that pops up its menu on press.
#pragma once

#include <QIcon>
#include <QToolButton>

class QMenu;

// Contract:
// - Main thread. The images are "Action" and "Action_Pressed" of the alerts program's
//   bundle (a drawn arrow when missing); the pressed one shows while the menu is up.
// - Enabled: a mouse press, or Space, Return or Enter, pops the menu up at the button and
//   returns when it closes. Disabled: the base class acts (nothing happens).
// - There is no context menu, and none of a parent is offered over the button.
class QzActionButton final : public QToolButton {
public:
    explicit QzActionButton(QWidget* parent = nullptr);

    // The keyboard's activation: pops the menu up when enabled.
    void performClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void popUp();

    QIcon _actionImage;
    QIcon _actionPressedImage;
};
