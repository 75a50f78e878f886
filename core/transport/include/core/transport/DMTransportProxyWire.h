// The transport proxy's wire, shared by the client channel and the Relaybox service: member
// names, argument and reply shapes, deadlines, and their strict decoders.
//
// Every request, reply and callback carries exactly one dictionary as its arguments.
// "None" is an absent key, never a null. Deadlines are CLOCK_MONOTONIC seconds (one clock
// for every process of the machine); "no limit" travels as kDMWireNoLimit = true instead.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/Value.h"

// Requests (IDMTransportProxy).
inline constexpr std::string_view kDMProxyCreateAndOpen = "createAndOpenDataChannelWithServiceInfoData:channelName:completion:";
inline constexpr std::string_view kDMProxyClose = "closeWithCompletion:";
inline constexpr std::string_view kDMProxyCheckIsOpened = "checkIsOpenedWithCompletion:";
inline constexpr std::string_view kDMProxyReadUpTo = "readDataUpToLength:untilDate:completion:";
inline constexpr std::string_view kDMProxyReadOf = "readDataOfLength:untilDate:completion:";
inline constexpr std::string_view kDMProxyWrite = "writeData:untilDate:completion:";
inline constexpr std::string_view kDMProxyScheduleRead = "scheduleReadDataOfLength:untilDate:";
inline constexpr std::string_view kDMProxyScheduleWrite = "scheduleWriteData:untilDate:";

// Callbacks (IDMTransportProxyPeer).
inline constexpr std::string_view kDMPeerDidWriteDataOfLength = "didWriteDataOfLength:";
inline constexpr std::string_view kDMPeerAsyncWriteFinished = "asyncWriteFinished";
inline constexpr std::string_view kDMPeerDidRetrieveData = "didRetrieveData:";
inline constexpr std::string_view kDMPeerAsyncReadFinished = "asyncReadFinished";
inline constexpr std::string_view kDMPeerDidFailWithError = "didFailWithError:";

// Dictionary keys.
inline constexpr std::string_view kDMWireServiceInfoData = "ServiceInfoData";
inline constexpr std::string_view kDMWireChannelName = "ChannelName";
inline constexpr std::string_view kDMWireLength = "Length";
inline constexpr std::string_view kDMWireDeadline = "Deadline";
inline constexpr std::string_view kDMWireNoLimit = "NoLimit";
inline constexpr std::string_view kDMWireData = "Data";
inline constexpr std::string_view kDMWireError = "Error";
inline constexpr std::string_view kDMWireOpened = "Opened";
inline constexpr std::string_view kDMWireMaxRead = "MaxReadPacketSize";
inline constexpr std::string_view kDMWireMaxWrite = "MaxWritePacketSize";
// A synchronous write whose bytes wait in the connection's shared write buffer.
inline constexpr std::string_view kDMWireSharedOffset = "SharedOffset";
inline constexpr std::string_view kDMWireSharedLength = "SharedLength";

// The most bytes one reply or request carries: room under the frame limit for the rest.
inline constexpr std::uint64_t kDMTransportProxyMaxTransfer = 32u << 20;

// The shared write buffer: a memory file the client fills and passes once per connection
// with the first write that uses it. Smaller writes go inline.
inline constexpr std::size_t kDMSharedWriteBufferSize = 4u << 20;
inline constexpr std::size_t kDMSharedWriteMinimum = 64u << 10;

// True when [offset, offset + length) is a non-empty range inside size bytes.
constexpr bool DMSharedRangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return length > 0 && offset <= size && length <= size - offset;
}

// A mapping of a shared write buffer. The client's is writable; the service's is read-only
// and only ever taken from a memory file sealed against shrinking, so the client cannot
// pull pages from under a write in progress.
class DMSharedWriteBuffer {
public:
    // A new sealed memory file of size bytes, mapped read-write; empty when the system has none.
    [[nodiscard]] static std::unique_ptr<DMSharedWriteBuffer> create(std::size_t size, platform::Error* error = nullptr);
    // Maps a passed descriptor read-only (the caller keeps its own); empty when it is no
    // memory file sealed against shrinking, or its size is 0 or over the transfer limit.
    [[nodiscard]] static std::unique_ptr<DMSharedWriteBuffer> adopt(int fd, platform::Error* error = nullptr);
    ~DMSharedWriteBuffer();
    DMSharedWriteBuffer(const DMSharedWriteBuffer&) = delete;
    DMSharedWriteBuffer& operator=(const DMSharedWriteBuffer&) = delete;

    int fd() const { return fd_; }
    std::size_t size() const { return size_; }
    std::uint8_t* bytes() const { return bytes_; }

private:
    DMSharedWriteBuffer(int fd, std::uint8_t* bytes, std::size_t size) : fd_(fd), bytes_(bytes), size_(size) {}
    int fd_;
    std::uint8_t* bytes_;
    std::size_t size_;
};

// Copies n bytes of a write into a shared write buffer, past this core's cache where the
// processor can (the reader is another process on another core).
void DMCopyToSharedBuffer(std::uint8_t* to, const std::uint8_t* from, std::size_t n);

// A deadline on the wire: a monotonic time, or none (no limit).
struct DMWireDeadline {
    bool noLimit = false;
    double monotonicSeconds = 0;
};

// Now on CLOCK_MONOTONIC, in seconds.
double DMMonotonicSeconds();
// The deadline for a time-out taken now; 1800 s and more (no limit) stays none.
DMWireDeadline DMWireDeadlineFromTimeout(double timeout);
// The time-out left before deadline, taken now; none gives 1800 (no limit).
double DMWireTimeoutFromDeadline(const DMWireDeadline& deadline);
// A steady-clock time point for waiting on the deadline plus margin seconds.
platform::TimePoint DMWireWaitUntil(const DMWireDeadline& deadline, double margin);

void DMWirePutDeadline(platform::Dictionary& into, const DMWireDeadline& deadline);

// One decoded request. Fields a member does not take stay empty.
struct DMProxyRequest {
    std::string member;
    platform::Data serviceInfoData;
    std::string channelName;
    std::optional<std::uint64_t> length;
    DMWireDeadline deadline;
    // The bytes of a write, left where they are in the decoded arguments (a packet is not
    // copied again): valid while those arguments live; empty for other members.
    const platform::Data* data = nullptr;
    // Instead of data, a synchronous write's place in the shared write buffer. The decoder
    // knows no buffer: the service checks the range against its own mapping.
    struct SharedRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<SharedRange> shared;
};

// Strict decoders: exactly the keys and types the member takes; nullopt (error set) otherwise.
[[nodiscard]] std::optional<DMProxyRequest> DMDecodeProxyRequest(std::string_view member, const platform::Array& arguments,
                                                                  platform::Error* error = nullptr);

struct DMProxyReply {
    bool opened = false;
    std::uint64_t maxRead = 0, maxWrite = 0;
    std::optional<platform::Data> data;
    std::optional<platform::Dictionary> error;
};
// The reply to member, strictly.
[[nodiscard]] std::optional<DMProxyReply> DMDecodeProxyReply(std::string_view member, const platform::Array& values,
                                                              platform::Error* error = nullptr);

struct DMPeerCallback {
    std::string member;
    platform::Data data;
    std::uint64_t length = 0;
    platform::Dictionary error;
};
[[nodiscard]] std::optional<DMPeerCallback> DMDecodePeerCallback(std::string_view member, const platform::Array& arguments,
                                                                  platform::Error* error = nullptr);

// An error record holds integers, strings and (for the link) one nested dictionary; the
// decoders accept any dictionary of property-list values, as the channel passes them on.

DM_EXPORT_END
