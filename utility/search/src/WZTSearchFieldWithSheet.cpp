/*
 * Asks the delegate for suggestions as the user types and shows them in a window under the field.
 * An edit runs textDidChange, which fills the list, works out its size and scroll bars, then
 * places and shows the window. Return acts at once through nonStandardHandleEvent, while a click
 * comes back from the list and acts after a delay; both end in doAction. Arrow moves come back
 * through the same list callback as clicks, and displayingSelectionChange_ tells the two apart.
 */
#include "utility/search/WZTSearchFieldWithSheet.h"

#include <algorithm>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

WZTSearchFieldWithSheet::WZTSearchFieldWithSheet(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    // textEdited is emitted for the user's edits and not for setText, so the setText calls below
    // start no search.
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) { textDidChange(); });
}

// The list window is a child of the field's window, not of the field, so it has to be deleted
// here. The delegate is cleared first so that nothing during the teardown calls it.
WZTSearchFieldWithSheet::~WZTSearchFieldWithSheet() {
    delegate_ = nullptr;
    if (clickTimer_) clickTimer_->invalidate();
    dropListWindow();
}

void WZTSearchFieldWithSheet::makeListWindow() {
    // A field that is itself a window has no toolbar window to attach to, so it gets no list.
    if (listWindow_ || !window() || window() == this) return;
    // A window of the field's window that never takes the keyboard or activation.
    auto* listWindow = new QWidget(window(), Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    listWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    listWindow->setFocusPolicy(Qt::NoFocus);
    listWindow->setWindowOpacity(kListOpacity);
    auto* layout = new QVBoxLayout(listWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(listWindow);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setBackgroundRole(QPalette::Base);
    auto* shadow = new QGraphicsDropShadowEffect(scroll_);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    scroll_->setGraphicsEffect(shadow);
    list_ = new WZTListView;
    list_->resize(size());
    list_->setListViewDelegate(this);
    // The scroll area takes ownership of the list, which is why it was made without a parent.
    scroll_->setWidget(list_);
    layout->addWidget(scroll_);
    listWindow->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
    listWindow->hide();
    listWindow_ = listWindow;
    watchedWindow_ = window();
    // The window's activation events reach eventFilter through this.
    watchedWindow_->installEventFilter(this);
}

// list_ and scroll_ are plain pointers into the list window, so they are cleared before it is
// deleted.
void WZTSearchFieldWithSheet::dropListWindow() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = nullptr;
    if (list_) list_->setListViewDelegate(nullptr);
    list_ = nullptr;
    scroll_ = nullptr;
    if (listWindow_) {
        listWindow_->hide();
        delete listWindow_.data();
    }
}

void WZTSearchFieldWithSheet::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // After a move to another window the old list still belongs to the former one, so it is
    // replaced.
    if (listWindow_ && watchedWindow_ != window()) dropListWindow();
    makeListWindow();
}

void WZTSearchFieldWithSheet::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // nonStandardHandleEvent takes keys just while this is set.
    focused_ = true;
}

void WZTSearchFieldWithSheet::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    QLineEdit::focusOutEvent(event);
}

// QLineEdit::clear is not virtual: a call through a QLineEdit pointer reaches Qt's version, which
// leaves the list showing.
void WZTSearchFieldWithSheet::clear() {
    setText(QString());
    if (listWindow_) listWindow_->hide();
}

void WZTSearchFieldWithSheet::doAction() {
    setText(QString());
    if (listWindow_) listWindow_->hide();
    if (delegate_) delegate_->goToHighlightedSelection();
}

// Needs a list window. The window keeps its current width, so textDidChange resizes it before
// calling this.
void WZTSearchFieldWithSheet::placeListWindow(int height) {
    const QPoint below = mapToGlobal(QPoint(0, this->height() + 1));
    listWindow_->setGeometry(QRect(below, QSize(listWindow_->width(), height)));
}

