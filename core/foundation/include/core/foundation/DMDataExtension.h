// Byte-data extensions: base-64 and hexadecimal forms, MD5 fold, NUL test.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

// Base-64 (RFC 4648 alphabet, "=" padding, no line breaks): 4 * ceil(n / 3) bytes.
platform::Data com_qz_kpw_base64Data(const platform::Data& data);
std::string com_qz_kpw_base64String(const platform::Data& data);
// Two upper-case hexadecimal digits per byte, no separators.
std::string com_qz_kpw_hexadecimalRepresentationString(const platform::Data& data);
// The MD5 digest read as two little-endian 64-bit words, combined with exclusive or.
std::uint64_t com_qz_kpw_MD5Hash(const platform::Data& data);
// True when any byte is zero; false for empty data.
bool com_qz_kpw_hasNULLTermination(const platform::Data& data);

DM_EXPORT_END
