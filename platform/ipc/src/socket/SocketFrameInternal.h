// Private: a frame as its header and body pieces, for one gathered write.
#pragma once

#include <cstdint>

#include "BinaryPlistWriter.h"
#include "platform/ipc/SocketFrame.h"

namespace platform::ipc {

// Writes a message's body into pieces (payloads left in place) and its length into header.
// An attachment's bytes stand in for its placeholder and must outlive the pieces.
bool encodeSocketFrame(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
                       BinaryPlistPieces& body, std::uint8_t header[4], Error* error,
                       const SocketAttachment* attachment = nullptr);

}  // namespace platform::ipc
