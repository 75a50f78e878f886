// The pull-down button under the device list.
#include "utility/devicelist/WZTPullDownMenuButton.h"

#include <QMenu>
#include <QMouseEvent>

#include "platform/gui/SheetHost.h"

// Opens a stored menu below the button, from a left press or from performClick, both by way of
// dropDown. pullDownMenu withholds the menu while the window has a sheet attached, and dropDown
// then shows nothing.
WZTPullDownMenuButton::WZTPullDownMenuButton(QWidget* parent) : QPushButton(parent) {
    setText(QString());
}

QMenu* WZTPullDownMenuButton::pullDownMenu() const {
    if (auto* host = platform::gui::SheetHost::forWindow(window()); host && host->hasAttachedSheet()) return nullptr;
    return menu_;
}

void WZTPullDownMenuButton::setPullDownMenu(QMenu* menu) {
    menu_ = menu;
    // Qt's own button menu would open on its own terms; the pull-down opens it itself.
    QPushButton::setMenu(nullptr);
}

void WZTPullDownMenuButton::dropDown() {
    QMenu* menu = pullDownMenu();
    setDown(true);
    if (menu) {
        // QRect's bottom is top + height - 1: on a button 22 high it is 21, so the menu starts at
        // 22, just below the edge.
        const QPoint at = mapToGlobal(rect().bottomLeft() + QPoint(0, 1));
        if (presenter_) presenter_(menu, at);
        else menu->exec(at);
    }
    // Reached once exec or the presenter returns, so the button looks pressed while the menu is
    // up.
    setDown(false);
}

void WZTPullDownMenuButton::performClick() {
    if (isEnabled()) dropDown();
}

void WZTPullDownMenuButton::mousePressEvent(QMouseEvent* event) {
    if (isEnabled() && event->button() == Qt::LeftButton) {
        dropDown();
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}
