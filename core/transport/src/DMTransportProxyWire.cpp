/*
 * Defines what a valid transport proxy message looks like and turns it into typed requests,
 * replies and callbacks. Each decoder passes the arguments through body, which refuses unknown
 * keys, and then through field readers that check type and range; the first failure fills error
 * and yields nullopt. Time limits cross as absolute monotonic deadlines, made from a timeout on
 * one side and turned back into one on the other. Shared writes go through a sealed memory file
 * that one side creates and fills and the other adopts read-only, with the message carrying just
 * an offset and a length.
 */
#include "core/transport/DMTransportProxyWire.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cmath>
#include <initializer_list>
#include <set>

#include "core/channels/DMChannelConstants.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

constexpr std::string_view kWireErrorDomain = "com.qz.devicemodel.TransportProxy.ErrorDomain";

// Returns false so a reader can report and leave in one expression; decoders that return an
// optional add std::nullopt after a comma. Each failure carries code 1, so the text alone tells
// them apart.
bool fail(Error* error, std::string text) {
    platform::setError(error, Error::withDescription(std::string(kWireErrorDomain), 1, std::move(text)));
    return false;
}

// The one dictionary of a message, holding no key outside allowed.
const Dictionary* body(const Array& arguments, std::initializer_list<std::string_view> allowed, Error* error) {
    if (arguments.size() != 1 || !arguments[0].isDictionary()) {
        fail(error, "arguments are not one dictionary");
        return nullptr;
    }
    const Dictionary* d = arguments[0].dictionary();
    // With an empty allowed list the dictionary itself must be empty, which is how members without
    // arguments are checked.
    for (const auto& [key, value] : *d) {
        bool known = false;
        for (auto k : allowed) known = known || key == k;
        if (!known) {
            fail(error, "unexpected key " + key);
            return nullptr;
        }
    }
    // Points into arguments, so it is valid no longer than the caller's array.
    return d;
}

// A missing optional length succeeds and leaves out empty, which callers can tell from a length of
// 0. Negative values are refused before the cast, which would turn -1 into 18446744073709551615.
bool readLength(const Dictionary& d, bool required, std::optional<std::uint64_t>& out, Error* error) {
    const Value* v = d.find(kDMWireLength);
    if (!v) return required ? fail(error, "length missing") : true;
    if (!v->isInteger() || v->toInt() < 0) return fail(error, "length is no unsigned integer");
    out = static_cast<std::uint64_t>(v->toInt());
    return true;
}

// Accepts exactly one of two forms: a no-limit flag that is true, or a finite real deadline. A
// false flag is an error rather than a synonym for absence, and so is a flag beside a deadline.
// NaN and infinity are refused because the value goes straight into timeout arithmetic.
bool readDeadline(const Dictionary& d, DMWireDeadline& out, Error* error) {
    const Value* noLimit = d.find(kDMWireNoLimit);
    const Value* at = d.find(kDMWireDeadline);
    if (noLimit) {
        if (!noLimit->isBool() || !noLimit->toBool() || at) return fail(error, "bad no-limit deadline");
        out.noLimit = true;
        return true;
    }
    if (!at || !at->isReal() || !std::isfinite(at->toDouble())) return fail(error, "deadline missing or not finite");
    out.monotonicSeconds = at->toDouble();
    return true;
}

bool readData(const Dictionary& d, bool required, std::optional<platform::Data>& out, Error* error) {
    const Value* v = d.find(kDMWireData);
    if (!v) return required ? fail(error, "data missing") : true;
    if (!v->isData()) return fail(error, "data is no byte string");
    // Copies the bytes, so the decoded reply or callback does not depend on the message.
    out = *v->data();
    return true;
}

// Unlike readLength, this has no optional form: a missing key is an error too, and the text names
// the key.
bool readUnsigned(const Dictionary& d, std::string_view key, std::uint64_t& out, Error* error) {
    const Value* v = d.find(key);
    if (!v || !v->isInteger() || v->toInt() < 0) return fail(error, std::string(key) + " is no unsigned integer");
    out = static_cast<std::uint64_t>(v->toInt());
    return true;
}

// Just the integer code is checked; the remaining entries of the record are passed on as they
// came.
bool readErrorRecord(const Dictionary& d, bool required, std::optional<Dictionary>& out, Error* error) {
    const Value* v = d.find(kDMWireError);
    if (!v) return required ? fail(error, "error record missing") : true;
    const Value* code = v->isDictionary() ? v->dictionary()->find(kDMErrorCode) : nullptr;
    if (!code || !code->isInteger())
        return fail(error, "error record without an integer code");
    out = *v->dictionary();
    return true;
}

}  // namespace

