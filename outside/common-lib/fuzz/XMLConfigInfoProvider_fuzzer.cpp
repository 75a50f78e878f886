// Any bytes as a configuration document: a tree or an error dictionary, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common-lib/WZTXMLConfigInfoProvider.h"

namespace {

void walk(const std::shared_ptr<WZTInfo>& info, int depth) {
    if (!info || depth > 300) return;
    (void)info->name();
    (void)info->stringValue();
    (void)info->numberValue();
    (void)info->properties();
    (void)info->infoNamed("DeviceStates");
    for (const auto& child : info->allInfos()) walk(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::Dictionary errors;
    const auto config = WZTXMLConfigInfoProvider::configForData(
        std::string_view(reinterpret_cast<const char*>(data), size), &errors);
    if (!config && errors.empty()) std::abort();  // a refusal always says why
    walk(config, 0);
    return 0;
}
