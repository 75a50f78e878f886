#include "core/foundation/ADMAllocator.h"

#include <cstdlib>
#include <limits>

#include "core/foundation/ADMDeallocAction.h"

ADMAllocator::~ADMAllocator() {
    for (void* block : blocks_) std::free(block);
}

void* ADMAllocator::allocateWithSize(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    try {
        blocks_.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* ADMAllocator::allocateWithSize(std::size_t size, std::size_t count) {
    if (count && size > std::numeric_limits<std::size_t>::max() / count) return nullptr;
    void* block = std::calloc(count ? count : 1, size ? size : 1);
    if (!block) return nullptr;
    try {
        blocks_.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* ADMAllocator::allocateDetachedWithSize(std::size_t size) { return std::malloc(size ? size : 1); }

void* ADMAllocator::allocateAutoreleasedWithSize(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block && !ADMDeallocAction::deallocActionWithBlock([block] { std::free(block); })) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* ADMAllocator::allocateAutoreleasedWithSize(std::size_t size, std::size_t count) {
    if (count && size > std::numeric_limits<std::size_t>::max() / count) return nullptr;
    void* block = std::calloc(count ? count : 1, size ? size : 1);
    if (block && !ADMDeallocAction::deallocActionWithBlock([block] { std::free(block); })) {
        std::free(block);
        return nullptr;
    }
    return block;
}

bool ADMAllocator::deallocate(void* block) {
    if (!block) return false;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return false;
    blocks_.erase(it);
    std::free(block);
    return true;
}
