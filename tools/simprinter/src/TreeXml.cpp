/*
 * Writes property values as indented XML text, appending to a string that the caller owns.
 * renderTree() adds the XML declaration and calls appendTreeElement(), which writes the tree
 * element and passes its entries to appendElement(); that one recurses through dictionaries and
 * arrays down to leaf(). Text and attributes are escaped, but keys are written as they stand, so
 * they must already be valid element names.
 */
#include "TreeXml.h"

#include "platform/foundation/Format.h"

namespace simprinter {

// Works byte by byte; the bytes of multi-byte UTF-8 characters match no case and pass unchanged.
// Quotes are escaped as well because the result also goes into attributes.
std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Kept as references so attribute values and text read back unchanged.
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Expects the indentation to be written already. The text stays on the tag's line, since added
// white space would become part of the value.
void leaf(std::string& out, std::string_view key, const char* type, std::string_view text) {
    out += '<';
    out += key;
    out += " type=\"";
    out += type;
    out += "\">";
    out += escapeXml(text);
    out += "</";
    out += key;
    out += ">\n";
}

std::string hex(const platform::Data& data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(data.size() * 2);
    for (auto b : data) {
        // High half first, so byte 0xa5 becomes "a5".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

// A dictionary carries no type attribute, which sets it apart from the other kinds. Array members
// have no keys and are all named "item".
void appendElement(std::string& out, std::string_view key, const platform::Value& value, int indent) {
    using T = platform::Value::Type;
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    switch (value.type()) {
    case T::Dictionary:
        out += '<';
        out += key;
        out += ">\n";
        for (const auto& [k, v] : *value.dictionary()) appendElement(out, k, v, indent + 1);
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        out += "</";
        out += key;
        out += ">\n";
        break;
    case T::Array:
        out += '<';
        out += key;
        out += " type=\"array\">\n";
        for (const auto& v : *value.array()) appendElement(out, "item", v, indent + 1);
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        out += "</";
        out += key;
        out += ">\n";
        break;
    case T::String: leaf(out, key, "string", *value.string()); break;
    case T::Integer: leaf(out, key, "integer", std::to_string(value.toInt())); break;
    // Seventeen significant digits bring a double back exactly; 0.1 is written as
    // 0.10000000000000001.
    case T::Real: leaf(out, key, "real", platform::formatC("%.17g", value.toDouble())); break;
    case T::Bool: leaf(out, key, "boolean", value.toBool() ? "true" : "false"); break;
    case T::Date: leaf(out, key, "date", value.date()->iso8601()); break;
    case T::Data: leaf(out, key, "data", hex(*value.data())); break;
    // Null has no type of its own and reads back as an empty string.
    case T::Null: leaf(out, key, "string", ""); break;
    }
}

// Writes no XML declaration, so the element can be placed inside a larger document at the given
// indent.
void appendTreeElement(std::string& out, std::string_view name, std::string_view resourceType, std::uint64_t revision,
                       const platform::Dictionary& content, int indent) {
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    out += "<tree xmlns=\"";
    out += kTreeNamespace;
    out += "\" name=\"" + escapeXml(name) + "\" resourceType=\"" + escapeXml(resourceType) +
           "\" revision=\"" + std::to_string(revision) + "\">\n";
    for (const auto& [k, v] : content) appendElement(out, k, v, indent + 1);
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    out += "</tree>\n";
}

std::string renderTree(std::string_view name, std::string_view resourceType, std::uint64_t revision,
                       const platform::Dictionary& content) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendTreeElement(out, name, resourceType, revision, content, 0);
    return out;
}

}  // namespace simprinter