// Makes the writing side's buffer. A size of 0 ends in failure, because mmap refuses an empty
// mapping.
std::unique_ptr<DMSharedWriteBuffer> DMSharedWriteBuffer::create(std::size_t size, Error* error) {
    const int fd = ::memfd_create("orvane-proxy-write", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        platform::setError(error, Error::posix(errno, "cannot create the shared write buffer"));
        return nullptr;
    }
    void* at = MAP_FAILED;
    // The order matters: the size is set first, then the seals fix it against shrinking and
    // growing, and F_SEAL_SEAL keeps the set of seals from changing. If either step fails, at
    // stays MAP_FAILED and the branch below handles all three failures.
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        // errno is read before close, which could overwrite it.
        platform::setError(error, Error::posix(errno, "cannot map the shared write buffer"));
        ::close(fd);
        return nullptr;
    }
    // The object takes over both the descriptor and the mapping; its destructor releases them.
    return std::unique_ptr<DMSharedWriteBuffer>(new DMSharedWriteBuffer(fd, static_cast<std::uint8_t*>(at), size));
}

// Makes the reading side's buffer from a received descriptor. The caller keeps ownership of
// passed, since the object holds a duplicate.
std::unique_ptr<DMSharedWriteBuffer> DMSharedWriteBuffer::adopt(int passed, Error* error) {
    struct stat st {};
    const int seals = ::fcntl(passed, F_GET_SEALS);
    // Without the shrink seal the other side could cut the file after it was mapped, and reading
    // past the new end would raise SIGBUS. F_GET_SEALS fails on descriptors that do not support
    // seals, hence the negative case.
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        fail(error, "the shared write buffer is no memory file sealed against shrinking");
        return nullptr;
    }
    // The seal is verified first, so the size read here cannot drop later. Growth needs no seal,
    // as the mapping keeps the size taken now. Zero is refused because it cannot be mapped.
    if (::fstat(passed, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kDMTransportProxyMaxTransfer) {
        fail(error, "the shared write buffer has no usable size");
        return nullptr;
    }
    const int fd = ::fcntl(passed, F_DUPFD_CLOEXEC, 0);
    const auto size = static_cast<std::size_t>(st.st_size);
    // A failed duplicate is turned into MAP_FAILED, so one branch covers both failures and closes
    // fd if there is one. The mapping is read-only: a write through bytes_ on this side would
    // fault.
    void* at = fd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (at == MAP_FAILED) {
        fail(error, "cannot map the shared write buffer");
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DMSharedWriteBuffer>(new DMSharedWriteBuffer(fd, static_cast<std::uint8_t*>(at), size));
}

// Copies a write into the shared buffer for Relaybox, which reads it at once on another core.
// Streaming stores send the bytes past this core's cache: plain stores first take every line
// from the core that read it last time, then leave the bytes dirty here for Relaybox to pull
// back line by line, which cost more than the copy itself.
void DMCopyToSharedBuffer(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n == 0) return;  // an empty write may come with no bytes at all (a null pointer)
#if defined(__x86_64__)
    // Streaming stores need a 16-byte aligned target, so plain memcpy covers the bytes before the
    // first boundary. An address ending 5 past a boundary gives 11, an aligned one gives 16 % 16 =
    // 0, and min stops a short write from running over.
    const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    std::size_t i = head;
    // With n = 200 and head = 11, blocks start at 11 and 75; at 139 a further block would end at
    // 203, so the last 61 bytes are left to the memcpy after the loop.
    for (; i + 64 <= n; i += 64) {
        // Just the target is aligned; from may sit at any offset, so the loads are the unaligned
        // kind.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    // Streaming stores are weakly ordered: all of them land before the request goes out.
    _mm_sfence();
    // Copies the 0 to 63 bytes that did not fill a block.
    std::memcpy(to + i, from + i, n - i);
#else
    std::memcpy(to, from, n);
#endif
}

// Pointers obtained from the buffer die here, so no write may still be using them.
DMSharedWriteBuffer::~DMSharedWriteBuffer() {
    ::munmap(bytes_, size_);
    ::close(fd_);
}

// Both processes read the same system clock, which is what lets a deadline made in one be compared
// in the other. Changes to the wall time do not affect it.
double DMMonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Timeouts at or above kDMUnlimitedTimeoutSeconds become the no-limit form. Otherwise the limit is
// fixed now: 5 seconds at clock 100.0 gives 105.0.
DMWireDeadline DMWireDeadlineFromTimeout(double timeout) {
    if (timeout >= kDMUnlimitedTimeoutSeconds) return {true, 0};
    return {false, DMMonotonicSeconds() + timeout};
}

// The reverse step, taken on arrival: 105.0 read at 101.5 leaves 3.5 seconds. The result is not
// clamped, so a passed deadline comes out negative.
double DMWireTimeoutFromDeadline(const DMWireDeadline& deadline) {
    if (deadline.noLimit) return kDMUnlimitedTimeoutSeconds;
    return deadline.monotonicSeconds - DMMonotonicSeconds();
}

// Gives a local wait a margin beyond the deadline. A passed deadline counts as 0 left, so with a
// margin of 2 the wait still lasts 2 seconds.
platform::TimePoint DMWireWaitUntil(const DMWireDeadline& deadline, double margin) {
    if (deadline.noLimit) return platform::TimePoint::max();
    const double left = std::max(0.0, deadline.monotonicSeconds - DMMonotonicSeconds()) + margin;
    // The time left is carried over, not the deadline itself, so platform::Clock need not share an
    // origin with the monotonic clock.
    return platform::Clock::now() + std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(left));
}

