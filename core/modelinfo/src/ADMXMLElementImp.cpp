// XML elements: identifier index, shapes, values and copies.
#include "core/modelinfo/ADMXMLElementImp.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "DMInfoValueParsing.h"
#include "core/foundation/DMStringExtension.h"

using platform::Value;

// Keeps an XML element's children in order and, beside them, a count and an index of the child
// elements by identifier, meaning the name followed by the sorted attributes. addElement fills all
// three; isArray and isMatrix compare the count with the index size, and value() uses the outcome
// to turn the subtree into a string, list or dictionary. That result is stored in the node, so the
// tree should be complete before values are read. Lookups by attribute try the index before
// scanning the children. Identifier and value are stored under mutexes, which lets several readers
// share a finished tree.
ADMXMLElementImp::ADMXMLElementImp(std::optional<std::string> name, ADMAttributes attributes)
    : ADMXMLNodeImp(std::move(name)), attributes_(std::move(attributes)) {}

// The name may be absent: it then counts as empty text in identifiers and prints as "(null)", but
// matches no lookup by name, not even one for "".
std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::create(std::optional<std::string> name, ADMAttributes attributes) {
    return std::shared_ptr<ADMXMLElementImp>(new ADMXMLElementImp(std::move(name), std::move(attributes)));
}

void ADMXMLElementImp::addElement(std::shared_ptr<ADMXMLNodeImp> node) {
    if (!node) return;
    if (node->kind() == kDMXMLElementKind) {
        if (auto element = std::dynamic_pointer_cast<ADMXMLElementImp>(node)) {
            ++elementsCount_;
            // A later child with the same identifier replaces the earlier one here, while both
            // stay in children_ and in the count. Two plain Alert children thus give a count of 2
            // and an index size of 1, which is how isArray recognises a list.
            elementCache_[element->elementIdentifier()] = element;
        }
    } else if (node->kind() == kDMXMLTextKind) {
        // The text is mirrored into content_, so with several text children the last one wins.
        // Children of other kinds leave content_ alone.
        content_ = node->content();
    }
    children_.push_back(std::move(node));
}

void ADMXMLElementImp::removeChildren() { ADMXMLNodeImp::removeChildren(); }

// Resets list, count and index together, because the shape tests compare the last two.
void ADMXMLElementImp::removeAllElements() {
    children_.clear();
    elementsCount_ = 0;
    elementCache_.clear();
}

std::vector<std::shared_ptr<ADMXMLElementImp>> ADMXMLElementImp::elements() const {
    std::vector<std::shared_ptr<ADMXMLElementImp>> out;
    for (const auto& child : children_)
        if (child->kind() == kDMXMLElementKind)
            if (auto element = std::dynamic_pointer_cast<ADMXMLElementImp>(child)) out.push_back(std::move(element));
    return out;
}

std::vector<std::shared_ptr<ADMXMLElementImp>> ADMXMLElementImp::elementsNamed(const std::string& name) const {
    std::vector<std::shared_ptr<ADMXMLElementImp>> out;
    // An absent name differs from any string, so unnamed text nodes drop out here before the cast.
    for (const auto& child : children_)
        if (child->ADMXMLNodeImp::name() == name)
            if (auto element = std::dynamic_pointer_cast<ADMXMLElementImp>(child)) out.push_back(std::move(element));
    return out;
}

std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::elementNamed(const std::string& name) const {
    for (const auto& child : children_)
        if (child->ADMXMLNodeImp::name() == name)
            if (auto element = std::dynamic_pointer_cast<ADMXMLElementImp>(child)) return element;
    return nullptr;
}

std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::elementNamedWithAttributes(const std::string& name,
                                                                               const ADMAttributes& attributes) const {
    // The index answers for elements carrying exactly these attributes and gives the last one
    // added; the scan below accepts extra attributes and gives the first. With two P elements of
    // name=a v=1, asking for both attributes finds the second, asking for name=a alone finds the
    // first.
    auto cached = elementCache_.find(identifierNamed(name, attributes));
    if (cached != elementCache_.end()) return cached->second;
    for (const auto& element : elementsNamed(name)) {
        const ADMAttributes& own = element->attributes();
        const bool containsAll = std::all_of(attributes.begin(), attributes.end(), [&](const auto& pair) {
            auto it = own.find(pair.first);
            return it != own.end() && it->second == pair.second;
        });
        if (containsAll) return element;
    }
    return nullptr;
}

