// Fuzzes the device-ID helpers over any text; ranges must stay inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/services/DMDeviceID.h"

namespace {
void checkRange(const DMRange& r, std::size_t size) {
    if (r.length > 0 && (r.location < 0 || static_cast<std::size_t>(r.location + r.length) > size)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte splits the rest into a value list and a device ID.
    const std::size_t cut = 1 + data[0] % (size - 1);
    const std::string values(reinterpret_cast<const char*>(data + 1), cut - 1);
    const std::string id(reinterpret_cast<const char*>(data + cut), size - cut);

    (void)DeviceIDCreateValueList(id, "MODEL:", "MDL:");
    (void)DeviceIDCreateValueList(id, "", "CMD:");
    checkRange(DeviceIDSupportedValue(values, id, "COMMAND SET:", "CMD:"), values.size());
    checkRange(DelimitSubstring(id, ";", static_cast<std::ptrdiff_t>(data[0]) - 8, static_cast<std::ptrdiff_t>(size)),
               id.size());
    char *model = nullptr, *maker = nullptr, *description = nullptr;
    ParseDeviceStatusString(id.c_str(), &model, &maker, &description);
    std::free(model);
    std::free(maker);
    std::free(description);
    std::optional<std::string> m, v, d;
    (void)ParseDeviceStatusCFString(id, &m, &v, &d);
    (void)CheckBiDiChannelExists(id.c_str(), data[0]);
    return 0;
}
