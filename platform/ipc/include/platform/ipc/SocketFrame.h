// platform::ipc socket frames: the messages of request/reply services on a Unix stream socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ipc {

// Error domain and codes of socket services and connections.
inline constexpr std::string_view kSocketErrorDomain = "com.orvane.ipc.socket";
inline constexpr long long kSocketNoServiceError = 1;       // nobody listens and the service could not be started
inline constexpr long long kSocketInterruptedError = 2;     // the service went away during or before the call
inline constexpr long long kSocketInvalidatedError = 3;     // the connection was invalidated
inline constexpr long long kSocketTimedOutError = 4;        // no reply by the deadline
inline constexpr long long kSocketBadFrameError = 5;        // a frame broke the format or the size limit
inline constexpr long long kSocketAccessDeniedError = 6;    // the peer runs as another user
inline constexpr long long kSocketAlreadyRunningError = 7;  // another instance of the service listens
inline constexpr long long kSocketNoRuntimeDirError = 8;    // $XDG_RUNTIME_DIR unset or unsafe

// The largest frame body either end sends or accepts.
inline constexpr std::uint32_t kSocketMaxFrameSize = 64u << 20;
// Bytes of the big-endian length that precedes every body.
inline constexpr std::size_t kSocketFrameHeaderSize = 4;
// Data values of this size or more are written first in a body (the first such value),
// and a decoder receives a body that starts with one straight into the value's buffer.
inline constexpr std::size_t kSocketLeadDataSize = 64u << 10;

enum class SocketMessageKind {
    Request,   // client to service; answered by one Reply with the same serial
    OneWay,    // client to service; never answered
    Reply,     // service to client; serial names the request
    Callback,  // service to client, unsolicited; never answered
};

// A descriptor that came with a frame (SCM_RIGHTS), closed when its last holder drops it.
class SocketDescriptor {
public:
    explicit SocketDescriptor(int fd) noexcept : fd_(fd) {}
    ~SocketDescriptor();
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;
    int fd() const { return fd_; }

private:
    const int fd_;
};

// One message. The body on the wire is a binary property list dictionary
// {"Kind": string, "Serial": integer, "Member": string, "Arguments": array}.
struct SocketMessage {
    SocketMessageKind kind = SocketMessageKind::Request;
    std::uint64_t serial = 0;  // requests and replies; 0 for one-way messages and callbacks
    std::string member;        // the operation; empty in replies
    Array arguments;           // positional arguments or reply values
    // A descriptor the sender passed with this frame (at most one); none for most messages.
    std::shared_ptr<const SocketDescriptor> descriptor;
};

// Bytes a data value of the arguments is sent from, so a large payload the caller keeps
// goes to the socket without first being copied into a value. On the wire the value is
// an ordinary data object; only the sender's memory differs.
// A descriptor can go along too: the receiver gets its own copy, the sender keeps this one.
struct SocketAttachment {
    const Value* placeholder = nullptr;  // a data value inside the arguments (its own bytes unused)
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    int descriptor = -1;                 // passed with the frame when >= 0
};

// Encodes message as one frame (length and body). Nullopt when the arguments hold
// a value a property list cannot carry or the body would exceed kSocketMaxFrameSize.
[[nodiscard]] std::optional<Data> encodeSocketMessage(const SocketMessage& message, Error* error = nullptr);

// Decodes one frame body (without its length).
[[nodiscard]] std::optional<SocketMessage> decodeSocketMessageBody(std::string_view body, Error* error = nullptr);

// Cuts a byte stream into frames. Holds at most one partial frame; a declared length
// over kSocketMaxFrameSize fails before any of its body is buffered. A body that starts
// with a large data value (as this platform's writer puts it) has that value's bytes
// received straight into the decoded value's buffer, not copied out of the body.
class SocketFrameDecoder {
public:
    // Appends bytes and moves every complete message to out. False on the first bad
    // frame (error set); the decoder is then spent and the stream must be closed.
    bool feed(const std::uint8_t* bytes, std::size_t length, std::vector<SocketMessage>& out,
              Error* error = nullptr);
    // Bytes still needed to finish the frame in progress (the header counts).
    std::size_t bytesWanted() const;
    // Bytes of memory the frame in progress holds (0 between frames).
    std::size_t bytesHeld() const;

    // For reading straight from a descriptor: room for the next bytes of the frame in
    // progress (never past its end), then commit(n) for the n bytes put there.
    std::pair<std::uint8_t*, std::size_t> space();
    bool commit(std::size_t n, std::vector<SocketMessage>& out, Error* error = nullptr);

    // Takes back the buffer of a large data value from a message the caller is done with,
    // so the next frame's value is received into it without a fresh allocation.
    void recycle(SocketMessage& used);

private:
    struct Region {
        std::uint8_t* at;
        std::size_t size;
    };
    Region region();
    bool bodyDone(std::vector<SocketMessage>& out, Error* error);
    bool decideLead();
    std::optional<SocketMessage> decodeWithLead(Error* error);
    void growBody(std::size_t wanted);

    std::uint8_t header_[kSocketFrameHeaderSize] = {};
    std::size_t headerFill_ = 0;
    std::uint32_t bodyLength_ = 0;     // declared length once the header is in
    std::unique_ptr<std::uint8_t[]> body_;  // the body without the lead value's bytes; not zeroed
    std::size_t bodyCapacity_ = 0;
    std::size_t bodyFill_ = 0;         // bytes in body_
    std::size_t streamFill_ = 0;       // bytes of the body received
    bool leadDecided_ = false;
    std::size_t leadAt_ = 0;           // with a lead value: where its bytes start in the body
    std::size_t leadEnd_ = 0;          // and end (0: no lead value)
    Data lead_;                        // its bytes; grows with what arrives
    Data spare_;                       // a recycled buffer for the next lead value
    bool failed_ = false;
};

}  // namespace platform::ipc
