// Decoders of the two compressed row formats a QX90 receives under compression method 9.
//
// Both rebuild a row from the row before it in the same plane (the seed row): commands skip
// bytes or pixels that stay as in the seed and replace the rest. A row whose commands run past
// its end, or past the row's width, is malformed: a device has nowhere to put those bytes.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx90reader {

// Replacement delta row (1-bit planes). row holds the seed on entry and the new row on
// success. False with *error when the commands are malformed or leave the row.
[[nodiscard]] bool DecodeReplacementDeltaRow(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>* row,
                                             std::string* error);

// RGB delta row (24-bit colour planes, three bytes a pixel). row holds the seed on entry
// and the new row on success; blues keep the seed's lowest bit cleared where replaced, as
// the format carries no such bit. False with *error when malformed.
[[nodiscard]] bool DecodeRGBDeltaRow(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>* row,
                                     std::string* error);

}  // namespace qx90reader
