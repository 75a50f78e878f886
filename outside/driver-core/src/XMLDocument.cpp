/*
 * Parses XML with libxml2, hands out one shared object per tree node and runs XPath queries that
 * return those objects. Both parse functions go through parseWith() and then adopt(), which takes
 * over the tree until the destructor frees it. nodeFor() passes shared_from_this() to the objects
 * it makes, so a document must be held by a shared_ptr before its nodes are requested. The node
 * table and the pattern cache each have their own mutex.
 */
#include "XMLDocument.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <regex.h>

#include <unordered_map>

#include "outside/driver-core/ATLXMLManager.h"

namespace outside {
namespace {

// NOERROR and NOWARNING only silence libxml2's own printing; parseWith() still finds the message
// in the parser context. NOCDATA turns CDATA sections into plain text nodes.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
constexpr std::size_t kMaxPatterns = 512;

struct CompiledPattern {
    regex_t regex{};
    // False after a failed regcomp(), when regex must go to neither regexec() nor regfree(). Such
    // a pattern matches nothing.
    bool ok = false;
    // regex_t owns memory that regfree() releases, so a copy would release it twice.
    CompiledPattern(const CompiledPattern&) = delete;
    explicit CompiledPattern(const char* pattern) { ok = regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB) == 0; }
    ~CompiledPattern() {
        if (ok) regfree(&regex);
    }
};

// Compiled qz-matches patterns, shared by every document. glibc's regexec may run
// concurrently on one compiled pattern.
std::shared_ptr<CompiledPattern> compiledPattern(const char* pattern) {
    static std::mutex mutex;  // guards cache
    static std::unordered_map<std::string, std::shared_ptr<CompiledPattern>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
    // The whole cache is dropped once it holds 512 patterns. Threads still matching with an old
    // pattern keep it alive through their shared_ptr.
    if (cache.size() >= kMaxPatterns) cache.clear();
    auto compiled = std::make_shared<CompiledPattern>(pattern);
    // Patterns that failed to compile are stored too, so a bad one is not compiled again on each
    // call.
    cache.emplace(pattern, compiled);
    return compiled;
}

// Implements qz-matches(subject, pattern) for XPath. It runs once per evaluation of the call,
// often for many nodes, which is why patterns are cached.
void qzMatches(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 2) {
        xmlXPathSetArityError(ctxt);
        return;
    }
    // Arguments come off the XPath stack in reverse, so the second one, the pattern, is popped
    // first.
    xmlChar* pattern = xmlXPathPopString(ctxt);
    xmlChar* subject = xmlXPathPopString(ctxt);
    bool matched = false;
    if (pattern && subject) {
        auto compiled = compiledPattern(reinterpret_cast<const char*>(pattern));
        // regexec() searches anywhere in the subject: pattern "b" matches "abc", and a full match
        // needs ^ and $ in the pattern.
        matched = compiled->ok && regexec(&compiled->regex, reinterpret_cast<const char*>(subject), 0, nullptr, 0) == 0;
    }
    xmlFree(pattern);
    xmlFree(subject);
    xmlXPathReturnBoolean(ctxt, matched ? 1 : 0);
}

struct XPathErrorSink {
    std::string message;
};

// Keeps only the first message of an evaluation and strips its trailing newlines so it can be put
// inside a longer error text.
void collectXPathError(void* userData, xmlErrorPtr err) {
    auto* sink = static_cast<XPathErrorSink*>(userData);
    if (sink && err && err->message && sink->message.empty()) {
        sink->message = err->message;
        while (!sink->message.empty() && sink->message.back() == '\n') sink->message.pop_back();
    }
}

bool declaresEntities(xmlDocPtr doc) {
    // Looks at both the internal and the external subset, and at general as well as parameter
    // entities.
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (dtd && (dtd->entities || dtd->pentities)) return true;
    }
    return false;
}

}  // namespace

// Owns doc from the call on: it is freed here on refusal, otherwise by the destructor of the new
// XMLDocument.
std::shared_ptr<XMLDocument> XMLDocument::adopt(xmlDocPtr doc, const std::string& name, platform::Error* error) {
    if (declaresEntities(doc)) {
        xmlFreeDoc(doc);
        platform::setError(error, platform::Error::withDescription(std::string(kATLXMLManagerErrorDomain), 3,
                                                                   name + ": entity declarations are not accepted"));
        return nullptr;
    }
    return std::shared_ptr<XMLDocument>(new XMLDocument(doc));
}

// Shared end of both parse functions; frees ctxt on either path. adopt comes in as a function
// pointer because it is a private member that a free function cannot name.
static std::shared_ptr<XMLDocument> parseWith(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const std::string& name,
                                              platform::Error* error,
                                              std::shared_ptr<XMLDocument> (*adopt)(xmlDocPtr, const std::string&,
                                                                                    platform::Error*)) {
    if (!doc || !ctxt->wellFormed) {
        // The message belongs to ctxt, so it is copied before the context is freed.
        std::string message = ctxt->lastError.message ? ctxt->lastError.message : "not well-formed";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        platform::setError(error, platform::Error::withDescription(std::string(kATLXMLManagerErrorDomain), 3,
                                                                   name + ": " + message));
        return nullptr;
    }
    // The finished tree does not belong to the parser context and outlives it.
    xmlFreeParserCtxt(ctxt);
    return adopt(doc, name, error);
}

