// ADMAllocator: scratch memory of a Core object; tracked blocks are freed with it.
//
// No lock: an allocator is used by its owning object's threads under that object's
// locking. Blocks are plain malloc blocks.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <unordered_set>

class ADMAllocator {
public:
    ADMAllocator() = default;
    ADMAllocator(const ADMAllocator&) = delete;
    ADMAllocator& operator=(const ADMAllocator&) = delete;
    // Frees every block still tracked.
    ~ADMAllocator();

    // A tracked block of size bytes; nullptr when memory is exhausted.
    [[nodiscard]] void* allocateWithSize(std::size_t size);
    // A tracked zero-filled block of size * count bytes; nullptr on exhaustion or overflow.
    [[nodiscard]] void* allocateWithSize(std::size_t size, std::size_t count);
    // An untracked block; the receiver frees it with free().
    [[nodiscard]] void* allocateDetachedWithSize(std::size_t size);
    // An untracked block freed when the calling thread's current DMReleaseScope ends.
    [[nodiscard]] void* allocateAutoreleasedWithSize(std::size_t size);
    [[nodiscard]] void* allocateAutoreleasedWithSize(std::size_t size, std::size_t count);
    // Frees a tracked block and returns true; false (nothing freed) for anything else.
    bool deallocate(void* block);

    const std::unordered_set<void*>& cache() const { return blocks_; }
    void setCache(std::unordered_set<void*> blocks) { blocks_ = std::move(blocks); }

private:
    std::unordered_set<void*> blocks_;  // tracked blocks
};

DM_EXPORT_END
