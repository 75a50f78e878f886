// The shared write path's pieces on their own: the request's two forms, the range check
// and which descriptors the service maps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/transport/DMTransportProxyWire.h"

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// DMDecodeProxyRequest takes its arguments as an array, so each case wraps its one dictionary
// here.
Array one(Dictionary d) { return Array{Value(std::move(d))}; }

}  // namespace

TEST(ProxyWire, WriteCarriesEitherItsBytesOrOneSharedRange) {
    // The deadline is a point on the monotonic clock, not a duration. Taken once, five seconds
    // ahead, it serves every row that carries one.
    const double at = DMMonotonicSeconds() + 5;
    struct Case {
        const char* what;
        std::string_view member;
        Dictionary arguments;
        bool accepted;
    } cases[] = {
        {"inline bytes", kDMProxyWrite, {{"Data", Data{1, 2}}, {"Deadline", at}}, true},
        {"a shared range", kDMProxyWrite, {{"SharedOffset", 0}, {"SharedLength", 10}, {"Deadline", at}}, true},
        {"a shared range without limit", kDMProxyWrite, {{"SharedOffset", 4}, {"SharedLength", 1}, {"NoLimit", true}}, true},
        {"both forms", kDMProxyWrite, {{"Data", Data{1}}, {"SharedOffset", 0}, {"SharedLength", 1}, {"Deadline", at}}, false},
        {"an offset alone", kDMProxyWrite, {{"SharedOffset", 0}, {"Deadline", at}}, false},
        {"a length alone", kDMProxyWrite, {{"SharedLength", 5}, {"Deadline", at}}, false},
        {"an empty range", kDMProxyWrite, {{"SharedOffset", 0}, {"SharedLength", 0}, {"Deadline", at}}, false},
        {"a negative offset", kDMProxyWrite, {{"SharedOffset", -1}, {"SharedLength", 5}, {"Deadline", at}}, false},
        {"a length as text", kDMProxyWrite, {{"SharedOffset", 0}, {"SharedLength", "5"}, {"Deadline", at}}, false},
        {"a length over the transfer limit", kDMProxyWrite,
         {{"SharedOffset", 0}, {"SharedLength", static_cast<long long>(kDMTransportProxyMaxTransfer) + 1}, {"Deadline", at}},
         false},
        {"a range without deadline", kDMProxyWrite, {{"SharedOffset", 0}, {"SharedLength", 5}}, false},
        // A scheduled write outlives the call: its bytes always travel with it.
        {"a scheduled write from the buffer", kDMProxyScheduleWrite,
         {{"SharedOffset", 0}, {"SharedLength", 5}, {"Deadline", at}}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Error error;
        // The dictionary is copied into the array, so c.arguments is still whole for the lookups
        // below.
        auto request = DMDecodeProxyRequest(c.member, one(c.arguments), &error);
        EXPECT_EQ(request.has_value(), c.accepted) << error.localizedDescription();
        // A refused request has no fields to look at. EXPECT_EQ does not leave the loop, so this
        // also keeps a row that was wrongly refused from being dereferenced.
        if (!request) continue;
        const Value* offset = c.arguments.find("SharedOffset");
        // For an accepted row, the presence of SharedOffset decides the expected form. Exactly one
        // of shared and data may be set: the inline row must have data and no range, the shared
        // rows a range and no data.
        EXPECT_EQ(request->shared.has_value(), offset != nullptr);
        EXPECT_EQ(request->data != nullptr, offset == nullptr);
        if (request->shared) {
            EXPECT_EQ(request->shared->offset, static_cast<std::uint64_t>(offset->toInt()));
            // The length is looked up without a null check because every accepted row with an
            // offset also has a length. A new accepted row must keep to that.
            EXPECT_EQ(request->shared->length, static_cast<std::uint64_t>(c.arguments.find("SharedLength")->toInt()));
        }
    }
}

TEST(ProxyWire, SharedRangeMustLieInsideTheBuffer) {
    // The rows with kMax are there for sums that wrap. 1 + kMax is 0 in 64 bits, which a plain
    // "offset + length <= size" would accept for a size of 4096. 1 + (kMax - 1) is exactly kMax,
    // so that range ends at the buffer's end without wrapping and is inside.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t offset, length, size;
        // A range is inside when it has at least one byte and ends no later than size. With size
        // 4096, offset 4095 and length 1 just fits, while length 2 ends at 4097. At offset 5000,
        // size - offset would itself wrap, so the offset has to be checked before subtracting.
        bool inside;
    } cases[] = {
        {0, 1, 1, true},         {0, 4096, 4096, true},   {4095, 1, 4096, true},  {0, 0, 4096, false},
        {4096, 1, 4096, false},  {4095, 2, 4096, false},  {0, 4097, 4096, false}, {5000, 1, 4096, false},
        {1, kMax, 4096, false},  {kMax, 1, 4096, false},  {kMax, kMax, kMax, false}, {1, kMax - 1, kMax, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DMSharedRangeInside(c.offset, c.length, c.size), c.inside)
            << c.offset << " + " << c.length << " in " << c.size;
}

namespace {

// Returns a descriptor the caller must close, or -1 if any step fails.
int sealedFile(std::size_t size, unsigned seals) {
    // Without MFD_ALLOW_SEALING the kernel starts the file with F_SEAL_SEAL set, and adding
    // further seals would fail.
    const int fd = ::memfd_create("wire test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // The size is set before the seals because F_SEAL_GROW would refuse to grow the file from
    // zero. With seals at 0 no fcntl is made and the file stays unsealed.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || (seals && ::fcntl(fd, F_ADD_SEALS, seals) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The service maps only a memory file the client cannot shrink under it, of a usable size.
TEST(ProxyWire, ServiceMapsOnlyASealedMemoryFileOfUsableSize) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/orvane wire XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string plainPath = std::string(folder) + "/plain file";
    const int plain = ::open(plainPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(plain, 0);
    // The plain file gets the same 4096 bytes as the first accepted row, so its size cannot be
    // what gets it refused.
    ASSERT_EQ(::ftruncate(plain, 4096), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    struct Case {
        const char* what;
        // The table holds these descriptors until the loop at the end closes them, including the
        // plain file and the pipe's read end. Only the write end is closed separately.
        int fd;
        bool mapped;
    } cases[] = {
        {"sealed against shrinking", sealedFile(4096, F_SEAL_SHRINK), true},
        {"sealed whole", sealedFile(65536, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), true},
        {"not sealed", sealedFile(4096, 0), false},
        {"sealed against growing only", sealedFile(4096, F_SEAL_GROW), false},
        {"empty", sealedFile(0, F_SEAL_SHRINK), false},
        {"over the transfer limit", sealedFile(kDMTransportProxyMaxTransfer + 4096, F_SEAL_SHRINK), false},
        {"a plain file", plain, false},
        {"a pipe", pipeEnds[0], false},
        {"no descriptor", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Error error;
        // The mapping lasts for one pass of the loop, so it is gone before its descriptor is
        // closed below.
        auto mapped = DMSharedWriteBuffer::adopt(c.fd, &error);
        EXPECT_EQ(mapped != nullptr, c.mapped);
        if (!mapped) {
            // A refusal must also explain itself: a null result with an empty error is a failure
            // here.
            EXPECT_FALSE(error.localizedDescription().empty());
        }
    }
    for (const auto& c : cases)
        if (c.fd >= 0) ::close(c.fd);
    ::close(pipeEnds[1]);
    ::unlink(plainPath.c_str());
    ::rmdir(folder);
}

// What the client puts in its buffer is what the service's mapping shows, and the client's
// buffer cannot be made shorter.
TEST(ProxyWire, ClientBufferIsSealedAndSeenByTheServiceMapping) {
    auto client = DMSharedWriteBuffer::create(kDMSharedWriteBufferSize);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->size(), kDMSharedWriteBufferSize);
    // The kernel refuses to shorten a file that carries F_SEAL_SHRINK. The next check makes sure
    // the seal is really there, so that the refusal is not put down to some other cause.
    EXPECT_NE(::ftruncate(client->fd(), 4096), 0);
    EXPECT_TRUE(::fcntl(client->fd(), F_GET_SEALS) & F_SEAL_SHRINK);
    // Adopting before the text is written matters: the service can then see it only through shared
    // pages, not through a copy made while mapping.
    auto service = DMSharedWriteBuffer::adopt(client->fd());
    ASSERT_TRUE(service);
    EXPECT_EQ(service->size(), client->size());
    const char text[] = "written by the client";
    // sizeof counts the terminating zero, so 22 bytes are copied and compared.
    std::memcpy(client->bytes() + 1000, text, sizeof text);
    EXPECT_EQ(std::memcmp(service->bytes() + 1000, text, sizeof text), 0);
    client.reset();
    // The service's mapping outlives the client's.
    EXPECT_EQ(std::memcmp(service->bytes() + 1000, text, sizeof text), 0);
}

// The copy into the shared buffer lands every byte in place, whatever the alignment of either
// end and however the length falls against its 16- and 64-byte steps, and touches nothing
// around the range.
TEST(ProxyWire, CopyIntoTheSharedBufferIsExactAtEveryAlignment) {
    // Bytes around the destination are filled with this value, and any that changes shows a write
    // outside the range.
    constexpr std::uint8_t kGuard = 0xa5;
    constexpr std::size_t kMargin = 64;
    // The sizes sit just below, on and just above 16 and 64, with a last one of 1 MiB and 7 bytes
    // that leaves a tail after many full steps.
    for (std::size_t size : {0ul, 1ul, 15ul, 16ul, 17ul, 63ul, 64ul, 65ul, 127ul, 1000ul, (1ul << 20) + 7}) {
        for (std::size_t toOffset : {0ul, 1ul, 8ul, 15ul}) {
            for (std::size_t fromOffset : {0ul, 3ul}) {
                SCOPED_TRACE("size " + std::to_string(size) + ", to +" + std::to_string(toOffset) + ", from +" +
                             std::to_string(fromOffset));
                std::vector<std::uint8_t> from(size + fromOffset);
                // 131 is odd, so the pattern runs through all 256 byte values before repeating:
                // 17, 148, 23 and so on. A copy shifted by a few bytes therefore does not match.
                for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 131 + 17);
                // Aligned storage, so toOffset is the destination's real misalignment.
                std::vector<std::uint64_t> storage((size + 2 * kMargin + 16) / 8 + 1);
                auto* base = reinterpret_cast<std::uint8_t*>(storage.data());
                std::memset(base, kGuard, storage.size() * 8);
                // Storage is sized so that at least 64 guard bytes follow the range even at the
                // largest offset. For size 17 it holds 168 bytes; with offset 15 the copy covers
                // bytes 79 to 95 and 72 remain after it.
                std::uint8_t* to = base + kMargin + toOffset;
                DMCopyToSharedBuffer(to, from.data() + fromOffset, size);
                // With size and fromOffset both 0 the source vector is empty and its data() may be
                // null, which memcmp must not be given.
                if (size > 0) {
                    EXPECT_EQ(std::memcmp(to, from.data() + fromOffset, size), 0);
                }
                // ASSERT_EQ ends the test at the first damaged byte, so one overrun does not print
                // a failure for each byte.
                for (std::uint8_t* p = base; p < to; ++p) ASSERT_EQ(*p, kGuard) << "before, at " << (to - p);
                for (std::uint8_t* p = to + size; p < base + storage.size() * 8; ++p)
                    ASSERT_EQ(*p, kGuard) << "after, at " << (p - to - size);
            }
        }
    }
}
