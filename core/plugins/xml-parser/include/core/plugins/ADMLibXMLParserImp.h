// ADMLibXMLParserImp: the XML parser plug-in on libxml2, serving the class
// names "ADMLibXMLParserImp" and "ADMNSXMLParserImp".
#pragma once

#include <cstddef>

#include "core/modelinfo/ADMXMLParserFactory.h"

// Parses with no network access, no external entities and no DTD loading;
// entity references that are not predefined are dropped, and text made only
// of white space between elements is dropped. Input above kMaxDocumentSize is
// refused. Stateless; any thread.
class ADMLibXMLParserImp final : public IDMXMLParser {
public:
    static constexpr std::size_t kMaxDocumentSize = 16u << 20;  // bytes

    std::shared_ptr<ADMXMLElementImp> parseData(const platform::Data& data,
                                                std::string* errorDescription = nullptr) override;

    // Registers both class names with the parser factory. The bundle does this
    // when loaded; programs and tests that link the parser in call it directly.
    static void registerClasses();
};
