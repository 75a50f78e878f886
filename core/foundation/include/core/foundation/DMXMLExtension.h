// XML document and element extensions over libxml2.
//
// Parsing never touches the network, substitutes no entities and loads no DTD.
// Elements are xmlNode pointers valid while their document lives.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

using DMXMLDocumentRef = std::shared_ptr<xmlDoc>;

// Parses data; when that fails, parses again in recovery ("tidy") mode and keeps the
// result only when it has a root element. The error gets the first attempt's error,
// replaced by the second's when that reports one, also when a document is returned.
// No data: nullptr and kDMGenericErrorDomain -1001.
DMXMLDocumentRef com_qz_kpw_DocumentWithData(const platform::Data* data, platform::Error* error = nullptr);
DMXMLDocumentRef com_qz_kpw_DocumentWithXMLString(const std::string* text, platform::Error* error = nullptr);

// The first child element with that qualified name ("prefix:local" or "local").
xmlNode* com_qz_kpw_elementForName(const xmlNode* element, std::string_view name);
// The first child element of that local name in namespace uri.
xmlNode* com_qz_kpw_elementForLocalName(const xmlNode* element, std::string_view localName, std::string_view uri);
// Every direct child element with that local name, any namespace, in document order.
std::vector<xmlNode*> com_qz_kpw_elementsForLocalName(const xmlNode* element, std::string_view localName);
xmlNode* com_qz_kpw_elementForLocalName(const xmlNode* element, std::string_view localName);
// Sets the text of the first child with that local name, or appends such a child.
void KPWSetStringValue(xmlNode* element, const std::string* value, const std::string* localName);

// The element's text content (helper for callers).
std::string DMXMLStringValue(const xmlNode* element);

DM_EXPORT_END
