// Change and front-panel feeds (with the trees a change feed may carry): any bytes give a feed or a clear error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device-model/XDMDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Error error;
    (void)xdm::parseChangeFeed(text, &error);
    (void)xdm::parsePanelFeed(text, &error);
    return 0;
}
