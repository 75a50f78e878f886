// Change and front-panel feeds (with the trees and values a change feed may carry): any bytes
// give a feed or a clear error, and a carried value is written into a tree or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device-model/XDMDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::Error error;
    if (auto feed = xdm::parseChangeFeed(text, &error)) {
        XDMTree tree;
        tree.name = "Supplies";
        tree.content = platform::Dictionary{
            {"K", platform::Value(platform::Dictionary{{"level", platform::Value(1)}})},
            {"list", platform::Value(platform::Array{platform::Value(platform::Dictionary{})})}};
        for (const auto& c : feed->changes)
            if (c.value) (void)xdm::applySet(tree, c.path, *c.value);
    }
    (void)xdm::parsePanelFeed(text, &error);
    return 0;
}
