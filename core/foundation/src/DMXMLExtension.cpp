/*
 * Turns bytes into libxml2 documents and reads or edits the direct children of an element. Both
 * document functions reject null input and then share one routine, which tries a strict parse
 * first and a recovering parse second. The lookup functions hand out raw node pointers into the
 * tree. The document owns those nodes, so its reference must be held for as long as they are used.
 */
#include "core/foundation/DMXMLExtension.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>

#include "core/foundation/DMErrorExtension.h"
#include "platform/foundation/Format.h"

namespace {

constexpr std::string_view kXMLParserErrorDomain = "NSXMLParserErrorDomain";

// No network, no entity substitution, no DTD loading or validation, no XInclude;
// errors are collected, not printed.
constexpr int kSafeOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Outcome of one parser run. A document and a reported error can both be present, because a
// recovering parse may build a tree from input that is not well-formed.
struct Attempt {
    DMXMLDocumentRef doc;
    bool wellFormed = false;
    bool reported = false;
    platform::Error error;
};

Attempt parse(const char* bytes, std::size_t length, bool recover) {
    Attempt a;
    // libxml2 takes the length as an int, so a larger size would be changed by the cast below.
    if (length > static_cast<std::size_t>(INT_MAX)) {
        a.reported = true;
        a.error = platform::Error::withDescription(std::string(kXMLParserErrorDomain), XML_ERR_INTERNAL_ERROR,
                                                   "XML document too large");
        return a;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        a.reported = true;
        a.error = platform::Error::withDescription(std::string(kXMLParserErrorDomain), XML_ERR_NO_MEMORY,
                                                   "Cannot create an XML parser");
        return a;
    }
    const int options = kSafeOptions | (recover ? XML_PARSE_RECOVER : 0);
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes, static_cast<int>(length), nullptr, nullptr, options);
    a.wellFormed = ctxt->wellFormed != 0;
    // The error belongs to the parser context, so its code, message and line are copied before the
    // context is freed.
    if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->code != XML_ERR_OK) {
        a.reported = true;
        std::string message = e->message ? e->message : "XML parse error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        a.error = platform::Error::withDescription(std::string(kXMLParserErrorDomain), e->code,
                                                   platform::formatC("%s (line %d)", message.c_str(), e->line));
    }
    xmlFreeParserCtxt(ctxt);
    // Freeing the context does not free the document, so the reference takes it over with
    // xmlFreeDoc as its deleter.
    if (doc) a.doc = DMXMLDocumentRef(doc, &xmlFreeDoc);
    return a;
}

// A non-null result does not mean that the input was well-formed. When only the recovering parse
// yields a root element, that document is returned and error is set as well. Callers that need
// strict XML must look at error too.
DMXMLDocumentRef documentFromBytes(const char* bytes, std::size_t length, platform::Error* error) {
    Attempt first = parse(bytes, length, false);
    if (first.doc && first.wellFormed && xmlDocGetRootElement(first.doc.get())) {
        return first.doc;
    }
    if (first.reported) platform::setError(error, first.error);
    else
        platform::setError(error, platform::Error::withDescription(std::string(kXMLParserErrorDomain),
                                                                   XML_ERR_DOCUMENT_EMPTY, "No XML document"));
    Attempt second = parse(bytes, length, true);
    // An error from the recovering run replaces the one from the strict run; if the second run
    // reports nothing, the first error stays.
    if (second.reported) platform::setError(error, second.error);
    if (second.doc && xmlDocGetRootElement(second.doc.get())) return second.doc;
    return nullptr;
}

// Compares the node's own name. libxml2 keeps the prefix of a resolved namespace in node->ns, so
// "p:item" is matched here by "item".
bool nameIs(const xmlNode* node, std::string_view name) {
    return node->name && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

}  // namespace

DMXMLDocumentRef com_qz_kpw_DocumentWithData(const platform::Data* data, platform::Error* error) {
    if (!data) {
        platform::setError(error, platform::Error::withDescription(std::string(kDMGenericErrorDomain), -1001,
                                                                   "No XML data"));
        return nullptr;
    }
    return documentFromBytes(reinterpret_cast<const char*>(data->data()), data->size(), error);
}

