// libFuzzer target for model documents as the model database holds them: any bytes
// give a tree or nothing, and a tree answers its value without crashing.
#include <cstddef>
#include <cstdint>

#include "core/modelinfo/ADMInfo.h"
#include "core/modelinfo/ADMModelInfoHandler.h"
#include "core/modelinfo/ADMModelInfoHandlerFactory.h"
#include "core/plugins/ADMLibXMLParserImp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (ADMLibXMLParserImp::registerClasses(), true);
    (void)registered;
    auto handler = ADMModelInfoHandlerFactory::handlerForData(platform::Data(data, data + size), "Fuzz");
    if (!handler) return 0;
    if (auto info = handler->info()) (void)info->value().description();
    return 0;
}
