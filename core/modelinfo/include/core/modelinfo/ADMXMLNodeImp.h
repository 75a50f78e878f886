// ADMXMLNodeImp: a node of a parsed XML document (element, text or CDATA).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Node kinds.
enum : std::int32_t {
    kDMXMLElementKind = 0,  // an element
    kDMXMLTextKind = 1,     // character data
    kDMXMLCDataKind = 4,    // a CDATA section
};

class ADMXMLNodeImp;
using ADMXMLNodeList = std::vector<std::shared_ptr<ADMXMLNodeImp>>;

// Nodes are built by a parser and merged by a document handler on one thread,
// then only read. userInfo holds an element's computed value; it is guarded
// by the node's lock so concurrent readers may fill it.
class ADMXMLNodeImp {
public:
    ADMXMLNodeImp() = default;
    explicit ADMXMLNodeImp(std::optional<std::string> name) : name_(std::move(name)) {}
    virtual ~ADMXMLNodeImp() = default;
    ADMXMLNodeImp(const ADMXMLNodeImp&) = delete;
    ADMXMLNodeImp& operator=(const ADMXMLNodeImp&) = delete;

    [[nodiscard]] static std::shared_ptr<ADMXMLNodeImp> textNode(std::string content,
                                                                std::int32_t kind = kDMXMLTextKind);

    // Appends a node; nothing for none.
    virtual void addChild(std::shared_ptr<ADMXMLNodeImp> child);
    // Removes one child; an index beyond the end is ignored.
    void removeChildAtIndex(std::uint64_t index);
    // Drops every child; an element also drops its content.
    virtual void removeChildren();
    // The children, empty for none.
    const ADMXMLNodeList& children() const { return children_; }

    const std::optional<std::string>& name() const { return name_; }
    std::int32_t kind() const { return kind_; }
    void setKind(std::int32_t kind) { kind_ = kind; }
    const std::optional<std::string>& content() const { return content_; }
    void setContent(std::optional<std::string> content) { content_ = std::move(content); }
    std::optional<platform::Value> userInfo() const;
    void setUserInfo(std::optional<platform::Value> info);

    // No children, or exactly one text child.
    bool isLeaf() const;
    // A deep copy: same class, name, kind, content and userInfo (shared), copied children.
    virtual std::shared_ptr<ADMXMLNodeImp> copy() const;
    // True for an equal tree that is not this very object.
    virtual bool isACopyOf(const ADMXMLNodeImp& other) const;
    virtual std::string description() const;

protected:
    void copyNodeFieldsInto(ADMXMLNodeImp& target, bool keepUserInfo) const;
    bool nodeIsACopyOf(const ADMXMLNodeImp& other) const;

    std::optional<std::string> name_;
    ADMXMLNodeList children_;
    std::optional<std::string> content_;
    std::int32_t kind_ = kDMXMLElementKind;
    mutable std::mutex userInfoMutex_;         // guards userInfo_
    mutable std::optional<platform::Value> userInfo_;  // an element's cached value
};

using ADMXMLNode = ADMXMLNodeImp;

DM_EXPORT_END