std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::elementNamedWithAttributeValue(const std::string& name,
                                                                                   const std::string& value,
                                                                                   const std::string& attribute) const {
    // This key fits an element whose sole attribute is the given one. Elements with more
    // attributes are found by the scan, which compares the value case-sensitively.
    auto cached = elementCache_.find(identifierNamedWithAttributeValue(name, value, attribute));
    if (cached != elementCache_.end()) return cached->second;
    for (const auto& element : elementsNamed(name)) {
        auto it = element->attributes().find(attribute);
        if (it != element->attributes().end() && it->second == value) return element;
    }
    return nullptr;
}

std::optional<std::string> ADMXMLElementImp::attribute(const std::string& key) const {
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

// True when at least two child elements all share one identifier, so that the index has collapsed
// to a single entry.
bool ADMXMLElementImp::isArray() const { return elementCache_.size() == 1 && elementsCount_ >= 2; }

// True when no two child elements share an identifier; a single child element qualifies too.
// Children A, A, B give 2 entries for 3 elements, so they are neither array nor matrix and value()
// is null.
bool ADMXMLElementImp::isMatrix() const { return !isLeaf() && elementCache_.size() == elementsCount_; }

std::string ADMXMLElementImp::identifierNamed(const std::string& name, const ADMAttributes& attributes) {
    std::vector<const ADMAttributes::value_type*> sorted;
    for (const auto& pair : attributes) sorted.push_back(&pair);
    // Sorting without regard to case makes the identifier independent of the container's order:
    // Zed=1 and alpha=2 on E give "Ealpha2Zed1". Names equal but for case keep their container
    // order, since the sort is stable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return dminfo::compareCaseInsensitive(a->first, b->first) < 0;
    });
    std::string id = name;
    for (const auto* pair : sorted) id += pair->first + pair->second;
    return id;
}

std::string ADMXMLElementImp::identifierNamedWithAttributeValue(const std::string& name, const std::string& value,
                                                                const std::string& attribute) {
    // Must build the same text as identifierNamed does for one attribute, as both are keys into
    // the same index.
    return name + attribute + value;
}

std::string ADMXMLElementImp::elementIdentifier() const {
    std::lock_guard<std::mutex> guard(identifierMutex_);
    // Computed on the first call and kept; the lock covers the computing too, so concurrent
    // readers get one result.
    if (!identifier_) identifier_ = identifierNamed(ADMXMLNodeImp::name().value_or(""), attributes_);
    return *identifier_;
}

// Unlike elementIdentifier, takes the attributes in container order and stores nothing, so it is
// no key for the index.
std::string ADMXMLElementImp::identifier() const {
    std::string id = ADMXMLNodeImp::name().value_or("");
    for (const auto& pair : attributes_) id += pair.first + pair.second;
    return id;
}

// Deep copy that rebuilds the index from the copied children, so the copy's lookups never lead
// back into the original. Without keepUserInfo the copied elements start with no stored value and
// work it out afresh.
std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::copyImpl(bool keepUserInfo) const {
    auto element = create(ADMXMLNodeImp::name(), attributes_);
    copyNodeFieldsInto(*element, keepUserInfo);
    {
        // Another reader may be filling the source's identifier right now. The new element is not
        // shared yet, so its own mutex is not needed.
        std::lock_guard<std::mutex> guard(identifierMutex_);
        element->identifier_ = identifier_;
    }
    for (const auto& child : children_) {
        std::shared_ptr<ADMXMLNodeImp> copied;
        if (auto sub = std::dynamic_pointer_cast<ADMXMLElementImp>(child))
            copied = sub->copyImpl(keepUserInfo);
        else
            copied = child->copy();
        if (copied->kind() == kDMXMLElementKind) {
            if (auto sub = std::dynamic_pointer_cast<ADMXMLElementImp>(copied))
                element->elementCache_[sub->elementIdentifier()] = sub;
        } else if (copied->kind() == kDMXMLTextKind) {
            element->content_ = copied->content();
        }
        element->children_.push_back(std::move(copied));
    }
    element->elementsCount_ = elementsCount_;
    return element;
}

std::shared_ptr<ADMXMLNodeImp> ADMXMLElementImp::copy() const { return copyImpl(true); }

