// Fuzzes service URIs: any text through the parser and serviceInfoWithURI, and what parses
// through the record's accessors and generators.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceURIParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ADMServiceURIParser parser(text);
    const bool parsed = parser.parse();
    (void)parser.isStandardURI();
    if (parsed && !parser.components()) __builtin_trap();
    if (auto record = ADMServiceInfo::serviceInfoWithURI(text)) {
        (void)record->connectionParams();
        (void)record->hash();
        (void)record->universalURIWithScheme("fuzz");
        (void)record->isEqualToServiceInfo(record->copy());
        (void)record->shouldForceLegacyDeviceIDPath();
    }
    return 0;
}
