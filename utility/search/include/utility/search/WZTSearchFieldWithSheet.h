// WZTSearchFieldWithSheet: the toolbar's task search field with its drop-down suggestions.
#pragma once

#include <memory>
#include <string>

#include <QLineEdit>
#include <QPointer>

#include "platform/foundation/Timer.h"
#include "utility/search/WZTListView.h"
#include "utility/search/WZTSearchProtocols.h"

class QScrollArea;

// Contract:
// - Main thread only. The search delegate is not owned; its owner clears it.
// - The suggestion list is a frameless window of tooltip type, a child of the field's window,
//   shown without activation: the field keeps the keyboard and the window stays the active
//   one (a tool window is activated when shown by some platforms, the offscreen one among them).
//   It is made when the field first shows in a window and goes with the field.
// - As the window's event hook the field takes Return and the up and down arrows while it is
//   being edited. A click on a suggestion opens it 0.2 s later, from a default-mode timer of
//   the main run loop (through platform::TestClock).
class WZTSearchFieldWithSheet : public QLineEdit, public WZTListViewDelegate, public WZTNonStandardEventHandlerProtocol {
public:
    static constexpr int kMaximumListWidth = 400;
    static constexpr double kListOpacity = 0.85;
    static constexpr double kClickDelaySeconds = 0.2;

    explicit WZTSearchFieldWithSheet(QWidget* parent = nullptr);
    ~WZTSearchFieldWithSheet() override;

    WZTSearchDelegate* searchDelegate() const { return delegate_; }
    void setSearchDelegate(WZTSearchDelegate* delegate) { delegate_ = delegate; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Empties the text and hides the list (no search runs).
    void clear();
    // Empties the text, hides the list and opens the highlighted task (the delegate's
    // goToHighlightedSelection).
    void doAction();
    bool nonStandardHandleEvent(QEvent* event) override;
    void listViewDidSelectString(const std::string& string) override;
    // textDidChange: asks the delegate and shows the suggestions under the field.
    void textDidChange();

    QWidget* listWindow() const { return listWindow_; }
    WZTListView* listView() const { return list_; }
    QScrollArea* listScrollArea() const { return scroll_; }
    bool isAtKeyboardFocus() const { return focused_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeListWindow();
    void dropListWindow();
    void placeListWindow(int height);

    QPointer<QWidget> listWindow_;
    QScrollArea* scroll_ = nullptr;
    WZTListView* list_ = nullptr;
    bool focused_ = false;
    bool displayingSelectionChange_ = false;
    WZTSearchDelegate* delegate_ = nullptr;
    QPointer<QWidget> watchedWindow_;
    std::shared_ptr<platform::Timer> clickTimer_;
    int tag_ = 0;
};

// The "Search" toolbar item: its view is the field, 100 to 200 points wide.
class WZTSearchToolbarItem : public WZTToolbarItem {
public:
    WZTSearchToolbarItem(std::string identifier, int tag, QObject* parent = nullptr)
        : WZTToolbarItem(std::move(identifier), tag, parent) {}
    // The field, when set as the default widget.
    WZTSearchFieldWithSheet* searchField() const { return dynamic_cast<WZTSearchFieldWithSheet*>(defaultWidget()); }
    // validate: with a view and a target, the view is enabled exactly when the target answers YES.
    void validate() override;
};
