// Fuzzes the socket frame decoder with arbitrary byte streams, fed in uneven pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ipc/SocketFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ipc::SocketFrameDecoder decoder;
    std::vector<platform::ipc::SocketMessage> out;
    std::size_t at = 0;
    std::size_t step = 1;
    while (at < size) {
        const std::size_t n = std::min(step, size - at);
        if (!decoder.feed(data + at, n, out)) break;
        at += n;
        step = step * 3 % 17 + 1;
    }
    for (const auto& m : out) {
        // Whatever was accepted must encode again.
        (void)platform::ipc::encodeSocketMessage(m);
    }
    return 0;
}
