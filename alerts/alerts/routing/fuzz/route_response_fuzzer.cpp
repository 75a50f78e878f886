// Route responses from the network: the parser never crashes, hangs or trusts a foreign target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing/WZTRouteDocuments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto response = WZTParseRouteResponse(std::string_view(reinterpret_cast<const char*>(data), size), {"route.example"});
    if (response.action && *response.action == kWZTRouteActionBrowse &&
        WZTRouteHTTPSHost(response.parameters[kWZTRouteTargetURL].stringOr()) != "route.example")
        __builtin_trap();
    return 0;
}
