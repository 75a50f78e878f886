// TXT rdata from the network: any bytes, read into entries that keep the record's limits.
#include <cstdint>
#include <string_view>

#include "DMTXTRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = DMTXTRecord::fromRData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record.entries().size() > kDMTXTEntryCap) __builtin_trap();
    for (const auto& e : record.entries()) {
        if (e.key.empty() || e.value.size() > kDMTXTValueCap) __builtin_trap();
        if (record.find(e.key) != &e) __builtin_trap();  // keys are unique
    }
    return 0;
}
