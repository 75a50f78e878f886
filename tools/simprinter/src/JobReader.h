// simprinter job reading: a captured job read as the device reads it, summed up for the action log.
#pragma once

#include <cstdint>
#include <string>

namespace simprinter {

inline constexpr std::uint64_t kMaxReadJob = 256ull << 20;  // bytes; larger captures are kept but not read

// Reads the capture at path with the device-side reader and returns one log text: the
// language and the pages rebuilt (with their sizes), or the framing fault and how many pages
// were rebuilt before it.
std::string describeCapturedJob(const std::string& path, std::uint64_t bytes);

}  // namespace simprinter
