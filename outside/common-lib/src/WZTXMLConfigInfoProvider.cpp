// Reading configuration databases with libxml2 into Core's info trees.
#include "common-lib/WZTXMLConfigInfoProvider.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common-lib/WZTConstants.h"
#include "core/modelinfo/ADMXMLElementImp.h"
#include "platform/foundation/Paths.h"

namespace {

// Turns an XML configuration, given as bytes or found by model and connection type, into a WZTInfo
// tree. The path variant checks its arguments, reads the file under a size cap and hands the bytes
// to configForData. That parses them with libxml2 and copies the nodes through convert, so the
// libxml2 document can be freed before returning. Each failure ends in fail, which returns null
// and fills the error dictionary if the caller gave one.
constexpr std::string_view kRootElementName = "Configuration";

// Returning null lets callers report and leave in one statement. The path entry is written only
// when a path is given.
std::shared_ptr<WZTInfo> fail(platform::Dictionary* errors, long long code, std::string text, std::string path = {}) {
    if (errors) {
        errors->set(std::string(kWZTXMLConfigErrorCodeKey), code);
        errors->set(std::string(kWZTXMLConfigErrorDescriptionKey), std::move(text));
        if (!path.empty()) errors->set(std::string(kWZTXMLConfigErrorPathKey), std::move(path));
    }
    return nullptr;
}

bool isBlank(const xmlChar* text) {
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    return true;
}

std::string toString(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Calls itself once for each child element. libxml2's own nesting limit, in force because the HUGE
// option is not set, bounds the depth.
std::shared_ptr<ADMXMLElementImp> convert(xmlDocPtr doc, xmlNodePtr node) {
    ADMAttributes attributes;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        // Joins the pieces of the value into a newly allocated string, which must go back through
        // xmlFree. An empty attribute may give null, which toString turns into an empty string.
        xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
        attributes[toString(attr->name)] = toString(value);
        xmlFree(value);
    }
    auto element = ADMXMLElementImp::create(toString(node->name), std::move(attributes));
    // Neighbouring text and CDATA sections are one text, so an element holding either is a leaf.
    std::string text;
    // Blank runs, such as the indentation between elements, add no node. Other text is kept
    // untrimmed: "on" followed by a CDATA section "line" becomes one node "online".
    auto flush = [&] {
        if (!isBlank(reinterpret_cast<const xmlChar*>(text.c_str()))) element->addElement(ADMXMLNodeImp::textNode(text));
        text.clear();
    };
    for (xmlNodePtr child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            // Text gathered so far goes in before the child, which keeps the document's order.
            flush();
            element->addElement(convert(doc, child));
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: text += toString(child->content); break;
        // There is no flush here, so text on both sides of a comment joins into one node.
        default: break;  // comments and processing instructions
        }
    }
    flush();
    return element;
}

// A document type declaration stops the parse at once: nothing it declares is ever used.
void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // libxml2 passes the parser context itself as the callback's context by default; its _private
    // field holds the address of sawDoctype, set in configForData.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}

}  // namespace

std::string WZTXMLConfigInfoProvider::fileNameForConnectionType(int connectionType) {
    switch (connectionType) {
    case kWZTConnectionTypeUSB: return "USB";
    case kWZTConnectionTypeNetwork: return "Network";
    case kWZTConnectionTypeBluetooth: return "Bluetooth";
    // The empty name is how configForDataBasePath recognises an unknown type.
    default: return {};
    }
}

