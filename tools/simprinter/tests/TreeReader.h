// A reader of device-tree documents written from the schema's rules alone (docs/device-protocol.md):
// an element with type="array" holds <item> elements, one with another type attribute is a
// leaf of that type, one without holds named children. Used by the tests to check what the
// simulator writes.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Format.h"
#include "platform/foundation/Value.h"

namespace treereader {

inline std::string text(xmlNode* n) {
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

inline std::string attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

inline std::optional<platform::Value> element(xmlNode* n) {
    const std::string type = attr(n, "type");
    if (type == "string") return platform::Value(text(n));
    if (type == "integer") {
        long long i = 0;
        if (!platform::parseInt64(text(n), i)) return std::nullopt;
        return platform::Value(i);
    }
    if (type == "real") {
        double d = 0;
        if (!platform::parseDouble(text(n), d)) return std::nullopt;
        return platform::Value(d);
    }
    if (type == "boolean") {
        const std::string t = text(n);
        if (t != "true" && t != "false") return std::nullopt;
        return platform::Value(t == "true");
    }
    if (type == "array") {
        platform::Array a;
        for (xmlNode* c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (xmlStrcmp(c->name, BAD_CAST "item") != 0) return std::nullopt;
            auto v = element(c);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return platform::Value(std::move(a));
    }
    if (!type.empty() && type != "date" && type != "data") return std::nullopt;
    if (!type.empty()) return platform::Value(text(n));
    platform::Dictionary d;
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        auto v = element(c);
        if (!v) return std::nullopt;
        d.set(reinterpret_cast<const char*>(c->name), std::move(*v));
    }
    return platform::Value(std::move(d));
}

struct Node {
    std::string name;
    platform::Dictionary attributes;  // as strings
    platform::Value content;          // read as a container (children by the rules above)
    std::vector<Node> children;       // element children with their own attributes (feed entries)
};

inline Node node(xmlNode* n) {
    Node out;
    out.name = reinterpret_cast<const char*>(n->name);
    for (xmlAttr* a = n->properties; a; a = a->next)
        out.attributes.set(reinterpret_cast<const char*>(a->name), attr(n, reinterpret_cast<const char*>(a->name)));
    xmlNode copy = *n;
    copy.properties = nullptr;  // the root's own attributes are not a type
    out.content = element(&copy).value_or(platform::Value());
    for (xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.children.push_back(node(c));
    return out;
}

// Parses a whole document (no network, no entities); nullopt when it is not well-formed
// or its root is not in the device-tree namespace.
inline std::optional<Node> read(const std::string& xml) {
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc);
    std::optional<Node> out;
    if (root && root->ns && std::string(reinterpret_cast<const char*>(root->ns->href)) == "urn:orvane:device-tree:1")
        out = node(root);
    xmlFreeDoc(doc);
    return out;
}

}  // namespace treereader
