// ARasterInfo: unsigned 32-bit entries of a plane's geometry dictionary.
#include "raster-filter/pipeline/ARasterInfo.h"

#include <limits>

// Keeps plane geometry as signed 64-bit dictionary numbers and reads them back as 32 bits, giving
// 0 for a missing, non-numeric or out-of-range entry.
std::uint32_t ARasterInfo::get(std::string_view key) const {
    const platform::Value* value = dictionary_.find(key);
    if (!value || !value->isNumber()) return 0;
    std::int64_t v = value->toInt();
    // Without this test 4294967297 would wrap to 1 in the cast.
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return 0;
    return static_cast<std::uint32_t>(v);
}

void ARasterInfo::set(std::string_view key, std::uint32_t value) {
    dictionary_.set(std::string(key), static_cast<std::int64_t>(value));
}
