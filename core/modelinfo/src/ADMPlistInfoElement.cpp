// ADMInfo over property-list values.
#include "core/modelinfo/ADMPlistInfoElement.h"

#include <ctime>

#include <fmt/format.h>

#include "DMInfoValueParsing.h"
#include "platform/foundation/PropertyList.h"

using platform::Value;

ADMPlistInfoElement::ADMPlistInfoElement(std::optional<std::string> name, Value info)
    : name_(std::move(name)), info_(std::move(info)) {}

// Makes one node of the tree. Values from a dictionary carry their key as name, while array items
// get nullopt.
std::shared_ptr<ADMPlistInfoElement> ADMPlistInfoElement::plistInfoWithName(std::optional<std::string> name,
                                                                           Value info) {
    return std::shared_ptr<ADMPlistInfoElement>(new ADMPlistInfoElement(std::move(name), std::move(info)));
}

// The child nodes are built on first use and exactly once, even when several threads ask together.
// After that the list doesn't change, so a reference to it can be read without a lock. A value
// that is neither dictionary nor array has no children.
const ADMInfoList& ADMPlistInfoElement::children() const {
    std::call_once(childrenOnce_, [this] {
        if (const auto* dict = info_.dictionary()) {
            for (const auto& [key, value] : *dict) infoList_.push_back(plistInfoWithName(key, value));
        } else if (const auto* array = info_.array()) {
            for (const auto& item : *array) infoList_.push_back(plistInfoWithName(std::nullopt, item));
        }
    });
    return infoList_;
}

Value ADMPlistInfoElement::stringValue() const {
    if (info_.isString()) return info_;
    // Dates are written in UTC, so the text doesn't depend on the time zone of the machine: Unix
    // time 0 gives "1970-01-01 00:00:00 +0000". Numbers, data and containers give an empty Value.
    if (const auto* date = info_.date()) {
        const std::time_t t = static_cast<std::time_t>(date->unixTime());
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buffer[40];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
        return Value(buffer);
    }
    return Value();
}

Value ADMPlistInfoElement::numberValue() const {
    if (info_.isNumber()) return info_;
    if (const auto* text = info_.string()) return Value(static_cast<double>(dminfo::floatFromText(*text)));
    return Value();
}

Value ADMPlistInfoElement::dataValue() const {
    if (info_.isData()) return info_;
    // A dictionary is handed out as an XML property list, which lets a whole nested document be
    // read as data. Arrays are not converted, and a failed write gives an empty Value.
    if (info_.isDictionary()) {
        if (auto bytes = platform::PropertyList::write(info_, platform::PropertyList::Format::XML))
            return Value(std::move(*bytes));
    }
    return Value();
}

Value ADMPlistInfoElement::dateValue() const {
    if (info_.isDate()) return info_;
    if (const auto* text = info_.string())
        if (auto date = dminfo::dateFromText(*text)) return Value(*date);
    return Value();
}

std::uint64_t ADMPlistInfoElement::count() const { return children().size(); }

ADMInfoList ADMPlistInfoElement::allInfos() const { return children(); }

// Walks down one name per slash: "A/B" looks up "A" here and then "B" in the result. The list
// holds the one element reached, or nothing as soon as a step fails. Arrays stop the walk, because
// infoNamed() answers only for dictionaries.
ADMInfoList ADMPlistInfoElement::infoForPath(const std::string& path) const {
    std::shared_ptr<ADMInfo> current;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // No node has been reached on the first round and current is still null, so the first
        // component is looked up on this element itself.
        current = first ? infoNamed(component) : current->infoNamed(component);
        first = false;
        if (!current) return {};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return {current};
}

std::shared_ptr<ADMInfo> ADMPlistInfoElement::infoNamed(const std::string& name) const {
    if (!info_.isDictionary()) return nullptr;
    for (const auto& child : children())
        if (child->name() == name) return child;
    return nullptr;
}

// A dictionary has one entry per key, so the index is ignored there. In an array the name is
// ignored and the index alone decides, with null past the end.
std::shared_ptr<ADMInfo> ADMPlistInfoElement::infoNamedAtIndex(const std::string& name, std::uint64_t index) const {
    if (info_.isDictionary()) return infoNamed(name);
    if (!info_.isArray() || index == kDMNotFound || index >= children().size()) return nullptr;
    return children()[static_cast<std::size_t>(index)];
}

// The attribute filter has no effect on property lists: the name alone selects the element. The
// same holds for infoNamedWithPropertyValue() below.
std::shared_ptr<ADMInfo> ADMPlistInfoElement::infoNamedWithProperties(const std::string& name,
                                                                      const ADMAttributes&) const {
    return infoNamed(name);
}

std::shared_ptr<ADMInfo> ADMPlistInfoElement::infoNamedWithPropertyValue(const std::string& name, const std::string&,
                                                                         const std::string&) const {
    return infoNamed(name);
}

std::string ADMPlistInfoElement::description() const {
    // The "contents" part is the address of the stored value, not the value itself, so the text
    // tells nodes apart but doesn't show their data.
    return fmt::format("<ADMPlistInfoElement 0x{:x} name = \"{}\", properties = \"(null)\", contents = \"0x{:x}\">",
                       reinterpret_cast<std::uintptr_t>(this), name_.value_or("(null)"),
                       reinterpret_cast<std::uintptr_t>(&info_));
}
