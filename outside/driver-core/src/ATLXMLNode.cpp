/*
 * Wraps libxml2 nodes as shared objects that answer XPath queries and turn node text into strings,
 * numbers, booleans, bytes or dictionaries. Wrappers for child and parent nodes come from the
 * owning document, which each wrapper keeps alive through a shared pointer and notifies on
 * destruction. The typed getters start from stringValue and parse its text, with fractions read in
 * the C locale. Cached query results and associated objects share one mutex per node, which is
 * held for the map access but not while a query runs.
 */
#include "outside/driver-core/ATLXMLNode.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "XMLDocument.h"

namespace {

// Takes ownership of a string allocated by libxml2 and frees it once copied. Null becomes an empty
// string.
std::string toString(xmlChar* s) {
    if (!s) return {};
    std::string out(reinterpret_cast<const char*>(s));
    xmlFree(s);
    return out;
}

// The result is a view into the caller's buffer, so the string passed in must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// strtod in the C locale whatever the process locale is.
double parseDouble(const std::string& s, bool* ok) {
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    double v = strtod_l(s.c_str(), &end, c);
    // Both tests are needed: an empty string also ends at the terminator but consumes nothing, and
    // "12pt" yields 12 with text left over. The value is returned either way, so callers that want
    // whole numbers must check ok.
    if (ok) *ok = end != s.c_str() && *end == '\0';
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> attributeOf(xmlNodePtr node, std::string_view name, std::string_view nsURI) {
    if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
    const std::string n(name);
    // Without a namespace, the lookup matches an attribute that has none itself; a namespaced one
    // with the same local name is not found.
    xmlAttrPtr attr = nsURI.empty() ? xmlHasNsProp(node, BAD_CAST n.c_str(), nullptr)
                                    : xmlHasNsProp(node, BAD_CAST n.c_str(), BAD_CAST std::string(nsURI).c_str());
    if (!attr) return std::nullopt;
    return toString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

}  // namespace

ATLXMLNode::ATLXMLNode(std::shared_ptr<outside::XMLDocument> document, _xmlNode* node, Kind kind)
    : document_(std::move(document)), node_(node), kind_(kind) {}

// Members are destroyed after this body runs, so document_ still keeps the document alive during
// the call.
ATLXMLNode::~ATLXMLNode() { document_->forget(node_); }

std::string ATLXMLNode::name() const {
    if (kind_ == Kind::Text || !node_->name) return {};
    return reinterpret_cast<const char*>(node_->name);
}

std::optional<ATLXMLNodeList> ATLXMLNode::nodesForXPath(std::string_view xpath, platform::Error* error) {
    ++evaluations_;
    return outside::evaluateXPath(*document_, node_, xpath, nullptr, error);
}

std::optional<ATLXMLNodeList> ATLXMLNode::nodesForXPath(std::string_view xpath, const ATLXPathVariables& variables,
                                                        platform::Error* error) {
    ++evaluations_;
    return outside::evaluateXPath(*document_, node_, xpath, &variables, error);
}

std::shared_ptr<const ATLXMLNodeList> ATLXMLNode::cachedNodesForXPath(std::string_view xpath) {
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(xpath);
        if (it != cache_.end()) return it->second;
    }
    // Evaluated outside the lock: result nodes are interned through the document,
    // and a concurrent duplicate evaluation gives the same answer.
    auto found = nodesForXPath(xpath);
    std::shared_ptr<const ATLXMLNodeList> result;
    // Null stands for a failed query as well as an empty one. It is cached too, so such a path is
    // not evaluated again.
    if (found && !found->empty()) result = std::make_shared<const ATLXMLNodeList>(std::move(*found));
    std::lock_guard lock(mutex_);
    // emplace keeps an entry that another thread stored in the meantime, so both callers end up
    // sharing one list.
    auto [it, inserted] = cache_.emplace(std::string(xpath), result);
    return it->second;
}

std::shared_ptr<ATLXMLNode> ATLXMLNode::cachedNodeForXPath(std::string_view xpath) {
    auto nodes = cachedNodesForXPath(xpath);
    if (!nodes || nodes->empty()) return nullptr;
    return nodes->back();
}

ATLXMLNodeList ATLXMLNode::sortedNodesForXPath(std::string_view xpath, std::string_view attributeName,
                                               platform::Error* error) {
    auto found = nodesForXPath(xpath, error);
    if (!found) return {};
    std::vector<std::pair<double, std::shared_ptr<ATLXMLNode>>> keyed;
    keyed.reserve(found->size());
    for (auto& n : *found) {
        double key = 0;
        // The parse is lenient because no ok flag is passed: "10pt" sorts as 10, and a missing or
        // non-numeric attribute sorts as 0.
        if (auto v = attributeOf(n->node_, attributeName, {})) key = parseDouble(std::string(trimmed(*v)), nullptr);
        keyed.emplace_back(key, std::move(n));
    }
    // A stable sort keeps nodes with equal keys in the order the query returned them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ATLXMLNodeList out;
    out.reserve(keyed.size());
    for (auto& [key, n] : keyed) out.push_back(std::move(n));
    return out;
}

ATLXMLNodeList ATLXMLNode::childElements(std::string_view localName) {
    ATLXMLNodeList out;
    if (kind_ != Kind::Element) return out;
    for (xmlNodePtr c = node_->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // libxml2 stores the prefix apart from the name, so this comparison ignores namespaces. An
        // empty localName accepts all child elements.
        if (!localName.empty() && localName != reinterpret_cast<const char*>(c->name)) continue;
        if (auto n = document_->nodeFor(c)) out.push_back(std::move(n));
    }
    return out;
}

std::shared_ptr<ATLXMLNode> ATLXMLNode::parent() { return document_->nodeFor(node_->parent); }

std::string ATLXMLNode::stringValue() const { return toString(xmlNodeGetContent(node_)); }

// True for the three words in any case and for a complete non-zero number: " 2 " is true, while
// "0", "1x" and empty text are false.
bool ATLXMLNode::booleanValue() const {
    const std::string text = stringValue();
    std::string_view t = trimmed(text);
    if (equalsIgnoringCase(t, "true") || equalsIgnoringCase(t, "yes") || equalsIgnoringCase(t, "on")) return true;
    bool ok = false;
    double v = parseDouble(std::string(t), &ok);
    return ok && v != 0;
}

// Reads the leading digits and ignores the rest, so "12.7" gives 12 and text without a number
// gives 0. Values out of range are clamped to the 64-bit limits by strtoll.
std::int64_t ATLXMLNode::integerValue() const {
    const std::string t(trimmed(stringValue()));
    return std::strtoll(t.c_str(), nullptr, 10);
}

// Stricter than integerValue: trailing text makes the result 0, so "12pt" gives 0 and not 12.
double ATLXMLNode::doubleValue() const {
    bool ok = false;
    double v = parseDouble(std::string(trimmed(stringValue())), &ok);
    return ok ? v : 0;
}

// Without encoding="hex" the text is returned byte for byte, untrimmed. In hex mode "41 $%x%$ 0A"
// becomes the byte 0x41, the five characters $%x%$ and the byte 0x0A. Malformed hex discards
// everything decoded so far and returns empty data.
platform::Data ATLXMLNode::dataValue() const {
    const std::string text = stringValue();
    auto encoding = attributeOf(node_, "encoding", {});
    if (!encoding || *encoding != "hex") return platform::Data(text.begin(), text.end());
    platform::Data out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '%') {
            std::size_t close = text.find("%$", i + 2);
            if (close == std::string::npos) return {};
            // The passage is copied with its markers, and white space inside it survives.
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       text.begin() + static_cast<std::ptrdiff_t>(close + 2));
            i = close + 2;
            continue;
        }
        // A pair needs two adjacent digits. An odd digit at the end fails here, and "4 1" fails
        // below because the space is no hex digit.
        if (i + 1 >= text.size()) return {};
        int hi = hexDigit(c), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Recurses through child elements, with attributes and children sharing one key space. An element
