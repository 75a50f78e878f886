// Socket frames: a big-endian length, then a binary property list dictionary.
#include "platform/ipc/SocketFrame.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include <unistd.h>

#include "SocketFrameInternal.h"
#include "platform/foundation/PropertyList.h"

namespace platform::ipc {
namespace {

// Turns messages into length-prefixed frames and cuts a byte stream back into messages. Decoding
// is a loop: space() names the next place to write, the caller fills some of it and commit()
// accounts for the bytes; feed() drives that pair from a buffer. A body that opens with a large
// data value has that value read into a buffer of its own, which is put back once the rest is
// decoded. A bad frame leaves the decoder failed for good. The names below are indexed by the
// message kind, so their order must match the enum.
constexpr std::array<std::string_view, 4> kKindNames = {"request", "oneway", "reply", "callback"};

Error frameError(std::string text) {
    return Error::withDescription(std::string(kSocketErrorDomain), kSocketBadFrameError, std::move(text));
}

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
// overflow a signed int. Bytes 00 00 01 2C give 300.
std::uint32_t readLength(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

SocketDescriptor::~SocketDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool encodeSocketFrame(SocketMessageKind kind, std::uint64_t serial, std::string_view member, const Array& arguments,
                       BinaryPlistPieces& body, std::uint8_t header[4], Error* error,
                       const SocketAttachment* attachment) {
    const Value kindValue(kKindNames[static_cast<std::size_t>(kind)]);
    // The serial is written as a signed integer and the decoder refuses negative ones, so it must
    // stay below 2^63.
    const Value serialValue(static_cast<long long>(serial));
    const Value memberValue(member);
    // The arguments are written where they are: a 1 MiB payload is not copied here.
    BinaryPlistWriter writer;
    if (attachment && attachment->placeholder) writer.setAttachment(attachment->placeholder, attachment->bytes, attachment->size);
    Error failure;
    if (!writer.writeArgumentsFrame({{"Kind", &kindValue}, {"Serial", &serialValue}, {"Member", &memberValue}},
                                    "Arguments", arguments, body, &failure)) {
        setError(error, frameError("message cannot be encoded: " + failure.localizedDescription()));
        return false;
    }
    // Checked before the size is narrowed to the header's 32 bits. The decoder holds a declared
    // length to the same limit.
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
    // Mutable access, because the arguments are moved out of this tree at the end.
    Dictionary* d = value->isDictionary() ? value->mutableDictionary() : nullptr;
    if (!d) {
        setError(error, frameError("frame body is not a dictionary"));
        return std::nullopt;
    }
    const Value* kind = d->find("Kind");
    const Value* serial = d->find("Serial");
    const Value* member = d->find("Member");
    Value* arguments = d->find("Arguments");
    // A negative serial is refused here, as the cast to unsigned below would turn it into a huge
    // one. Member must be present even when it is empty, as in replies. Further keys are ignored.
    if (!kind || !kind->string() || !serial || !serial->isInteger() || serial->toInt() < 0 || !member ||
        !member->string() || !arguments || !arguments->array()) {
        setError(error, frameError("frame body lacks Kind, Serial, Member or Arguments"));
        return std::nullopt;
    }
    SocketMessage message;
    // The index where the search stops is the enum's value; stopping at the table's size means
    // that no name matched.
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

namespace {

// A binary property list ends in 32 fixed bytes. Of these the code uses the offset width at byte
// 6, the object count at 8 and the offset table's position at 24.
constexpr std::size_t kTrailerSize = 32;
// "bplist00", a data marker with a following count, the count's integer marker, 8 bytes.
constexpr std::size_t kLeadProbe = 18;
// 4 MiB: the first claim for a long body or lead value, and the most that is kept in either buffer
// once a message is done.
constexpr std::size_t kGrowStep = 4u << 20;
// The stand-in for a lead value while the rest of the body is decoded: a data object of
// 14 bytes no peer can guess (marker 0x4E, then the bytes).
constexpr std::size_t kTokenSize = 14;

// Drawn once per process and then constant, so the bytes spliced into a body are the ones
// findToken() looks for.
const std::array<std::uint8_t, kTokenSize>& leadToken() {
    static const auto token = [] {
        std::array<std::uint8_t, kTokenSize> t{};
        std::random_device random;
        for (auto& b : t) b = static_cast<std::uint8_t>(random());
        return t;
    }();
    return token;
}

// Takes at most 8 bytes; with more, the first ones would be shifted out. Bytes 01 00 give 256.
std::uint64_t readBig(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards and drops what does not fit in n bytes. The callers here only
// write values smaller than those they replace, so nothing is lost.
void writeBig(std::uint64_t v, std::size_t n, std::uint8_t* p) {
    for (std::size_t i = n; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Every value of the tree holding exactly the token's bytes.
void findToken(Value& v, std::vector<Value*>& found, int depth) {
    // Bounds the recursion; values nested deeper are left as they are.
    if (depth > 64) return;
    if (const Data* d = v.data()) {
        if (d->size() == kTokenSize && std::equal(d->begin(), d->end(), leadToken().begin())) found.push_back(&v);
    } else if (Array* a = v.mutableArray()) {
        for (Value& item : *a) findToken(item, found, depth + 1);
    } else if (Dictionary* dict = v.mutableDictionary()) {
        for (auto& entry : *dict) findToken(entry.second, found, depth + 1);
    }
}

// The first data value of lead size in the tree.
Value* findLarge(Value& v, int depth) {
    if (depth > 64) return nullptr;
    // A data value below the lead size ends this branch only; the callers go on with its siblings.
    if (const Data* d = v.data()) return d->size() >= kSocketLeadDataSize ? &v : nullptr;
    if (Array* a = v.mutableArray()) {
        for (Value& item : *a)
            if (Value* hit = findLarge(item, depth + 1)) return hit;
    } else if (Dictionary* dict = v.mutableDictionary()) {
        for (auto& entry : *dict)
            if (Value* hit = findLarge(entry.second, depth + 1)) return hit;
    }
    return nullptr;
}

}  // namespace

// The input may hold part of a frame or several frames. Messages completed before a bad frame stay
// in out.
bool SocketFrameDecoder::feed(const std::uint8_t* bytes, std::size_t length, std::vector<SocketMessage>& out,
                              Error* error) {
    while (length > 0) {
        auto [room, roomSize] = space();
        // No room means an earlier failure; commit() with zero bytes sets the error for it.
        if (!room) return commit(0, out, error);
        const std::size_t take = std::min(length, roomSize);
        std::memcpy(room, bytes, take);
        bytes += take;
        length -= take;
        if (!commit(take, out, error)) return false;
    }
    // Reached after a failure only when length was zero, so even an empty feed reports a failed
    // stream.
    return !failed_ || (setError(error, frameError("stream already failed")), false);
}

// Acts only when the buffer is full and more is due. A total of 10 MiB is reached in steps of 4, 8
// and 10 MiB.
void SocketFrameDecoder::growBody(std::size_t total) {
    if (bodyFill_ < bodyCapacity_ || bodyFill_ >= total) return;
    // Grow with what arrives, so a declared length alone claims at most 4 MiB.
    const std::size_t grown = std::min<std::size_t>(std::max<std::size_t>(bodyCapacity_ * 2, kGrowStep), total);
    // Plain new leaves the bytes uninitialized, which spares zeroing memory that the stream is
    // about to fill.
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
    if (bodyFill_ > 0) std::memcpy(bigger.get(), body_.get(), bodyFill_);
    body_ = std::move(bigger);
    bodyCapacity_ = grown;
}

SocketFrameDecoder::Region SocketFrameDecoder::region() {
    if (!leadDecided_) {
        growBody(bodyLength_);
        // Asks for just the missing probe bytes, so that reading stops before a lead value has to
        // be steered into its own buffer.
        return {body_.get() + bodyFill_, kLeadProbe - streamFill_};
    }
    if (leadEnd_ != 0 && streamFill_ < leadEnd_) {
        // lead_.size() is the room claimed so far, not the bytes received. This position, counted
        // from the value's start, tells how much of it is filled.
        const std::size_t at = streamFill_ - leadAt_;
        if (at == lead_.size()) lead_.resize(std::min(leadEnd_ - leadAt_, std::max(lead_.size() * 2, kGrowStep)));
        return {lead_.data() + at, lead_.size() - at};
    }
    // body_ holds only what lies before and behind the lead value. Without one both ends are 0 and
    // this is the whole body.
    const std::size_t total = bodyLength_ - (leadEnd_ - leadAt_);
    growBody(total);
    // Limited by total as well as capacity: a larger buffer kept from an earlier frame must not
    // take in bytes of the next one.
    return {body_.get() + bodyFill_, std::min(bodyCapacity_, total) - bodyFill_};
}

// The room ends at the next boundary of header, probe, lead value or body, so one commit never
// spans two of them.
std::pair<std::uint8_t*, std::size_t> SocketFrameDecoder::space() {
    if (failed_) return {nullptr, 0};
    if (headerFill_ < kSocketFrameHeaderSize) return {header_ + headerFill_, kSocketFrameHeaderSize - headerFill_};
    const Region r = region();
    return {r.at, r.size};
}

// The outcome that counts is leadAt_ and leadEnd_: they stay 0 when the body has no usable lead
// value, and it is then read in one piece.
bool SocketFrameDecoder::decideLead() {
    leadDecided_ = true;
    const std::uint8_t* p = body_.get();
    // 0x4F marks data whose count follows as an integer object; 0x12 and 0x13 are integers of 4
    // and 8 bytes.
    if (std::memcmp(p, "bplist00", 8) != 0 || p[8] != 0x4F || (p[9] != 0x12 && p[9] != 0x13)) return false;
    const std::size_t countSize = p[9] == 0x12 ? 4 : 8;
    const std::uint64_t length = readBig(p + 10, countSize);
    // The value starts at 14 behind a 4-byte count and at 18 behind an 8-byte one.
    const std::size_t at = 10 + countSize;
    // The length is compared on its own first, so an enormous 8-byte count cannot wrap the sum
    // that follows.
    if (length < kSocketLeadDataSize || length > bodyLength_ || at + length + kTrailerSize > bodyLength_) return false;
    leadAt_ = at;
    leadEnd_ = at + static_cast<std::size_t>(length);
    lead_ = std::move(spare_);
    spare_ = Data{};
    // A recycled buffer of the right size is filled as it stands: no allocation, no zeroing.
    lead_.resize(std::min<std::size_t>(leadEnd_ - leadAt_, std::max(lead_.size(), kGrowStep)));
    // The probe read the first bytes of the value.
    std::memcpy(lead_.data(), p + at, kLeadProbe - at);
    // Behind a 4-byte count the probe took 4 bytes of the value, now copied to lead_. The fill
    // drops from 18 to 14 and what follows the value overwrites them; streamFill_ still counts
    // them.
    bodyFill_ = at;
    return true;
}

std::optional<SocketMessage> SocketFrameDecoder::decodeWithLead(Error* error) {
    const std::size_t restLength = bodyLength_ - leadEnd_;
    // The lead bytes never stayed in body_, so what followed them in the frame starts where they
    // would have.
    const std::uint8_t* rest = body_.get() + leadAt_;
    // The body with the lead value replaced by the token; the offsets behind it move down.
    std::string spliced;
    spliced.reserve(8 + 1 + kTokenSize + restLength);
    spliced.append(reinterpret_cast<const char*>(body_.get()), 8);
    // Gives 0x4E: a count below 15 fits in the marker itself and needs no integer object.
    spliced.push_back(static_cast<char>(0x40 | kTokenSize));
    spliced.append(reinterpret_cast<const char*>(leadToken().data()), kTokenSize);
    const std::size_t restAt = spliced.size();
    spliced.append(reinterpret_cast<const char*>(rest), restLength);
    // How far everything behind the value moves. With a 4-byte count and 1,000,000 bytes, leadEnd_
    // is 1,000,014 and restAt is 23, so the shift is 999,991.
    const std::size_t shift = leadEnd_ - restAt;
    auto* out = reinterpret_cast<std::uint8_t*>(spliced.data());
    bool fits = restLength >= kTrailerSize;
    if (fits) {
        std::uint8_t* trailer = out + spliced.size() - kTrailerSize;
        const std::size_t offsetSize = trailer[6];
        const std::uint64_t count = readBig(trailer + 8, 8);
        const std::uint64_t table = readBig(trailer + 24, 8);
        const std::uint64_t tableEnd = bodyLength_ - kTrailerSize;
        // These numbers come from the peer. The width is checked before it divides, the table must
        // lie behind the lead value so that subtracting the shift cannot wrap, and dividing keeps
        // a huge count from overflowing.
        fits = offsetSize >= 1 && offsetSize <= 8 && table >= leadEnd_ && table <= tableEnd &&
               count <= (tableEnd - table) / offsetSize;
        if (fits) {
            writeBig(table - shift, 8, trailer + 24);
            std::uint8_t* entry = out + (table - shift);
            for (std::uint64_t i = 0; fits && i < count; ++i, entry += offsetSize) {
                const std::uint64_t offset = readBig(entry, offsetSize);
                // The lead object itself, right behind the 8-byte signature, where the token now
                // sits.
                if (offset == 8) continue;
                // An offset into the lead value's own bytes has no place in the spliced body, so
                // it sends the frame to the fallback.
                fits = offset >= leadEnd_ && offset < table;
                if (fits) writeBig(offset - shift, offsetSize, entry);
            }
        }
    }
    if (!fits) {
        // Not laid out as this platform writes: decode the body as it came.
        std::string whole;
        whole.reserve(bodyLength_);
        whole.append(reinterpret_cast<const char*>(body_.get()), leadAt_);
        whole.append(reinterpret_cast<const char*>(lead_.data()), lead_.size());
        whole.append(reinterpret_cast<const char*>(rest), restLength);
        // Released before decoding, since whole now holds the same bytes.
        lead_ = Data{};
        return decodeSocketMessageBody(whole, error);
    }
    auto message = decodeSocketMessageBody(spliced, error);
    if (!message) return std::nullopt;
    std::vector<Value*> found;
    // The pointers lead into message->arguments, which must not change until they are filled.
    for (Value& v : message->arguments) findToken(v, found, 0);
    // One object may be referenced more than once; each reference gets the bytes, as long as
    // they add up to no more than a frame could carry written out.
    if (found.size() > 1 && lead_.size() > kSocketMaxFrameSize / found.size()) {
        lead_ = Data{};
        setError(error, frameError("a large data value is referenced " + std::to_string(found.size()) +
                                   " times, more than a frame can carry"));
        return std::nullopt;
    }
    // The last reference takes the buffer itself and the earlier ones get copies, so a single
    // reference costs no copy.
    for (std::size_t i = 0; i < found.size(); ++i) {
        *found[i] = i + 1 == found.size() ? Value(std::move(lead_)) : Value(lead_);
    }
    lead_ = Data{};
    return message;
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
        streamFill_ = 0;
        leadAt_ = leadEnd_ = 0;
        // Only a body with room for a lead value and a trailer is probed for one.
        leadDecided_ = bodyLength_ < kLeadProbe + kSocketLeadDataSize + kTrailerSize;
        return true;
    }
    if (n == 0) return true;
    // Read before streamFill_ moves, to match the buffer that region() handed out for these bytes.
    const bool inLead = leadDecided_ && leadEnd_ != 0 && streamFill_ < leadEnd_;
    streamFill_ += n;
    if (!inLead) bodyFill_ += n;
    // The probe's room is capped, so the fill lands exactly on this count.
    if (!leadDecided_ && streamFill_ == kLeadProbe) (void)decideLead();
    if (streamFill_ < bodyLength_) return true;
    auto message = leadEnd_ != 0 ? decodeWithLead(error)
                                 : decodeSocketMessageBody(
                                       std::string_view(reinterpret_cast<const char*>(body_.get()), bodyLength_), error);
    // Everything is reset for the next header before the result is looked at; lead bytes left over
    // from a failed decode go too.
    headerFill_ = 0;
    bodyFill_ = 0;
    streamFill_ = 0;
    leadAt_ = leadEnd_ = 0;
    lead_ = Data{};
    if (bodyCapacity_ > kGrowStep) {
        body_.reset();
        bodyCapacity_ = 0;
    }
    if (!message) {
        // A body that cannot be decoded ends the stream, although the next frame's start is known.
        failed_ = true;
        return false;
    }
    out.push_back(std::move(*message));
    return true;
}

void SocketFrameDecoder::recycle(SocketMessage& used) {
    if (!spare_.empty()) return;
    // Up to 4 MiB: an idle connection keeps no more.
    for (Value& v : used.arguments) {
        // A value above the limit is passed over and the search goes on with the next argument.
        if (Value* hit = findLarge(v, 0); hit && hit->data()->size() <= kGrowStep) {
            // The message is the caller's to discard; its bytes are not looked at again.
            spare_ = std::move(const_cast<Data&>(*hit->data()));
            return;
        }
    }
}

// Counts claimed room rather than received bytes, and only within a frame: a body buffer kept
// between frames counts as 0, and the spare is left out.
std::size_t SocketFrameDecoder::bytesHeld() const {
    if (failed_ || headerFill_ < kSocketFrameHeaderSize) return 0;
    return bodyCapacity_ + lead_.size();
}

std::size_t SocketFrameDecoder::bytesWanted() const {
    if (headerFill_ < kSocketFrameHeaderSize) return kSocketFrameHeaderSize - headerFill_;
    // streamFill_ covers both buffers, so the lead value's bytes are included.
    return bodyLength_ - streamFill_;
}

}  // namespace platform::ipc
