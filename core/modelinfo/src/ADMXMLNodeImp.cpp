// XML nodes: children, content, copies and text form.
#include "core/modelinfo/ADMXMLNodeImp.h"

#include <fmt/format.h>

// Base node of the XML tree: it owns its children through shared pointers and holds a name, a
// kind, optional content and a stored value. Copying and comparing walk the tree through virtual
// calls, so element children bring in their own rules at each level. Only the stored value is
// guarded by a mutex; changes to children or content need a tree no other thread is using.
std::shared_ptr<ADMXMLNodeImp> ADMXMLNodeImp::textNode(std::string content, std::int32_t kind) {
    auto node = std::make_shared<ADMXMLNodeImp>();
    node->setKind(kind);
    node->setContent(std::move(content));
    return node;
}

void ADMXMLNodeImp::addChild(std::shared_ptr<ADMXMLNodeImp> child) {
    if (child) children_.push_back(std::move(child));
}

void ADMXMLNodeImp::removeChildAtIndex(std::uint64_t index) {
    if (index < children_.size()) children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ADMXMLNodeImp::removeChildren() {
    children_.clear();
    // In an element, content_ mirrors a text child and goes with it; text and CDATA nodes hold
    // content of their own and keep it.
    if (kind_ == kDMXMLElementKind) content_.reset();
}

// Returns a copy made under the lock, so the caller's value is unaffected by a later setUserInfo.
std::optional<platform::Value> ADMXMLNodeImp::userInfo() const {
    std::lock_guard<std::mutex> guard(userInfoMutex_);
    return userInfo_;
}

void ADMXMLNodeImp::setUserInfo(std::optional<platform::Value> info) {
    std::lock_guard<std::mutex> guard(userInfoMutex_);
    userInfo_ = std::move(info);
}

bool ADMXMLNodeImp::isLeaf() const {
    // A lone CDATA child does not make a leaf; neither does text mixed with elements.
    return children_.empty() || (children_.size() == 1 && children_[0]->kind() == kDMXMLTextKind);
}

void ADMXMLNodeImp::copyNodeFieldsInto(ADMXMLNodeImp& target, bool keepUserInfo) const {
    target.name_ = name_;
    // The source is read under its lock, the target written without one, so the target must still
    // be private to the caller. Children are left to the caller.
    if (keepUserInfo) target.userInfo_ = userInfo();
    target.content_ = content_;
    target.kind_ = kind_;
}

std::shared_ptr<ADMXMLNodeImp> ADMXMLNodeImp::copy() const {
    auto node = std::make_shared<ADMXMLNodeImp>();
    copyNodeFieldsInto(*node, true);
    for (const auto& child : children_) node->addChild(child->copy());
    return node;
}

bool ADMXMLNodeImp::nodeIsACopyOf(const ADMXMLNodeImp& other) const {
    // A node is no copy of itself, so two trees that share a child object do not count as copies
    // either. Children are compared pairwise in order.
    if (&other == this) return false;
    if (name_ != other.name_ || kind_ != other.kind_ || content_ != other.content_) return false;
    if (children_.size() != other.children_.size()) return false;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (!children_[i]->isACopyOf(*other.children_[i])) return false;
    return true;
}

bool ADMXMLNodeImp::isACopyOf(const ADMXMLNodeImp& other) const { return nodeIsACopyOf(other); }

std::string ADMXMLNodeImp::description() const {
    if (kind_ == kDMXMLCDataKind)
        return fmt::format("ADMXMLNodeImp {} <![CDATA[{}]]>\n", static_cast<const void*>(this), content_.value_or(""));
    std::string out = fmt::format("ADMXMLNodeImp {} <{}>", static_cast<const void*>(this), name_.value_or("(null)"));
    if (kind_ == kDMXMLTextKind && content_) out += *content_;
    if (!children_.empty()) {
        out += "\n";
        for (const auto& child : children_) out += child->description();
    }
    out += fmt::format("</{}>\n", name_.value_or("(null)"));
    return out;
}
