// ADMSharedMemory: one named POSIX shared-memory segment holding a versioned payload.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Contract:
// - The segment is 65,539 bytes: a 16-bit version (always 1), a 16-bit payload length
//   and up to 65,535 payload bytes, integers in host byte order.
// - The lock's segment name ("Q4TZ8WXN2K.KPW/lock") is mapped to a POSIX name with a single
//   leading "/" (inner "/" and "%" are percent-escaped), so every logical name is usable.
// - Reads, writes and invalidation of one object are serialised by its own lock; the
//   segment itself is shared by every process that opens the name.
// - Destroying the object closes its descriptor but leaves the segment in place;
//   invalidate() removes the name from the system.
class ADMSharedMemory {
public:
    enum CreateRule : int {
        kDMSharedMemoryCreate = 0,          // exclusive creation; fails when the segment exists
        kDMSharedMemoryOpenExisting = 1,    // open an existing segment only
        kDMSharedMemoryOpenOrCreate = 2,    // open, or else create
    };

    static constexpr std::size_t kSegmentSize = 65539;      // 4 header bytes + payload
    static constexpr std::size_t kMaxPayloadLength = 65535;  // what the 16-bit length can say
    static constexpr std::uint16_t kVersion = 1;

    // Opens or creates the segment of name by rule (0, 1 or 2). Empty when the name is
    // empty or unusable, the rule is unknown or the rule's step fails. mode is used when
    // the segment is created; 0600 keeps it to the calling user.
    [[nodiscard]] static std::shared_ptr<ADMSharedMemory> createWithName(std::string_view name, int rule,
                                                                         mode_t mode = 0600);

    ADMSharedMemory(const ADMSharedMemory&) = delete;
    ADMSharedMemory& operator=(const ADMSharedMemory&) = delete;
    ~ADMSharedMemory();

    // Exclusive creation with the object's mode, then setMemmorySize(); true only when
    // the segment was created and really has the full size.
    bool create();
    // Opens an existing segment read-write.
    bool openExisting();
    // Sets the segment's size to kSegmentSize; true when the size really changed to it.
    bool setMemmorySize();

    // Writes version, length and payload and flushes the mapping synchronously. False when
    // the payload is longer than kMaxPayloadLength or the mapping fails.
    bool writeData(const platform::Data& payload);
    // A copy of the payload; none when the length is 0, the segment is too short for the
    // recorded length, or the mapping fails.
    std::optional<platform::Data> data();

    // True when a segment of this name can still be opened and this object holds a descriptor.
    bool isValid();
    // Closes the descriptor and unlinks the name; the segment ends once its last user closes it.
    void invalidate();

    const std::string& name() const { return name_; }          // logical name
    const std::string& systemName() const { return systemName_; }  // POSIX name ("/...")
    std::string description() const;

    // The POSIX name for a logical name, or empty when none fits (empty, NUL, too long).
    static std::string systemNameFor(std::string_view name);

private:
    ADMSharedMemory(std::string name, std::string systemName, mode_t mode);

    std::mutex mutex_;  // guards fd_ and every mapping of the segment
    int sharedFileDescriptor_ = -1;
    std::string name_;
    std::string systemName_;
    mode_t mode_;
};

DM_EXPORT_END