// such as <a x="1"> 5 </a> gives x = "1" and value = "5".
platform::Dictionary ATLXMLNode::dictionaryRepresentation() const {
    platform::Dictionary d;
    if (kind_ != Kind::Element) return d;
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
        d.set(reinterpret_cast<const char*>(a->name), toString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a))));
    bool hasChildElements = false;
    for (xmlNodePtr c = node_->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        hasChildElements = true;
        auto child = document_->nodeFor(c);
        if (child) d.set(reinterpret_cast<const char*>(c->name), child->dictionaryRepresentation());
    }
    // Text is kept for leaf elements; text mixed in between child elements is dropped.
    if (!hasChildElements) {
        const std::string text = stringValue();
        std::string_view t = trimmed(text);
        if (!t.empty()) d.set("value", std::string(t));
    }
    return d;
}

// The first source that exists wins, even if it is empty: an empty alternative-name attribute
// still hides the name attribute.
std::string ATLXMLNode::alternativeName() const {
    if (auto v = attributeOf(node_, "alternative-name", {})) return *v;
    if (auto v = attributeOf(node_, "name", {})) return *v;
    if (kind_ == Kind::Attribute || kind_ == Kind::Text) return stringValue();
    return name();
}

std::shared_ptr<ATLXMLElement> ATLXMLNode::asElement() {
    if (kind_ != Kind::Element) return nullptr;
    // The static cast relies on nodes of kind Element having been created as ATLXMLElement.
    return std::static_pointer_cast<ATLXMLElement>(shared_from_this());
}

std::shared_ptr<void> ATLXMLNode::associatedObject(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : it->second;
}

// Passing a null object removes the entry for the key.
void ATLXMLNode::setAssociatedObject(std::string key, std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    if (object)
        associated_[std::move(key)] = std::move(object);
    else
        associated_.erase(key);
}

std::optional<std::string> ATLXMLElement::valueOfAttributeForLocalName(std::string_view localName,
                                                                       std::string_view namespaceURI) const {
    return attributeOf(xmlNode(), localName, namespaceURI);
}

bool ATLXMLElement::hasAttribute(std::string_view localName) const {
    return valueOfAttributeForLocalName(localName).has_value();
}

// Names come without their prefix, so two attributes from different namespaces can appear under
// the same name.
std::vector<std::pair<std::string, std::string>> ATLXMLElement::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttrPtr a = xmlNode()->properties; a; a = a->next)
        out.emplace_back(reinterpret_cast<const char*>(a->name),
                         toString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a))));
    return out;
}
