// Device trees: any bytes give a tree or a clear error; a discovery lookup on it never faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device-model/XDMDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::Error error;
    auto tree = xdm::parseTree(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (tree) (void)xdm::treeURLForResourceType(*tree, "xdm:qzXdmShopForSupplies");
    return 0;
}
