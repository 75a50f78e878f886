// platform::writeAll.
#include "platform/foundation/Descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool writeAll(int fd, const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take only part: with 4 of 10 bytes taken, the loop goes on with the
        // remaining 6. After a failure, earlier parts stay written.
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