DMXMLDocumentRef com_qz_kpw_DocumentWithXMLString(const std::string* text, platform::Error* error) {
    if (!text) {
        platform::setError(error, platform::Error::withDescription(std::string(kDMGenericErrorDomain), -1001,
                                                                   "No XML data"));
        return nullptr;
    }
    return documentFromBytes(text->data(), text->size(), error);
}

// Finds the first direct child by its name as written, prefix included. A child <p:item> with a
// declared prefix matches "p:item" and not "item"; deeper descendants are not searched.
xmlNode* com_qz_kpw_elementForName(const xmlNode* element, std::string_view name) {
    if (!element) return nullptr;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !child->name) continue;
        std::string qualified;
        if (child->ns && child->ns->prefix) {
            qualified = reinterpret_cast<const char*>(child->ns->prefix);
            qualified += ':';
        }
        qualified += reinterpret_cast<const char*>(child->name);
        if (qualified == name) return child;
    }
    return nullptr;
}

// Matches by local name and namespace URI and ignores the prefix, so documents that bind different
// prefixes to one namespace give the same result.
xmlNode* com_qz_kpw_elementForLocalName(const xmlNode* element, std::string_view localName, std::string_view uri) {
    if (!element) return nullptr;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !nameIs(child, localName)) continue;
        const std::string_view href =
            child->ns && child->ns->href ? std::string_view(reinterpret_cast<const char*>(child->ns->href)) : "";
        if (href == uri) return child;
    }
    return nullptr;
}

// Collects matches in document order, whatever their namespace. A null element gives an empty
// vector, not an error.
std::vector<xmlNode*> com_qz_kpw_elementsForLocalName(const xmlNode* element, std::string_view localName) {
    std::vector<xmlNode*> found;
    if (!element) return found;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && nameIs(child, localName)) found.push_back(child);
    }
    return found;
}

xmlNode* com_qz_kpw_elementForLocalName(const xmlNode* element, std::string_view localName) {
    if (!element) return nullptr;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && nameIs(child, localName)) return child;
    }
    return nullptr;
}

// Sets the text of the first direct child with this local name and creates that child if there is
// none. Further children of the same name are left alone. Null arguments or an empty name change
// nothing.
void KPWSetStringValue(xmlNode* element, const std::string* value, const std::string* localName) {
    if (!element || !value || !localName || localName->empty()) return;
    xmlNode* target = com_qz_kpw_elementForLocalName(element, *localName);
    if (!target) {
        target = xmlNewDocNode(element->doc, nullptr, reinterpret_cast<const xmlChar*>(localName->c_str()), nullptr);
        if (!target) return;
        // The tree owns the node only once xmlAddChild succeeds; until then it has to be freed
        // here.
        if (!xmlAddChild(element, target)) {
            xmlFreeNode(target);
            return;
        }
    } else {
        // Replace the content with one text node; the value is text, never markup.
        while (target->children) {
            xmlNode* child = target->children;
            // Unlinking moves target->children on to the next sibling, which is what ends the
            // loop. Freeing a node that is still linked would leave the tree pointing at released
            // memory.
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
    }
    // The text node stores the characters raw and escaping happens when the tree is written out:
    // "a<b" is stored as given and serialized as "a&lt;b".
    xmlNode* text = xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(value->data()),
                                     static_cast<int>(value->size()));
    if (text && !xmlAddChild(target, text)) xmlFreeNode(text);
}

// Joins the text of the element and all its descendants, so <a>x<b>y</b></a> gives "xy". libxml2
// returns an allocated buffer, which is released with xmlFree once copied.
std::string DMXMLStringValue(const xmlNode* element) {
    if (!element) return {};
    xmlChar* content = xmlNodeGetContent(element);
    if (!content) return {};
    std::string s(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return s;
}
