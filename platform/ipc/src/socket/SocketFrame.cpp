// Socket frames: a big-endian length, then a binary property list dictionary.
#include "platform/ipc/SocketFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "SocketFrameInternal.h"
#include "platform/foundation/PropertyList.h"

namespace platform::ipc {
namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"request", "oneway", "reply", "callback"};

Error frameError(std::string text) {
    return Error::withDescription(std::string(kSocketErrorDomain), kSocketBadFrameError, std::move(text));
}

std::uint32_t readLength(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool encodeSocketFrame(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
                       BinaryPlistPieces& body, std::uint8_t header[4], Error* error,
                       const SocketAttachment* attachment) {
    const Value kindValue(kKindNames[static_cast<std::size_t>(kind)]);
    const Value serialValue(static_cast<long long>(serial));
    const Value memberValue(member);
    // The arguments are written where they are: a 1 MiB payload is not copied here.
    BinaryPlistWriter writer;
    if (attachment) writer.setAttachment(attachment->placeholder, attachment->bytes, attachment->size);
    Error failure;
    if (!writer.writeArgumentsFrame({{"Kind", &kindValue}, {"Serial", &serialValue}, {"Member", &memberValue}},
                                    "Arguments", arguments, body, &failure)) {
        setError(error, frameError("message cannot be encoded: " + failure.localizedDescription()));
        return false;
    }
    if (body.size() > kSocketMaxFrameSize) {
        setError(error, frameError("message of " + std::to_string(body.size()) + " bytes exceeds the frame limit"));
        return false;
    }
    const auto n = static_cast<std::uint32_t>(body.size());
    header[0] = static_cast<std::uint8_t>(n >> 24);
    header[1] = static_cast<std::uint8_t>(n >> 16);
    header[2] = static_cast<std::uint8_t>(n >> 8);
    header[3] = static_cast<std::uint8_t>(n);
    return true;
}

std::optional<Data> encodeSocketMessage(const SocketMessage& message, Error* error) {
    BinaryPlistPieces body;
    std::uint8_t header[kSocketFrameHeaderSize];
    if (!encodeSocketFrame(message.kind, message.serial, message.member, message.arguments, body, header, error)) {
        return std::nullopt;
    }
    return body.flatten(std::string_view(reinterpret_cast<const char*>(header), sizeof header));
}

std::optional<SocketMessage> decodeSocketMessageBody(std::string_view body, Error* error) {
    Error failure;
    auto value = PropertyList::readIPC(body, &failure, kSocketMaxFrameSize);
    if (!value) {
        setError(error, frameError("frame body is not a property list: " + failure.localizedDescription()));
        return std::nullopt;
    }
    Dictionary* d = value->isDictionary() ? value->mutableDictionary() : nullptr;
    if (!d) {
        setError(error, frameError("frame body is not a dictionary"));
        return std::nullopt;
    }
    const Value* kind = d->find("Kind");
    const Value* serial = d->find("Serial");
    const Value* member = d->find("Member");
    Value* arguments = d->find("Arguments");
    if (!kind || !kind->string() || !serial || !serial->isInteger() || serial->toInt() < 0 || !member ||
        !member->string() || !arguments || !arguments->array()) {
        setError(error, frameError("frame body lacks Kind, Serial, Member or Arguments"));
        return std::nullopt;
    }
    SocketMessage message;
    std::size_t k = 0;
    while (k < kKindNames.size() && kKindNames[k] != *kind->string()) ++k;
    if (k == kKindNames.size()) {
        setError(error, frameError("unknown frame kind \"" + *kind->string() + "\""));
        return std::nullopt;
    }
    message.kind = static_cast<SocketMessageKind>(k);
    message.serial = static_cast<std::uint64_t>(serial->toInt());
    message.member = *member->string();
    message.arguments = std::move(*arguments->mutableArray());
    return message;
}

bool SocketFrameDecoder::feed(const std::uint8_t* bytes, std::size_t length, std::vector<SocketMessage>& out,
                              Error* error) {
    while (length > 0) {
        auto [room, roomSize] = space();
        if (!room) return commit(0, out, error);
        const std::size_t take = std::min(length, roomSize);
        std::memcpy(room, bytes, take);
        bytes += take;
        length -= take;
        if (!commit(take, out, error)) return false;
    }
    return !failed_ || (setError(error, frameError("stream already failed")), false);
}

std::pair<std::uint8_t*, std::size_t> SocketFrameDecoder::space() {
    if (failed_) return {nullptr, 0};
    if (headerFill_ < kSocketFrameHeaderSize) return {header_ + headerFill_, kSocketFrameHeaderSize - headerFill_};
    const std::size_t room = std::min<std::size_t>(bodyCapacity_, bodyLength_);
    if (bodyFill_ == room) {
        // Grow with what arrives, so a declared length alone claims at most 4 MiB.
        const std::size_t grown = std::min<std::size_t>(std::max<std::size_t>(bodyCapacity_ * 2, 4u << 20), bodyLength_);
        std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
        if (bodyFill_ > 0) std::memcpy(bigger.get(), body_.get(), bodyFill_);
        body_ = std::move(bigger);
        bodyCapacity_ = grown;
    }
    return {body_.get() + bodyFill_, std::min<std::size_t>(bodyCapacity_, bodyLength_) - bodyFill_};
}

bool SocketFrameDecoder::commit(std::size_t n, std::vector<SocketMessage>& out, Error* error) {
    if (failed_) {
        setError(error, frameError("stream already failed"));
        return false;
    }
    if (headerFill_ < kSocketFrameHeaderSize) {
        headerFill_ += n;
        if (headerFill_ < kSocketFrameHeaderSize) return true;
        bodyLength_ = readLength(header_);
        if (bodyLength_ == 0 || bodyLength_ > kSocketMaxFrameSize) {
            failed_ = true;
            setError(error, frameError("declared frame length " + std::to_string(bodyLength_) + " is out of bounds"));
            return false;
        }
        bodyFill_ = 0;
        return true;
    }
    bodyFill_ += n;
    if (bodyFill_ < bodyLength_) return true;
    auto message = decodeSocketMessageBody(
        std::string_view(reinterpret_cast<const char*>(body_.get()), bodyLength_), error);
    headerFill_ = 0;
    bodyFill_ = 0;
    if (bodyCapacity_ > (4u << 20)) {
        body_.reset();
        bodyCapacity_ = 0;
    }
    if (!message) {
        failed_ = true;
        return false;
    }
    out.push_back(std::move(*message));
    return true;
}

std::size_t SocketFrameDecoder::bytesWanted() const {
    if (headerFill_ < kSocketFrameHeaderSize) return kSocketFrameHeaderSize - headerFill_;
    return bodyLength_ - bodyFill_;
}

}  // namespace platform::ipc
