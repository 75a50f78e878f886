// Device strings of open events on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/launch/WZTDeviceString.h"

// Runs the parser, the URI builder and two name checks over the same bytes; results are dropped,
// so only a crash or hang shows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Takes pointer and size, so embedded zero bytes stay in the text and empty input gives an
    // empty string.
    std::string text(reinterpret_cast<const char*>(data), size);
    WZTDeviceString parsed = WZTParseDeviceString(text);
    std::string refusal;
    (void)WZTDeviceStringURI(parsed, &refusal);
    (void)WZTIsAddressLiteralOrHostName(text);
    (void)WZTIsValidQueueName(text);
    return 0;
}
