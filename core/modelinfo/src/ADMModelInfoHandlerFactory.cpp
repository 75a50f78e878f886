// Format sniffing of model documents.
#include "core/modelinfo/ADMModelInfoHandlerFactory.h"

#include <cstring>

#include "ModelInfoLog.h"
#include "core/modelinfo/ADMModelInfoHandler.h"

// Recognises a document's format from its opening bytes, and handlerForData() picks the matching
// handler or returns null with a warning. The file back end uses the same test to tell plain
// documents from enciphered ones.
int ADMModelInfoHandlerFactory::infoFormatForData(const platform::Data& data) {
    if (data.empty()) return kDMInfoFormatOther;
    const std::size_t n = std::min<std::size_t>(data.size(), 200);
    std::string head(reinterpret_cast<const char*>(data.data()), n);
    // Cuts at the first NUL byte, so UTF-16 text is not recognised; the string's own terminator
    // bounds strlen().
    head.resize(std::strlen(head.c_str()));
    // Tested first because an XML property list usually starts with "<?xml" too.
    if (head.find("<plist") != std::string::npos) return kDMInfoFormatPlist;
    if (head.find("<?xml") != std::string::npos) return kDMInfoFormatXML;
    return kDMInfoFormatOther;
}

std::shared_ptr<ADMModelInfoHandler> ADMModelInfoHandlerFactory::handlerForData(const platform::Data& data,
                                                                               const std::string& table) {
    switch (infoFormatForData(data)) {
    case kDMInfoFormatXML: return ADMXMLModelInfoHandler::create(data, table);
    case kDMInfoFormatPlist: return ADMPlistModelInfoHandler::create(data, table);
    default:
        modelinfo_log::warning(fmt::format("ModelInfo: unknown format of the model info file in '{}' table", table));
        return nullptr;
    }
}
