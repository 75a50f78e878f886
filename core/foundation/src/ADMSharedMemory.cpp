// Named POSIX shared-memory segment with a versioned payload.
#include "core/foundation/ADMSharedMemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/Format.h"

namespace {

// The segment starts with a two-byte version at offset 0 and a two-byte length at offset 2, both
// in host byte order, so the payload begins at byte 4.
constexpr std::size_t kHeaderSize = 4;

}  // namespace

// Turns a name into a shm object name, or an empty string if it cannot be used. Escaping '%' as
// well as '/' keeps different names apart: "a/b" gives "/a%2Fb", while "a%2Fb" gives "/a%252Fb".
std::string ADMSharedMemory::systemNameFor(std::string_view name) {
    if (name.empty()) return {};
    std::string out = "/";
    for (char c : name) {
        // A NUL would end the name early at c_str(), and two different names could then reach the
        // same segment.
        if (c == '\0') return {};
        if (c == '/' || c == '%') {
            out += platform::formatC("%%%02X", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    // shm names become files under /dev/shm: one path component of at most NAME_MAX.
    if (out.size() - 1 > NAME_MAX) return {};
    return out;
}

ADMSharedMemory::ADMSharedMemory(std::string name, std::string systemName, mode_t mode)
    : name_(std::move(name)), systemName_(std::move(systemName)), mode_(mode) {}

// Closes this object's descriptor only. The name stays linked for other users until invalidate()
// removes it.
ADMSharedMemory::~ADMSharedMemory() {
    if (sharedFileDescriptor_ >= 0) ::close(sharedFileDescriptor_);
}

std::shared_ptr<ADMSharedMemory> ADMSharedMemory::createWithName(std::string_view name, int rule, mode_t mode) {
    std::string systemName = systemNameFor(name);
    if (systemName.empty()) return nullptr;
    std::shared_ptr<ADMSharedMemory> memory(new ADMSharedMemory(std::string(name), std::move(systemName), mode));
    bool ok = false;
    switch (rule) {
    case kDMSharedMemoryCreate: ok = memory->create(); break;
    case kDMSharedMemoryOpenExisting: ok = memory->openExisting(); break;
    // Opening comes first because create() refuses a name that already exists.
    case kDMSharedMemoryOpenOrCreate: ok = memory->openExisting() || memory->create(); break;
    default: ok = false; break;
    }
    // On failure the last reference goes here, and the destructor closes a descriptor that
    // create() had already stored.
    return ok ? memory : nullptr;
}

bool ADMSharedMemory::create() {
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ >= 0) return false;
    int fd = ::shm_open(systemName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    if (fd < 0) return false;
    // umask may have narrowed the mode; the descriptor's owner sets it exactly.
    ::fchmod(fd, mode_);
    // Stored before the sizing steps, so the destructor closes it if one of them fails.
    sharedFileDescriptor_ = fd;
    // A new segment has length zero and grows with zero bytes, so data() finds length 0 and
    // returns nullopt until the first write.
    if (::ftruncate(fd, static_cast<off_t>(kSegmentSize)) != 0) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == kSegmentSize;
}

// Does not look at the segment's size; writeData() and data() check it on each call instead.
bool ADMSharedMemory::openExisting() {
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ >= 0) return true;
    int fd = ::shm_open(systemName_.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    sharedFileDescriptor_ = fd;
    return true;
}

// Gives an already open segment the size that writeData() requires. Growing adds zero bytes,
// shrinking cuts off the tail.
bool ADMSharedMemory::setMemmorySize() {
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ < 0) return false;
    if (::ftruncate(sharedFileDescriptor_, static_cast<off_t>(kSegmentSize)) != 0) return false;
    struct stat st {};
    return ::fstat(sharedFileDescriptor_, &st) == 0 && static_cast<std::size_t>(st.st_size) == kSegmentSize;
}

bool ADMSharedMemory::writeData(const platform::Data& payload) {
    if (payload.size() > kMaxPayloadLength) return false;
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ < 0) return false;
    struct stat st {};
    // Touching a mapped page beyond the end of the object raises SIGBUS, so a segment that is too
    // small is refused before mapping.
    if (::fstat(sharedFileDescriptor_, &st) != 0 || static_cast<std::size_t>(st.st_size) < kSegmentSize) return false;
    void* map = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFileDescriptor_, 0);
    if (map == MAP_FAILED) return false;
    auto* bytes = static_cast<std::uint8_t*>(map);
    const std::uint16_t version = kVersion;
    // The cast relies on the kMaxPayloadLength check above, since the field holds at most 65535.
    const auto length = static_cast<std::uint16_t>(payload.size());
    std::memcpy(bytes, &version, 2);
    std::memcpy(bytes + 2, &length, 2);
    // An empty payload only stores length 0, which data() reports as nullopt.
    if (!payload.empty()) std::memcpy(bytes + kHeaderSize, payload.data(), payload.size());
    ::msync(map, kSegmentSize, MS_SYNC | MS_INVALIDATE);
    ::munmap(map, kSegmentSize);
    return true;
}

std::optional<platform::Data> ADMSharedMemory::data() {
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ < 0) return std::nullopt;
    // Someone else may have created the segment with another size; never read past it.
    struct stat st {};
    if (::fstat(sharedFileDescriptor_, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
        return std::nullopt;
    }
    // A larger segment is mapped only up to kSegmentSize, a smaller one at its own size, which
    // then bounds the length check.
    const auto size = std::min(static_cast<std::size_t>(st.st_size), kSegmentSize);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, sharedFileDescriptor_, 0);
    if (map == MAP_FAILED) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(map);
    std::uint16_t length = 0;
    std::memcpy(&length, bytes + 2, 2);
    std::optional<platform::Data> result;
    // The length was read from shared memory, so it must fit the mapping: with size 100, length 96
    // is accepted (4 + 96 = 100) and 97 gives nullopt.
    if (length != 0 && kHeaderSize + length <= size) {
        result = platform::Data(bytes + kHeaderSize, bytes + kHeaderSize + length);
    }
    ::munmap(map, size);
    return result;
}

// Opens the name again because a held descriptor keeps working after an unlink and cannot show
// that the name is gone.
bool ADMSharedMemory::isValid() {
    std::lock_guard guard(mutex_);
    int fd = ::shm_open(systemName_.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return sharedFileDescriptor_ >= 0;
}

// Unlinks the name even when no descriptor is held. Processes that have the segment open keep it,
// but the name no longer leads to it.
void ADMSharedMemory::invalidate() {
    std::lock_guard guard(mutex_);
    if (sharedFileDescriptor_ >= 0) {
        ::close(sharedFileDescriptor_);
        sharedFileDescriptor_ = -1;
    }
    ::shm_unlink(systemName_.c_str());
}

std::string ADMSharedMemory::description() const {
    return platform::formatC("<ADMSharedMemory: %p>{name: %s}", static_cast<const void*>(this), name_.c_str());
}