void WZTSearchFieldWithSheet::textDidChange() {
    makeListWindow();
    const std::string s = text().toStdString();
    const std::vector<std::string> answer = delegate_ ? delegate_->searchStringsForKey(s) : std::vector<std::string>{};
    if (!listWindow_) return;
    if (answer.empty()) {
        listWindow_->hide();
        return;
    }
    list_->setStrings(answer, s);
    const QSize natural = list_->intrinsicContentSize();
    const int w = std::max(width(), natural.width());
    list_->setGeometry(0, 0, w, natural.height());
    // Room below the field down to its window's bottom edge.
    const int room = std::max(0, window()->height() - (mapTo(window(), QPoint(0, 0)).y() + height()));
    const int listWidth = std::min(w, kMaximumListWidth);
    // At least one row is shown even when the window has no room below the field.
    int listHeight = std::min(natural.height(), std::max(room, WZTListView::kRowHeight));
    // setStrings kept the old index; without this, Down would start from it and a click on that
    // same row would be ignored.
    list_->unselect();
    listWindow_->resize(listWidth, listHeight);
    const bool vertical = natural.height() > listHeight;
    // A vertical bar takes width from the rows: with a bar 15 wide, a 390-point list keeps 375 and
    // so gets a horizontal bar too.
    const int contentWidth = listWidth - (vertical ? scroll_->verticalScrollBar()->sizeHint().width() : 0);
    const bool horizontal = w > contentWidth;
    scroll_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (!vertical && horizontal) {
        // The horizontal scroller takes rows' room: grow by its height when there is room.
        const int d = scroll_->horizontalScrollBar()->sizeHint().height();
        // Three rows take 60 points. With a bar 15 high, room for 75 gives a height of 75; with
        // room for 70 the height stays 60 and the vertical bar lets the user reach the covered
        // part.
        if (room >= listHeight + d)
            listHeight += d;
        else
            scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    placeListWindow(listHeight);
    if (vertical || horizontal) {
        // The scroll area is reused between searches and would otherwise open at the previous
        // position.
        scroll_->verticalScrollBar()->setValue(0);
        scroll_->horizontalScrollBar()->setValue(0);
    }
    listWindow_->show();
    listWindow_->raise();
}

bool WZTSearchFieldWithSheet::nonStandardHandleEvent(QEvent* event) {
    // The type check is what makes the cast to QKeyEvent valid. Other keys return false and go on
    // to the field as typing.
    if (!event || event->type() != QEvent::KeyPress || !focused_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        doAction();
        return true;
    case Qt::Key_Down:
        if (list_) {
            // The list calls listViewDidSelectString before the move returns, so the flag has to
            // surround the call.
            displayingSelectionChange_ = true;
            list_->moveSelectionDown();
            displayingSelectionChange_ = false;
        }
        return true;
    case Qt::Key_Up:
        if (list_) {
            displayingSelectionChange_ = true;
            list_->moveSelectionUp();
            displayingSelectionChange_ = false;
        }
        return true;
    default:
        return false;
    }
}

void WZTSearchFieldWithSheet::listViewDidSelectString(const std::string& string) {
    if (delegate_) delegate_->highlightSelectedString(string);
    // An arrow move stops here: the task is highlighted, but the typed text stays and nothing is
    // opened.
    if (displayingSelectionChange_) return;
    setText(QString::fromStdString(string));
    // A second click on another row within the delay replaces the first, so doAction runs once.
    if (clickTimer_) clickTimer_->invalidate();
    // The timer's block may outlive the field, so it holds a pointer that goes null with it.
    QPointer<WZTSearchFieldWithSheet> self(this);
    clickTimer_ = platform::Timer::createWithDelay(
        platform::TestClock::scaled(platform::secondsToDuration(kClickDelaySeconds)), false, [self](platform::Timer&) {
            if (self) self->doAction();
        });
    platform::RunLoop::main()->addTimer(clickTimer_, platform::kDefaultRunLoopMode);
}

// The list hides while the window is inactive. It is placed again on activation because the window
// may have moved, and the event itself is passed on to the base class.
bool WZTSearchFieldWithSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && listWindow_) {
        if (event->type() == QEvent::WindowActivate && !text().isEmpty() && list_ && !list_->strings().empty()) {
            placeListWindow(listWindow_->height());
            listWindow_->show();
            listWindow_->raise();
        } else if (event->type() == QEvent::WindowDeactivate && !text().isEmpty()) {
            listWindow_->hide();
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

// Unlike the base class, this enables the view and not the action; without a view or a target the
// state stays as it was.
void WZTSearchToolbarItem::validate() {
    QWidget* view = defaultWidget();
    if (view && target()) view->setEnabled(target()->validateToolbarItem(*this));
}
