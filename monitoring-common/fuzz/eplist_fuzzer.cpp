// Enciphered model data from a file: the reader must refuse anything malformed cleanly.
#include <cstddef>
#include <cstdint>

#include "monitoring-common/QzEPList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::Data file(data, data + size);
    (void)QzReadEPList(file);
    // Enciphered in front, so the fuzzer reaches the property-list reader too.
    (void)QzReadEPList(QzEncipherEPListData(file));
    return 0;
}
