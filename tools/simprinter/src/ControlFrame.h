// simprinter control frames: a 4-byte big-endian length, then a binary property list (a dictionary).
#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace simprinter {

inline constexpr std::size_t kMaxControlFrame = 1u << 20;  // bytes of one frame's property list

// Request: {"Arguments": [words]}. Reply: {"OK": bool, "Output": text, "Error": text}.
[[nodiscard]] bool writeControlFrame(int fd, const platform::Dictionary& message, platform::Error* error = nullptr);
// Blocks until a whole frame arrived, the peer closed, or timeoutMs passed (-1: no limit).
[[nodiscard]] std::optional<platform::Dictionary> readControlFrame(int fd, int timeoutMs, platform::Error* error = nullptr);

}  // namespace simprinter
