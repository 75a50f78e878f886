// platform::writeAll: the whole of a buffer to a descriptor.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes every byte, going on after interrupted and partial writes. False on the
// first failing write (errno set); what was written before stays written.
bool writeAll(int fd, const void* bytes, std::size_t length);
inline bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

}  // namespace platform
