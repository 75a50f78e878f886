// The stored form of an event's additional information: a binary property list.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/foundation/Value.h"

// Blobs above this size are not decoded.
inline constexpr std::size_t kQzAdditionalInfoMaxBytes = 1u << 20;

// The dictionary as a binary property list ("bplist00"); nullopt when it holds a value a
// property list cannot (null).
std::optional<platform::Data> QzEncodeAdditionalInfo(const platform::Dictionary& info);

// The dictionary of a stored blob. A missing, oversized or malformed blob, or one that holds
// anything but a dictionary, reads as empty: other processes write this column.
platform::Dictionary QzDecodeAdditionalInfo(const platform::Value& blob);
