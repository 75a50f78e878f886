// Scenario files: any bytes give a scenario or a clear error, and an accepted scenario makes a device.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DeviceState.h"
#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::Error error;
    auto scenario = simprinter::parseScenario(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!scenario) return 0;
    std::vector<std::string> trees = scenario->trees.keys();
    simprinter::DeviceState state(std::move(*scenario), "");
    (void)state.discoveryDocument();
    for (const auto& t : trees) (void)state.treeDocument(t);
    return 0;
}
