// WZTListView: the task search's suggestions, 20-point rows with the matched part underlined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "utility/search/WZTSearchProtocols.h"

class QScrollArea;

// Main thread. The delegate is not owned; its owner clears it.
class WZTListView : public QWidget {
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kTextInset = 6;

    // One suggestion as drawn: newlines as spaces, the first match underlined.
    struct DisplayString {
        QString text;
        int underlineStart = -1;  // -1: no match
        int underlineLength = 0;
    };

    explicit WZTListView(QWidget* parent = nullptr);

    // New suggestions (all containing substring, ignoring case), sorted: match at a word
    // start first, then by position, then ignoring case. The selection is kept as an index.
    void setStrings(const std::vector<std::string>& strings, const std::string& substring);
    const std::vector<std::string>& strings() const { return strings_; }
    const std::vector<DisplayString>& displayStrings() const { return display_; }
    const std::string& searchedSubstring() const { return substring_; }
    WZTListViewDelegate* listViewDelegate() const { return delegate_; }
    void setListViewDelegate(WZTListViewDelegate* delegate) { delegate_ = delegate; }

    std::int64_t selectedRow() const { return selected_; }
    // The selected row's string, or "" when none.
    std::string selectedString() const;
    bool setSelectionIndex(std::int64_t index);
    void unselect() { setSelectionIndex(-1); }
    void moveSelectionUp();
    void moveSelectionDown();

    // The widest display string + 12 (0 without strings) by 20 points a row.
    QSize intrinsicContentSize() const;
    QSize sizeHint() const override { return intrinsicContentSize(); }

    // The order of two suggestions for substring (true when a goes first).
    static bool comesBefore(const QString& a, const QString& b, const QString& substring);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QScrollArea* enclosingScrollArea() const;
    void scrollSelectionIntoView();

    std::int64_t selected_ = -1;
    std::vector<std::string> strings_;
    WZTListViewDelegate* delegate_ = nullptr;
    std::vector<DisplayString> display_;
    std::string substring_;
};
