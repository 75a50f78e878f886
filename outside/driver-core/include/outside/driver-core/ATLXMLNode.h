// ATLXMLNode, ATLXMLElement: read-only nodes of a printer-information repository.
//
// Contract:
// - Nodes are made only by ATLXMLManager and its queries. Asking for the same
//   document node twice, while someone still holds it, gives the same object, so a
//   node's query cache and associated objects are shared by every holder.
// - A node keeps its document alive; the document never changes after loading.
// - XPath expressions are XPath 1.0 evaluated with the node as context node. The
//   function qz-matches(string, pattern) is available everywhere: true when the
//   string contains a match of the POSIX extended regular expression pattern
//   (an invalid pattern matches nothing). Compiled patterns are cached process-wide.
// - Outside values belong in an expression only through outside::xpathLiteral (see
//   XPathQuoting.h) or as bound variables ($name); never pasted in raw.
// - All methods may be called from any thread; the query cache and the associated
//   objects are guarded by a per-node lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct _xmlNode;

namespace outside {
class XMLDocument;  // private: the parsed document and its node table
}

class ATLXMLNode;
class ATLXMLElement;

using ATLXMLNodeList = std::vector<std::shared_ptr<ATLXMLNode>>;

// Error domain of failed XPath evaluations (code 1 invalid expression, 2 bad variable).
inline constexpr std::string_view kATLXMLErrorDomain = "com.orvane.tl.xml.error";

// Values bound to $name variables of an expression; each is an XPath string.
using ATLXPathVariables = std::map<std::string, std::string, std::less<>>;

class ATLXMLNode : public std::enable_shared_from_this<ATLXMLNode> {
public:
    enum class Kind { Element, Attribute, Text, Other };

    ATLXMLNode(const ATLXMLNode&) = delete;
    ATLXMLNode& operator=(const ATLXMLNode&) = delete;
    virtual ~ATLXMLNode();

    Kind kind() const { return kind_; }
    // Local name (element or attribute name without prefix); empty for text.
    std::string name() const;

    // --- Queries ---

    // All nodes the expression selects from this node, in document order; a
    // non-node-set result gives an empty list. nullopt (and *error) when the
    // expression is invalid or fails. Every call evaluates (no cache).
    std::optional<ATLXMLNodeList> nodesForXPath(std::string_view xpath, platform::Error* error = nullptr);
    // The same with $variables bound to the given strings.
    std::optional<ATLXMLNodeList> nodesForXPath(std::string_view xpath, const ATLXPathVariables& variables,
                                                platform::Error* error = nullptr);

    // The result of nodesForXPath, evaluated at most once per expression on this
    // node and kept for the node's lifetime. Null when the query found nothing or
    // failed (that answer is cached too). The cache holds its result nodes: a cached
    // query that selects this node itself or one of its ancestors keeps them alive
    // until the process ends, so use nodesForXPath for those.
    std::shared_ptr<const ATLXMLNodeList> cachedNodesForXPath(std::string_view xpath);
    // The last node (in document order) of cachedNodesForXPath, or null.
    std::shared_ptr<ATLXMLNode> cachedNodeForXPath(std::string_view xpath);

    // How many XPath evaluations ran on this node (nodesForXPath calls and cache
    // misses of cachedNodesForXPath). Lets tests see that the cache works.
    std::uint64_t xpathEvaluationCount() const { return evaluations_.load(); }

    // nodesForXPath sorted ascending by the numeric value of the attribute
    // (missing counts 0); equal keys keep document order. Empty on failure.
    ATLXMLNodeList sortedNodesForXPath(std::string_view xpath, std::string_view attributeName,
                                       platform::Error* error = nullptr);

    // Child elements, optionally only those with the given local name.
    ATLXMLNodeList childElements(std::string_view localName = {});
    std::shared_ptr<ATLXMLNode> parent();

    // --- Values ---

    // Text content (an attribute's value, an element's concatenated text).
    std::string stringValue() const;
    // stringValue trimmed: "true", "yes", "on" (any case) or a non-zero number are true.
    bool booleanValue() const;
    // strtoll / strtod of the trimmed text in the C locale; 0 when not a number.
    std::int64_t integerValue() const;
    double doubleValue() const;
    // The bytes of a command template. Text is taken as UTF-8 bytes, unless the
    // element has encoding="hex": then the text is pairs of hex digits (blanks
    // ignored) and every "$%...%$" marker in it is copied through literally.
    // Empty when the hex text is malformed.
    platform::Data dataValue() const;
    // Attributes as strings, then every child element under its local name as its
    // own dictionaryRepresentation (the last one wins); an element with only text
    // gives {"value": text}. Empty for non-elements.
    platform::Dictionary dictionaryRepresentation() const;
    // The attribute "alternative-name" when present, else "name", else stringValue
    // for attributes and text, else the local name.
    std::string alternativeName() const;

    // Typed element or null.
    std::shared_ptr<ATLXMLElement> asElement();

    // --- Associated objects (for callers that keep data per node) ---
    std::shared_ptr<void> associatedObject(std::string_view key) const;
    void setAssociatedObject(std::string key, std::shared_ptr<void> object);

    // The underlying libxml2 node; valid while this object lives.
    _xmlNode* xmlNode() const { return node_; }

protected:
    ATLXMLNode(std::shared_ptr<outside::XMLDocument> document, _xmlNode* node, Kind kind);

private:
    friend class outside::XMLDocument;

    std::shared_ptr<outside::XMLDocument> document_;
    _xmlNode* node_;
    Kind kind_;
    std::atomic<std::uint64_t> evaluations_{0};

    mutable std::mutex mutex_;  // guards cache_ and associated_
    std::map<std::string, std::shared_ptr<const ATLXMLNodeList>, std::less<>> cache_;
    std::map<std::string, std::shared_ptr<void>, std::less<>> associated_;
};

class ATLXMLElement : public ATLXMLNode {
public:
    // The attribute's value; nullopt when the element has no such attribute.
    // namespaceURI empty means "no namespace".
    std::optional<std::string> valueOfAttributeForLocalName(std::string_view localName,
                                                            std::string_view namespaceURI = {}) const;
    bool hasAttribute(std::string_view localName) const;
    // Names and values of all attributes, in document order.
    std::vector<std::pair<std::string, std::string>> attributes() const;

private:
    friend class outside::XMLDocument;
    using ATLXMLNode::ATLXMLNode;
};