std::shared_ptr<XMLDocument> XMLDocument::parseFile(const std::string& path, platform::Error* error) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    xmlDocPtr doc = xmlCtxtReadFile(ctxt, path.c_str(), nullptr, kParseOptions);
    return parseWith(ctxt, doc, path, error, &XMLDocument::adopt);
}

std::shared_ptr<XMLDocument> XMLDocument::parseMemory(const std::string& bytes, const std::string& name,
                                                      platform::Error* error) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    // xmlCtxtReadMemory() takes the length as an int, so larger input is turned away before the
    // cast could change its size.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), name.c_str(), nullptr,
                                      kParseOptions);
    return parseWith(ctxt, doc, name, error, &XMLDocument::adopt);
}

XMLDocument::~XMLDocument() { xmlFreeDoc(doc_); }

std::shared_ptr<ATLXMLNode> XMLDocument::nodeFor(xmlNodePtr node) {
    if (!node) return nullptr;
    ATLXMLNode::Kind kind;
    // Attributes and namespaces arrive cast to xmlNodePtr, but libxml2 keeps the type field at the
    // same place in those structs, so this read works for them as well.
    switch (node->type) {
    case XML_ELEMENT_NODE: kind = ATLXMLNode::Kind::Element; break;
    case XML_ATTRIBUTE_NODE: kind = ATLXMLNode::Kind::Attribute; break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: kind = ATLXMLNode::Kind::Text; break;
    case XML_COMMENT_NODE:
    case XML_PI_NODE: kind = ATLXMLNode::Kind::Other; break;
    default: return nullptr;
    }
    // Held from lookup to store, so two threads asking for the same node get the same object.
    std::lock_guard lock(mutex_);
    auto& slot = nodes_[node];
    if (auto existing = slot.lock()) return existing;
    std::shared_ptr<ATLXMLNode> made;
    if (kind == ATLXMLNode::Kind::Element)
        made.reset(new ATLXMLElement(shared_from_this(), node, kind));
    else
        made.reset(new ATLXMLNode(shared_from_this(), node, kind));
    slot = made;
    return made;
}

void XMLDocument::forget(xmlNodePtr node) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(node);
    // The expired() test matters when nodeFor() has already put a new object in this slot: erasing
    // that entry would let a later call make a second object for the same node.
    if (it != nodes_.end() && it->second.expired()) nodes_.erase(it);
}

std::optional<ATLXMLNodeList> evaluateXPath(XMLDocument& document, xmlNodePtr node, std::string_view xpath,
                                            const ATLXPathVariables* variables, platform::Error* error) {
    const std::string expression(xpath);
    // c_str() would end at the NUL, and only the part before it would be evaluated.
    if (expression.find('\0') != std::string::npos) {
        platform::setError(error, platform::Error::withDescription(std::string(kATLXMLErrorDomain), 1,
                                                                   "XPath expression contains a NUL byte"));
        return std::nullopt;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(document.doc());
    if (!ctx) return std::nullopt;
    XPathErrorSink sink;
    // The sink is local, which is enough because ctx is freed before this function returns.
    ctx->userData = &sink;
    ctx->error = collectXPathError;
    ctx->node = node;
    xmlXPathRegisterFunc(ctx, BAD_CAST "qz-matches", qzMatches);
    if (variables) {
        for (const auto& [name, value] : *variables) {
            // Values are bound as XPath strings and not pasted into the expression, so quotes in
            // them need no escaping.
            if (xmlXPathRegisterVariable(ctx, BAD_CAST name.c_str(), xmlXPathNewString(BAD_CAST value.c_str())) != 0) {
                xmlXPathFreeContext(ctx);
                platform::setError(error, platform::Error::withDescription(std::string(kATLXMLErrorDomain), 2,
                                                                           "cannot bind XPath variable " + name));
                return std::nullopt;
            }
        }
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), ctx);
    xmlXPathFreeContext(ctx);
    if (!result) {
        platform::setError(error, platform::Error::withDescription(
                                      std::string(kATLXMLErrorDomain), 1,
                                      "invalid XPath expression \"" + expression + "\"" +
                                          (sink.message.empty() ? std::string() : ": " + sink.message)));
        return std::nullopt;
    }
    ATLXMLNodeList nodes;
    // An expression that yields a string, number or boolean is no error; it returns an empty list.
    if (result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            if (auto n = document.nodeFor(result->nodesetval->nodeTab[i])) nodes.push_back(std::move(n));
        }
    }
    // Frees the result set but not the tree nodes it pointed to, which the document owns.
    xmlXPathFreeObject(result);
    return nodes;
}

}  // namespace outside