std::shared_ptr<WZTInfo> WZTXMLConfigInfoProvider::configForData(std::string_view bytes,
                                                                 platform::Dictionary* errorDictionary) {
    if (bytes.empty()) return fail(errorDictionary, kWZTXMLConfigMalformedError, "The configuration is empty.");
    // The size is passed to libxml2 as an int further down, so the cap must stay within that
    // range.
    if (bytes.size() > kMaxDocumentSize)
        return fail(errorDictionary, kWZTXMLConfigTooLargeError, "The configuration is too large.");

    static std::once_flag initOnce;
    // Done once, so that threads making their first parse together do not race in libxml2's
    // set-up.
    std::call_once(initOnce, [] { xmlInitParser(); });

    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (!ctxt) return fail(errorDictionary, kWZTXMLConfigReadError, "Out of memory.");
    // No XML_PARSE_NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: nothing outside the bytes is read.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool sawDoctype = false;
    ctxt->_private = &sawDoctype;
    // The handler table belongs to this context, so other parsers are unaffected. It must be
    // changed before xmlParseDocument runs.
    ctxt->sax->internalSubset = refuseDoctype;
    xmlParseDocument(ctxt);

    xmlDocPtr doc = ctxt->myDoc;
    std::shared_ptr<WZTInfo> result;
    // Tested first: a stopped parse has no root element and would otherwise be reported as
    // malformed.
    if (sawDoctype) {
        result = fail(errorDictionary, kWZTXMLConfigRefusedError,
                      "The configuration declares a document type, which is not accepted.");
    } else if (!ctxt->wellFormed || !doc || !xmlDocGetRootElement(doc)) {
        // The error belongs to the context, so its text is copied before the context is freed.
        const xmlError* error = xmlCtxtGetLastError(ctxt);
        std::string text = error && error->message ? error->message : "not an XML document";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (error) text = "line " + std::to_string(error->line) + ": " + text;
        result = fail(errorDictionary, kWZTXMLConfigMalformedError, "The configuration is not well-formed: " + text);
    } else if (toString(xmlDocGetRootElement(doc)->name) != kRootElementName || xmlDocGetRootElement(doc)->ns) {
        // A root in an XML namespace is refused too, even with the right name.
        result = fail(errorDictionary, kWZTXMLConfigMalformedError,
                      "The configuration's root element is not \"Configuration\".");
    } else {
        result = std::make_shared<WZTInfo>(convert(doc, xmlDocGetRootElement(doc)));
    }
    // xmlFreeParserCtxt does not free the document, and a failed parse can leave a partial one, so
    // this runs for each outcome.
    if (doc) xmlFreeDoc(doc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return result;
}

std::shared_ptr<WZTInfo> WZTXMLConfigInfoProvider::configForDataBasePath(const std::string& dataBasePath,
                                                                         std::string_view deviceModel,
                                                                         int connectionType,
                                                                         platform::Dictionary* errorDictionary) {
    const std::string type = fileNameForConnectionType(connectionType);
    if (dataBasePath.empty()) return fail(errorDictionary, kWZTXMLConfigNotFoundError, "No configuration database.");
    // The model becomes a folder name in the path, so it is checked before the path is built.
    if (!platform::paths::isPlainName(deviceModel))
        return fail(errorDictionary, kWZTXMLConfigBadArgumentError, "The model name is not a plain name.");
    if (type.empty())
        return fail(errorDictionary, kWZTXMLConfigBadArgumentError,
                    "Unknown connection type " + std::to_string(connectionType) + ".");
    // Model "QX90" over USB under "db" gives "db/QX90/USB.xml".
    const std::string path = dataBasePath + "/" + std::string(deviceModel) + "/" + type + ".xml";

    // Without O_NONBLOCK, opening a FIFO would hang until a writer came; for regular files the
    // flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since later calls may change errno.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return fail(errorDictionary, kWZTXMLConfigNotFoundError, "No configuration for this model and connection.",
                        path);
        return fail(errorDictionary, kWZTXMLConfigReadError, std::string("Cannot open the configuration: ") +
                                                                 std::strerror(err), path);
    }
    struct stat st {};
    // Examines the open descriptor and not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(errorDictionary, kWZTXMLConfigReadError, "The configuration is not a regular file.", path);
    }
    if (st.st_size > static_cast<off_t>(kMaxDocumentSize)) {
        ::close(fd);
        return fail(errorDictionary, kWZTXMLConfigTooLargeError, "The configuration is too large.", path);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(errorDictionary, kWZTXMLConfigReadError,
                        std::string("Cannot read the configuration: ") + std::strerror(err), path);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may grow after fstat; the cap holds for what is read.
        if (bytes.size() > kMaxDocumentSize) {
            ::close(fd);
            return fail(errorDictionary, kWZTXMLConfigTooLargeError, "The configuration is too large.", path);
        }
    }
    ::close(fd);
    auto config = configForData(bytes, errorDictionary);
    // configForData knows nothing of the file, so the path is added to its error here.
    if (!config && errorDictionary) errorDictionary->set(std::string(kWZTXMLConfigErrorPathKey), path);
    return config;
}
