#include "core/foundation/ADMAllocator.h"

#include <cstdlib>
#include <limits>

#include "core/foundation/ADMDeallocAction.h"

namespace {

// Zero sizes still give a block; null when size * count overflows.
void* allocateArray(std::size_t size, std::size_t count) {
    if (count && size > std::numeric_limits<std::size_t>::max() / count) return nullptr;
    return std::calloc(count ? count : 1, size ? size : 1);
}

// The block, now in blocks; freed (and null) when the set cannot take it.
void* track(std::unordered_set<void*>& blocks, void* block) {
    if (!block) return nullptr;
    try {
        blocks.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// The block, freed when the calling thread's DMReleaseScope ends; freed now (and null) when that fails.
void* autorelease(void* block) {
    if (block && !ADMDeallocAction::deallocActionWithBlock([block] { std::free(block); })) {
        std::free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

ADMAllocator::~ADMAllocator() {
    for (void* block : blocks_) std::free(block);
}

void* ADMAllocator::allocateWithSize(std::size_t size) { return track(blocks_, std::malloc(size ? size : 1)); }

void* ADMAllocator::allocateWithSize(std::size_t size, std::size_t count) {
    return track(blocks_, allocateArray(size, count));
}

void* ADMAllocator::allocateDetachedWithSize(std::size_t size) { return std::malloc(size ? size : 1); }

void* ADMAllocator::allocateAutoreleasedWithSize(std::size_t size) { return autorelease(std::malloc(size ? size : 1)); }

void* ADMAllocator::allocateAutoreleasedWithSize(std::size_t size, std::size_t count) {
    return autorelease(allocateArray(size, count));
}

bool ADMAllocator::deallocate(void* block) {
    if (!block) return false;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return false;
    blocks_.erase(it);
    std::free(block);
    return true;
}
