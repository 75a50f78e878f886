// outside::XMLDocument: one parsed repository document and its table of node objects.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "outside/driver-core/ATLXMLNode.h"
#include "platform/foundation/Error.h"

namespace outside {

class XMLDocument : public std::enable_shared_from_this<XMLDocument> {
public:
    // Parses without network, entity substitution or DTD loading; documents that
    // declare entities are refused.
    static std::shared_ptr<XMLDocument> parseFile(const std::string& path, platform::Error* error);
    static std::shared_ptr<XMLDocument> parseMemory(const std::string& bytes, const std::string& name,
                                                    platform::Error* error);
    ~XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    xmlDocPtr doc() const { return doc_; }
    // The one live object for node (made on first request); null for node kinds
    // that have no object (namespaces, the document node).
    std::shared_ptr<ATLXMLNode> nodeFor(xmlNodePtr node);
    void forget(xmlNodePtr node);

private:
    explicit XMLDocument(xmlDocPtr doc) : doc_(doc) {}
    static std::shared_ptr<XMLDocument> adopt(xmlDocPtr doc, const std::string& name, platform::Error* error);
    xmlDocPtr doc_;
    std::mutex mutex_;  // guards nodes_
    std::unordered_map<xmlNodePtr, std::weak_ptr<ATLXMLNode>> nodes_;
};

// Evaluates xpath with node as context (qz-matches registered, variables bound).
std::optional<ATLXMLNodeList> evaluateXPath(XMLDocument& document, xmlNodePtr node, std::string_view xpath,
                                            const ATLXPathVariables* variables, platform::Error* error);

}  // namespace outside