std::shared_ptr<ADMXMLElementImp> ADMXMLElementImp::copyForMerge() const { return copyImpl(false); }

bool ADMXMLElementImp::isACopyOf(const ADMXMLNodeImp& other) const {
    const auto* element = dynamic_cast<const ADMXMLElementImp*>(&other);
    if (!element || element == this) return false;
    // Reading the values also stores them in both trees. The structural comparison of names,
    // content and children follows in nodeIsACopyOf.
    if (!(value() == element->value())) return false;
    if (attributes_ != element->attributes_) return false;
    return nodeIsACopyOf(other);
}

std::string ADMXMLElementImp::description() const {
    if (kind_ == kDMXMLCDataKind)
        return fmt::format("ADMXMLElementImp {} <![CDATA[{}]]>\n", static_cast<const void*>(this), content_.value_or(""));
    const std::string nodeName = ADMXMLNodeImp::name().value_or("(null)");
    std::string out = fmt::format("ADMXMLElementImp {} <{}", static_cast<const void*>(this), nodeName);
    for (const auto& pair : attributes_) out += fmt::format(" {}={}", pair.first, pair.second);
    out += ">";
    if (!children_.empty()) {
        out += "\n";
        for (const auto& child : children_) out += child->description();
    }
    out += fmt::format("</{}>\n", nodeName);
    return out;
}

Value ADMXMLElementImp::value() const {
    // A value stored earlier, or set through setUserInfo, is returned without looking at the
    // children.
    if (auto cached = userInfo()) return *cached;
    Value result;
    if (isLeaf() && !children_.empty()) {
        const auto& child = children_[0];
        if (child->content()) result = Value(*child->content());
    } else if (isArray()) {
        platform::Array list;
        for (const auto& element : elements()) {
            Value v = element->value();
            // Lists drop empty items, so 1, empty, 3 becomes ["1","3"]; dictionaries below keep
            // the key with "" instead.
            if (!v.isNull()) list.push_back(std::move(v));
        }
        result = Value(std::move(list));
    } else if (isMatrix()) {
        platform::Dictionary map;
        for (const auto& element : elements()) {
            Value v = element->value();
            map.set(element->elementIdentifier(), v.isNull() ? Value("") : std::move(v));
        }
        result = Value(std::move(map));
    } else {
        return Value();
    }
    // The children were evaluated without holding this lock. If two threads got here with a
    // result, the first one stored is what both return.
    std::lock_guard<std::mutex> guard(userInfoMutex_);
    if (!userInfo_) userInfo_ = result;
    return *userInfo_;
}

Value ADMXMLElementImp::stringValue() const { return isLeaf() ? value() : Value(); }

Value ADMXMLElementImp::numberValue() const {
    if (!isLeaf()) return Value();
    const Value v = value();
    // Read as float and then widened, so "2.5" is exact but "0.1" becomes about 0.10000000149.
    // Text with no leading number gives 0, not null.
    return Value(static_cast<double>(dminfo::floatFromText(v.stringOr())));
}

Value ADMXMLElementImp::dataValue() const {
    if (!isLeaf()) return Value();
    // Must stay a named local, because text points into it. Text that happens to be well-formed
    // base-64, such as "test", is decoded as well.
    const Value v = value();
    const std::string* text = v.string();
    if (!text) return Value();
    // Base-64 by the strict rules; any other text is its UTF-8 bytes.
    if (auto decoded = com_qz_kpw_dataDecodedWithBase64(*text)) return Value(std::move(*decoded));
    return Value(platform::Data(text->begin(), text->end()));
}

Value ADMXMLElementImp::dateValue() const {
    if (!isLeaf()) return Value();
    const Value v = value();
    const std::string* text = v.string();
    if (!text) return Value();
    if (auto date = dminfo::dateFromText(*text)) return Value(*date);
    return Value();
}

ADMInfoList ADMXMLElementImp::allInfos() const {
    ADMInfoList out;
    for (auto& element : elements()) out.push_back(std::move(element));
    return out;
}

std::shared_ptr<ADMInfo> ADMXMLElementImp::infoNamedAtIndex(const std::string& name, std::uint64_t index) const {
    auto named = elementsNamed(name);
    // The index counts same-named elements, not all children; kDMNotFound simply falls out of
    // range.
    if (index >= named.size()) return nullptr;
    return named[static_cast<std::size_t>(index)];
}
