// The genuine-supply record as any user may have left it: reading never crashes, and what it
// keeps has the record's shape (serial -> key -> colour names).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/monitor/QzSupplyInfoProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const platform::Dictionary record = QzSupplyInfoRecordFromBytes(bytes);
    for (const auto& [serial, device] : record) {
        if (!device.dictionary()) std::abort();
        for (const auto& [key, list] : *device.dictionary()) {
            if (!list.array()) std::abort();
            for (const auto& c : *list.array())
                if (!c.string()) std::abort();
        }
    }
    return 0;
}
