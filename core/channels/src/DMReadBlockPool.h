// DMReadBlockPool: the buffers behind the blocks a channel hands its delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Value.h"

// Each block is an immutable copy the delegate may keep as long as it likes; once the last
// holder lets it go, its buffer comes back here for the next block. A fresh buffer per
// block would be freed on the run loop's thread and taken again on the I/O thread, so the
// allocator returns its pages to the system and the next copy faults them all in again.
// Thread-safe; blocks may outlive the pool.
class DMReadBlockPool : public std::enable_shared_from_this<DMReadBlockPool> {
public:
    // A block holding a copy of count bytes.
    std::shared_ptr<const platform::Data> copyOf(const std::uint8_t* bytes, std::uint64_t count);

private:
    void giveBack(platform::Data* buffer);

    static constexpr std::size_t kKept = 4;                              // buffers kept for reuse
    static constexpr std::size_t kLargestKept = std::size_t{4} << 20;  // larger ones go back to the system

    std::mutex lock_;  // guards free_
    std::vector<std::unique_ptr<platform::Data>> free_;
};