// Sets one of the two keys and not both, as readDeadline requires.
void DMWirePutDeadline(Dictionary& into, const DMWireDeadline& deadline) {
    if (deadline.noLimit) into.set(std::string(kDMWireNoLimit), true);
    else into.set(std::string(kDMWireDeadline), deadline.monotonicSeconds);
}

// Decodes a request for ADMTransportProxy::handle. For a write with inline data the result points
// into arguments, so the array must outlive the request.
std::optional<DMProxyRequest> DMDecodeProxyRequest(std::string_view member, const Array& arguments, Error* error) {
    DMProxyRequest request;
    request.member = std::string(member);
    if (member == kDMProxyCreateAndOpen) {
        const Dictionary* d = body(arguments, {kDMWireServiceInfoData, kDMWireChannelName}, error);
        if (!d) return std::nullopt;
        const Value* archive = d->find(kDMWireServiceInfoData);
        const Value* name = d->find(kDMWireChannelName);
        if (!archive || !archive->isData() || !name || !name->isString() || name->string()->empty()) {
            fail(error, "create needs an archive and a channel name");
            return std::nullopt;
        }
        request.serviceInfoData = *archive->data();
        request.channelName = *name->string();
        return request;
    }
    if (member == kDMProxyClose || member == kDMProxyCheckIsOpened) {
        if (!body(arguments, {}, error)) return std::nullopt;
        return request;
    }
    // The groups decide which fields apply: a length is mandatory for the two reads and optional
    // for a scheduled read.
    const bool isRead = member == kDMProxyReadUpTo || member == kDMProxyReadOf;
    const bool isScheduleRead = member == kDMProxyScheduleRead;
    const bool isWrite = member == kDMProxyWrite || member == kDMProxyScheduleWrite;
    if (!isRead && !isScheduleRead && !isWrite) {
        fail(error, "unknown operation " + std::string(member));
        return std::nullopt;
    }
    // The shared keys are allowed for the direct write alone. A scheduled write that names a range
    // fails here as having an unexpected key.
    const Dictionary* d =
        member == kDMProxyWrite
            ? body(arguments, {kDMWireData, kDMWireSharedOffset, kDMWireSharedLength, kDMWireDeadline, kDMWireNoLimit}, error)
        : isWrite ? body(arguments, {kDMWireData, kDMWireDeadline, kDMWireNoLimit}, error)
                  : body(arguments, {kDMWireLength, kDMWireDeadline, kDMWireNoLimit}, error);
    if (!d || !readDeadline(*d, request.deadline, error)) return std::nullopt;
    if (isWrite) {
        const Value* bytes = d->find(kDMWireData);
        // Either key selects the shared form, so an offset without a length is reported as an
        // error instead of being ignored.
        const bool sharedForm = d->find(kDMWireSharedOffset) || d->find(kDMWireSharedLength);
        if (sharedForm) {
            // The bytes are in the shared buffer: no data beside them, and a non-empty range.
            DMProxyRequest::SharedRange range;
            if (bytes) return fail(error, "a write with data and a shared range"), std::nullopt;
            if (!readUnsigned(*d, kDMWireSharedOffset, range.offset, error) ||
                !readUnsigned(*d, kDMWireSharedLength, range.length, error))
                return std::nullopt;
            // The offset is not limited here, since the buffer's size is unknown to the decoder;
            // handle checks the whole range before use.
            if (range.length == 0 || range.length > kDMTransportProxyMaxTransfer)
                return fail(error, "shared length out of range"), std::nullopt;
            request.shared = range;
            return request;
        }
        if (!bytes || !bytes->isData()) return fail(error, "data missing or no byte string"), std::nullopt;
        // Keeps a pointer instead of a copy, sparing a duplicate of the payload for a write that
        // finishes within handle.
        request.data = bytes->data();
    } else if (!readLength(*d, isRead, request.length, error)) {
        return std::nullopt;
    }
    return request;
}

