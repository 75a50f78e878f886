// The task search's protocols: its delegate, the suggestion list's delegate, the window's
// event hook, and toolbar items with a target that validates them.
#pragma once

#include <string>
#include <vector>

#include <QWidgetAction>

class QEvent;
class QObject;

// The tasks host: runs the search and answers the matching keywords. Main thread.
class WZTSearchDelegate {
public:
    virtual ~WZTSearchDelegate() = default;
    // searchStringsForKey: the keywords that contain key (ignoring case), each once.
    virtual std::vector<std::string> searchStringsForKey(const std::string& key) = 0;
    // highlightSelectedString:
    virtual void highlightSelectedString(const std::string& string) = 0;
    virtual void goToHighlightedSelection() = 0;
};

class WZTListViewDelegate {
public:
    virtual ~WZTListViewDelegate() = default;
    virtual void listViewDidSelectString(const std::string& string) = 0;
};

// The utility window offers every event to its handler first (nonStandardHandleEvent:).
class WZTNonStandardEventHandlerProtocol {
public:
    virtual ~WZTNonStandardEventHandlerProtocol() = default;
    // True when the event is consumed.
    virtual bool nonStandardHandleEvent(QEvent* event) = 0;
};

class WZTToolbarItem;

// What a toolbar item's target answers when the item is validated.
class WZTToolbarItemTarget {
public:
    virtual ~WZTToolbarItemTarget() = default;
    virtual bool validateToolbarItem(const WZTToolbarItem& item) = 0;
};

// A toolbar item: an identifier, a tag, a target (not owned; cleared by its owner) and, for
// items with a view, the view. Main thread.
class WZTToolbarItem : public QWidgetAction {
public:
    WZTToolbarItem(std::string identifier, int tag, QObject* parent = nullptr)
        : QWidgetAction(parent), identifier_(std::move(identifier)), tag_(tag) {}
    const std::string& identifier() const { return identifier_; }
    int tag() const { return tag_; }
    WZTToolbarItemTarget* target() const { return target_; }
    void setTarget(WZTToolbarItemTarget* target) { target_ = target; }
    // validate: with a target, enabled exactly when it answers YES.
    virtual void validate() {
        if (target_) setEnabled(target_->validateToolbarItem(*this));
    }

private:
    std::string identifier_;
    int tag_;
    WZTToolbarItemTarget* target_ = nullptr;
};
