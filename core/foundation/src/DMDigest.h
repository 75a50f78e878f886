// MD5 fold shared by the data and string extensions (private).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmdigest {
// The MD5 digest read as two little-endian 64-bit words combined with exclusive or.
std::uint64_t md5Fold(const std::uint8_t* bytes, std::size_t length);
}
