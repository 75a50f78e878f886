// Feeds one frame body to a transport-proxy decoder: the member picked by the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/transport/DMTransportProxyWire.h"
#include "platform/ipc/SocketFrame.h"

namespace {
#if defined(TRANSPORT_FUZZ_request)
constexpr std::string_view kMembers[] = {kDMProxyCreateAndOpen, kDMProxyClose, kDMProxyCheckIsOpened, kDMProxyReadUpTo,
                                         kDMProxyReadOf, kDMProxyWrite, kDMProxyScheduleRead, kDMProxyScheduleWrite};
#elif defined(TRANSPORT_FUZZ_reply)
// The two schedule members are left out because they travel one-way and so have no reply to
// decode.
constexpr std::string_view kMembers[] = {kDMProxyCreateAndOpen, kDMProxyClose, kDMProxyCheckIsOpened, kDMProxyReadUpTo,
                                         kDMProxyReadOf, kDMProxyWrite};
#else
// Built when neither macro is defined: the callbacks that go to the peer.
constexpr std::string_view kMembers[] = {kDMPeerDidWriteDataOfLength, kDMPeerAsyncWriteFinished, kDMPeerDidRetrieveData,
                                         kDMPeerAsyncReadFinished, kDMPeerDidFailWithError};
#endif
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Empty input has no selector byte to read; a single byte passes and gives the frame decoder
    // an empty body.
    if (size < 1) return 0;
    // The remainder keeps any byte in range: 10 picks index 2 of the eight request members, but
    // index 4 of the six reply members. Reordering a list changes what saved inputs exercise.
    const auto member = kMembers[data[0] % std::size(kMembers)];
    // The body starts after the selector, without the four-byte length that precedes it on the
    // socket. Only its arguments are used later, so a member named inside it does not affect the
    // choice.
    auto message = platform::ipc::decodeSocketMessageBody(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!message) return 0;
#if defined(TRANSPORT_FUZZ_request)
    (void)DMDecodeProxyRequest(member, message->arguments);
#elif defined(TRANSPORT_FUZZ_reply)
    (void)DMDecodeProxyReply(member, message->arguments);
#else
    (void)DMDecodePeerCallback(member, message->arguments);
#endif
    return 0;
}
