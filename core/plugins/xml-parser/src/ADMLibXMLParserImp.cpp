// libxml2 reading of model documents into ADMXMLElementImp trees.
#include "core/plugins/ADMLibXMLParserImp.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

#include "platform/foundation/ClassRegistry.h"

namespace {

// Turns the bytes of an XML document into a tree of ADMXMLElementImp. libxml2 first builds its own
// tree, convert() copies it recursively, and the original is then freed, so the result holds no
// libxml2 memory. Each call has its own parser context; only the library set-up and the class
// registration are shared, and each runs once.
bool isBlank(const xmlChar* text) {
    // Null or empty text skips the loop and counts as blank.
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    return true;
}

std::string toString(const xmlChar* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

// Recursion goes as deep as the elements are nested, which libxml2 limits as long as
// XML_PARSE_HUGE stays off.
std::shared_ptr<ADMXMLElementImp> convert(xmlDocPtr doc, xmlNodePtr node) {
    ADMAttributes attributes;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        // Gives a new string that must be freed here, or null for an empty value, which toString()
        // turns into an empty string.
        xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
        attributes[toString(attr->name)] = toString(value);
        xmlFree(value);
    }
    auto element = ADMXMLElementImp::create(toString(node->name), std::move(attributes));
    for (xmlNodePtr child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE: element->addElement(convert(doc, child)); break;
        case XML_TEXT_NODE:
            // Only wholly blank text is dropped; other text keeps its outer spaces.
            if (!isBlank(child->content)) element->addElement(ADMXMLNodeImp::textNode(toString(child->content)));
            break;
        // CDATA is kept even when blank, and its kind marks it apart from plain text.
        case XML_CDATA_SECTION_NODE:
            element->addElement(ADMXMLNodeImp::textNode(toString(child->content), kDMXMLCDataKind));
            break;
        default: break;  // comments, processing instructions, entity references
        }
    }
    return element;
}

}  // namespace

std::shared_ptr<ADMXMLElementImp> ADMLibXMLParserImp::parseData(const platform::Data& data,
                                                                std::string* errorDescription) {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { xmlInitParser(); });
    auto fail = [&](std::string text) -> std::shared_ptr<ADMXMLElementImp> {
        if (errorDescription) *errorDescription = std::move(text);
        return nullptr;
    };
    if (data.empty()) return fail("empty document");
    if (data.size() > kMaxDocumentSize) return fail("document too large");

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return fail("out of memory");
    // No XML_PARSE_NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: nothing outside the bytes is read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The size limit of 16,777,216 bytes checked above keeps the cast to int exact.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                                      nullptr, nullptr, options);
    std::shared_ptr<ADMXMLElementImp> root;
    // A null document means the parse failed; the root is checked as well because convert() needs
    // an element to start from.
    if (!doc || !xmlDocGetRootElement(doc)) {
        const xmlError* error = xmlCtxtGetLastError(ctxt);
        // The message belongs to the context, so it is copied before the context is freed. libxml2
        // ends messages with a newline, which is trimmed next.
        std::string text = error && error->message ? error->message : "not an XML document";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (error) text = "line " + std::to_string(error->line) + ": " + text;
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return fail(text);
    }
    root = convert(doc, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return root;
}

// The once flag lets the bundle's loading and a direct call both come here without registering a
// class twice.
void ADMLibXMLParserImp::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::string_view name : {kDMLibXMLParserClassName, kDMNSXMLParserClassName})
            platform::ClassRegistry::shared().registerClass(platform::ClassDescription{
                std::string(name), "", {std::string(kDMXMLParserInterface)}, [] {
                    return std::static_pointer_cast<platform::Object>(std::make_shared<ADMLibXMLParserImp>());
                }});
    });
}
