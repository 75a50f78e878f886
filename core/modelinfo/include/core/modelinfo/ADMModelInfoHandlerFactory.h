// ADMModelInfoHandlerFactory: format sniffing and handler creation.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class ADMModelInfoHandler;

enum : int {
    kDMInfoFormatPlist = 0,  // "<plist" in the first 200 bytes
    kDMInfoFormatXML = 1,    // "<?xml" in the first 200 bytes
    kDMInfoFormatOther = 2,  // anything else, or no data
};

class ADMModelInfoHandlerFactory {
public:
    ADMModelInfoHandlerFactory() = delete;
    // The first 200 bytes, up to the first zero byte, searched for "<plist", then "<?xml".
    static int infoFormatForData(const platform::Data& data);
    // A handler for the document, or empty (logged) for format 2.
    [[nodiscard]] static std::shared_ptr<ADMModelInfoHandler> handlerForData(const platform::Data& data,
                                                                            const std::string& table);
};

DM_EXPORT_END
