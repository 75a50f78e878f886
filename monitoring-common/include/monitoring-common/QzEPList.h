// Enciphered model data ("eplist"): a 16-byte header the reader skips, then Triple-DES
// (CBC, PKCS#7 padding) cipher text of a property list with a dictionary on top.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

using QzEPListKey = std::array<std::uint8_t, 24>;
using QzEPListIV = std::array<std::uint8_t, 8>;

// The build's key and initialisation vector (settings ORVANE_EPLIST_KEY and ORVANE_EPLIST_IV).
const QzEPListKey& QzEPListBuildKey();
const QzEPListIV& QzEPListBuildIV();

// Largest eplist file read; model data is a few hundred KiB.
inline constexpr std::size_t kQzEPListMaxSize = 8u << 20;
// What the writer puts into the header.
inline constexpr std::array<std::uint8_t, 16> kQzEPListHeader = {'O', 'R', 'V', 'E', 'P', 'L', 'I', 'S',
                                                                  'T', ' ', '1', 0,   0,   0,   0,   0};

// The plain text of file, or none: too short or too large, not whole blocks, bad padding.
std::optional<platform::Data> QzDecipherEPListData(const platform::Data& file, const QzEPListKey& key,
                                                   const QzEPListIV& iv);
// The dictionary file holds, or none when any step fails (a wrong key ends here too).
std::optional<platform::Dictionary> QzReadEPList(const platform::Data& file, const QzEPListKey& key = QzEPListBuildKey(),
                                                 const QzEPListIV& iv = QzEPListBuildIV());
// Header and cipher text of plain.
platform::Data QzEncipherEPListData(const platform::Data& plain, const QzEPListKey& key = QzEPListBuildKey(),
                                    const QzEPListIV& iv = QzEPListBuildIV());

// Parses 2·N hexadecimal digits into N bytes; false on anything else.
bool QzParseHexBytes(std::string_view hex, std::uint8_t* out, std::size_t n);
