// WZTIconGroupsViewItem: what a caller of the icon grid hands in for one icon.
#pragma once

#include <string>
#include <vector>

#include <QIcon>

#include "platform/foundation/Value.h"

// A plain value holder; the grid keeps the items it is given (shared) and hands each
// back, unchanged, when its icon is activated. Main thread (it holds a QIcon).
class WZTIconGroupsViewItem {
public:
    const std::string& name() const { return name_; }  // drawn under the icon, accessibility title
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& group() const { return group_; }  // title of the band; equal strings share one
    void setGroup(std::string group) { group_ = std::move(group); }
    const QIcon& icon() const { return icon_; }
    void setIcon(QIcon icon) { icon_ = std::move(icon); }
    const std::string& tooltip() const { return tooltip_; }
    void setTooltip(std::string tooltip) { tooltip_ = std::move(tooltip); }
    const std::vector<std::string>& keywords() const { return keywords_; }  // what the search matches
    void setKeywords(std::vector<std::string> keywords) { keywords_ = std::move(keywords); }
    const platform::Value& representedObject() const { return representedObject_; }  // the caller's
    void setRepresentedObject(platform::Value object) { representedObject_ = std::move(object); }

    // "Item 0x… : name='…' representedObject='…'".
    std::string description() const;

private:
    std::string name_;
    std::string group_;
    QIcon icon_;
    std::string tooltip_;
    std::vector<std::string> keywords_;
    platform::Value representedObject_;
};
