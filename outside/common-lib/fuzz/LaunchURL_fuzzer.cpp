// Random fields through the launch-URL builder and back through an independent reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "../tests/support/LaunchURLReader.h"
#include "common-lib/WZTLaunchURL.h"

namespace {

// What the utility's reader makes of a "params" value.
std::string asRead(std::string value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "wendalassistant" ? std::string("WendalAssistant") : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string uri = in.ConsumeRandomLengthString(256);
    const std::string serial = in.ConsumeRandomLengthString(64);
    const std::string action = in.ConsumeRandomLengthString(128);
    std::vector<std::string> params;
    const int count = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) params.push_back(in.ConsumeRandomLengthString(64));

    const auto url = com_qz_ch_launchUtilityURLWithDeviceURI(uri, serial, action, params);
    if (uri.empty()) {
        if (url) std::abort();
        return 0;
    }
    if (!url) std::abort();
    // Values that are not UTF-8 are refused by the utility's reader, so only valid ones round-trip.
    bool valid = launchurl::validUTF8(uri) && launchurl::validUTF8(serial) && launchurl::validUTF8(action);
    for (const auto& p : params) valid = valid && launchurl::validUTF8(p);
    const launchurl::Reading r = launchurl::read(*url);
    if (!r.unknown.empty()) std::abort();  // no value ever splits into a parameter of its own
    if (!valid) return 0;
    if (!r.invalid.empty() || r.uri != uri) std::abort();
    if (r.serialNumber != (serial.empty() ? std::nullopt : std::optional<std::string>(serial))) std::abort();
    if (r.action != (action.empty() ? std::nullopt : std::optional<std::string>(action))) std::abort();
    std::vector<std::string> expected;
    for (const auto& p : params) expected.push_back(asRead(p));
    if (r.params != expected) std::abort();
    return 0;
}
