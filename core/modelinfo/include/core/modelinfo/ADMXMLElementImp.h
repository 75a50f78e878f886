// ADMXMLElementImp: an XML element with its identifier index, array and matrix
// shapes and plain value; an ADMInfo (the ADMXMLElementInfoExtension category).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <unordered_map>

#include "core/modelinfo/ADMInfo.h"
#include "core/modelinfo/ADMXMLNodeImp.h"

// Contract:
// - Children added with addElement() are indexed by identifier (name plus
//   each attribute name and value, attribute names sorted case-insensitively);
//   of several children with one identifier the index keeps the last.
// - Shapes: leaf (no children, or one text child); array (one identifier, two
//   or more element children); matrix (not a leaf, one identifier per child).
// - value() is a string (leaf), a list (array) or a map by identifier
//   (matrix), computed once and kept in userInfo.
// - Read-only after building; see ADMInfo for threads.
class ADMXMLElementImp final : public ADMXMLNodeImp,
                               public ADMInfo,
                               public std::enable_shared_from_this<ADMXMLElementImp> {
public:
    [[nodiscard]] static std::shared_ptr<ADMXMLElementImp> create(std::optional<std::string> name = std::nullopt,
                                                                 ADMAttributes attributes = {});

    // Appends a node; an element is counted and indexed, a text node sets the content.
    void addElement(std::shared_ptr<ADMXMLNodeImp> node);
    void addChild(std::shared_ptr<ADMXMLNodeImp> child) override { addElement(std::move(child)); }
    void removeChildren() override;
    void removeAllElements();

    std::vector<std::shared_ptr<ADMXMLElementImp>> elementsNamed(const std::string& name) const;
    std::shared_ptr<ADMXMLElementImp> elementNamed(const std::string& name) const;
    std::shared_ptr<ADMXMLElementImp> elementNamedWithAttributes(const std::string& name,
                                                                 const ADMAttributes& attributes) const;
    std::shared_ptr<ADMXMLElementImp> elementNamedWithAttributeValue(const std::string& name,
                                                                     const std::string& value,
                                                                     const std::string& attribute) const;
    // Element children (kind 0) in document order.
    std::vector<std::shared_ptr<ADMXMLElementImp>> elements() const;

    const ADMAttributes& attributes() const { return attributes_; }
    void setAttributes(ADMAttributes attributes) { attributes_ = std::move(attributes); }
    std::optional<std::string> attribute(const std::string& key) const;
    std::uint64_t elementsCount() const { return elementsCount_; }

    bool isArray() const;
    bool isMatrix() const;
    // The identifier of this element (sorted attribute names), computed once.
    std::string elementIdentifier() const;
    static std::string identifierNamed(const std::string& name, const ADMAttributes& attributes);
    static std::string identifierNamedWithAttributeValue(const std::string& name, const std::string& value,
                                                         const std::string& attribute);
    // Name and attributes in the map's own order (unsorted).
    std::string identifier() const;

    std::shared_ptr<ADMXMLNodeImp> copy() const override;
    // A deep copy without cached values, for merging into.
    std::shared_ptr<ADMXMLElementImp> copyForMerge() const;
    bool isACopyOf(const ADMXMLNodeImp& other) const override;
    std::string description() const override;

    // ADMInfo
    platform::Value stringValue() const override;
    platform::Value numberValue() const override;
    platform::Value dataValue() const override;
    platform::Value dateValue() const override;
    platform::Value value() const override;
    std::uint64_t count() const override { return elementsCount_; }
    ADMInfoList allInfos() const override;
    ADMInfoList infoForPath(const std::string&) const override { return {}; }
    std::shared_ptr<ADMInfo> infoNamed(const std::string& name) const override { return elementNamed(name); }
    std::shared_ptr<ADMInfo> infoNamedAtIndex(const std::string& name, std::uint64_t index) const override;
    std::shared_ptr<ADMInfo> infoNamedWithProperties(const std::string& name,
                                                    const ADMAttributes& properties) const override {
        return elementNamedWithAttributes(name, properties);
    }
    std::shared_ptr<ADMInfo> infoNamedWithPropertyValue(const std::string& name, const std::string& value,
                                                       const std::string& property) const override {
        return elementNamedWithAttributeValue(name, value, property);
    }
    std::optional<std::string> name() const override { return ADMXMLNodeImp::name(); }
    std::optional<ADMAttributes> properties() const override { return attributes_; }

private:
    ADMXMLElementImp(std::optional<std::string> name, ADMAttributes attributes);
    std::shared_ptr<ADMXMLElementImp> copyImpl(bool keepUserInfo) const;

    ADMAttributes attributes_;
    mutable std::mutex identifierMutex_;                  // guards identifier_
    mutable std::optional<std::string> identifier_;
    std::unordered_map<std::string, std::shared_ptr<ADMXMLElementImp>> elementCache_;
    std::uint64_t elementsCount_ = 0;
};

using ADMXMLElement = ADMXMLElementImp;

DM_EXPORT_END
