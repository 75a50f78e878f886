// The "*%XML:" extraction and property-list parse over arbitrary PPD bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "print-settings/ComOrvaneAPZPPDReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)ComOrvaneAPZPPDReader::XMLAttributesOfText(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
