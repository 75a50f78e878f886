// Fuzzer: any bytes give a tree or an error, never a crash.
#include <cstddef>
#include <cstdint>

#include "core/plugins/ADMLibXMLParserImp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ADMLibXMLParserImp parser;
    std::string error;
    if (auto root = parser.parseData(platform::Data(data, data + size), &error)) (void)root->value();
    return 0;
}
