// Launch URLs and query texts from any process on the session bus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "alerts-common/KVRNSURLExtensions.h"

// Runs the input as a launch URL down to its "force" value, then hands the same bytes whole to the
// scanner and the boolean reader, so text that is no launch URL reaches them too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = QzAlertsReadLaunchURL(text)) {
        auto parameters = com_orvane_ch_queryParameters(url->query);
        if (parameters && parameters->count("force")) (void)QzAlertsBoolValue(parameters->at("force"));
    }
    std::size_t count = 0;
    com_orvane_ch_enumerateQueryParametersUsingBlock(std::string(text), [&](const std::string& k, const std::string&, bool& stop) {
        // The scanner drops pairs with an empty key.
        if (k.empty()) __builtin_trap();
        stop = ++count > 1000000;
    });
    (void)QzAlertsBoolValue(text);
    return 0;
}