// Checks a reply against the member that was asked, since the reply does not name it.
std::optional<DMProxyReply> DMDecodeProxyReply(std::string_view member, const Array& values, Error* error) {
    DMProxyReply reply;
    if (member == kDMProxyCreateAndOpen) {
        const Dictionary* d = body(values, {kDMWireOpened, kDMWireMaxRead, kDMWireMaxWrite}, error);
        if (!d) return std::nullopt;
        const Value* opened = d->find(kDMWireOpened);
        if (!opened || !opened->isBool()) return fail(error, "open reply without its flag"), std::nullopt;
        reply.opened = opened->toBool();
        // Both sizes are mandatory even when opened is false; a refused create sends them as 0.
        if (!readUnsigned(*d, kDMWireMaxRead, reply.maxRead, error) ||
            !readUnsigned(*d, kDMWireMaxWrite, reply.maxWrite, error))
            return std::nullopt;
        return reply;
    }
    if (member == kDMProxyClose) {
        if (!body(values, {}, error)) return std::nullopt;
        return reply;
    }
    if (member == kDMProxyCheckIsOpened) {
        const Dictionary* d = body(values, {kDMWireOpened}, error);
        if (!d) return std::nullopt;
        const Value* opened = d->find(kDMWireOpened);
        if (!opened || !opened->isBool()) return fail(error, "reply without its flag"), std::nullopt;
        reply.opened = opened->toBool();
        return reply;
    }
    if (member == kDMProxyReadUpTo || member == kDMProxyReadOf) {
        const Dictionary* d = body(values, {kDMWireData, kDMWireError}, error);
        // Data and error are independent: both together mean a read that failed partway, and
        // neither is valid too.
        if (!d || !readData(*d, false, reply.data, error) || !readErrorRecord(*d, false, reply.error, error))
            return std::nullopt;
        return reply;
    }
    if (member == kDMProxyWrite) {
        const Dictionary* d = body(values, {kDMWireError}, error);
        if (!d || !readErrorRecord(*d, false, reply.error, error)) return std::nullopt;
        return reply;
    }
    // The schedule members end up here along with unknown names, because they are one-way.
    fail(error, "no reply expected to " + std::string(member));
    return std::nullopt;
}

// Decodes the events that the proxy's delegate methods send to the client.
std::optional<DMPeerCallback> DMDecodePeerCallback(std::string_view member, const Array& arguments, Error* error) {
    DMPeerCallback callback;
    callback.member = std::string(member);
    if (member == kDMPeerAsyncReadFinished || member == kDMPeerAsyncWriteFinished) {
        if (!body(arguments, {}, error)) return std::nullopt;
        return callback;
    }
    if (member == kDMPeerDidRetrieveData) {
        const Dictionary* d = body(arguments, {kDMWireData}, error);
        std::optional<platform::Data> data;
        // Data is required here, so a successful read guarantees the optional is filled before it
        // is moved from.
        if (!d || !readData(*d, true, data, error)) return std::nullopt;
        callback.data = std::move(*data);
        return callback;
    }
    if (member == kDMPeerDidWriteDataOfLength) {
        const Dictionary* d = body(arguments, {kDMWireLength}, error);
        if (!d || !readUnsigned(*d, kDMWireLength, callback.length, error)) return std::nullopt;
        return callback;
    }
    if (member == kDMPeerDidFailWithError) {
        const Dictionary* d = body(arguments, {kDMWireError}, error);
        std::optional<Dictionary> record;
        if (!d || !readErrorRecord(*d, true, record, error)) return std::nullopt;
        callback.error = std::move(*record);
        return callback;
    }
    fail(error, "unknown callback " + std::string(member));
    return std::nullopt;
}
