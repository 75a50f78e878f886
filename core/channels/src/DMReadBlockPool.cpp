/*
 * Lends out buffers as shared blocks whose deleter hands each buffer back to the free list, or
 * deletes it once the pool is gone.
 */
#include "DMReadBlockPool.h"

std::shared_ptr<const platform::Data> DMReadBlockPool::copyOf(const std::uint8_t* bytes, std::uint64_t count) {
    std::unique_ptr<platform::Data> buffer;
    {
        std::lock_guard guard(lock_);
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<platform::Data>();
    buffer->assign(bytes, bytes + count);
    // The deleter keeps only a weak reference, so a block still held does not keep the pool alive.
    std::weak_ptr<DMReadBlockPool> pool = weak_from_this();
    return std::shared_ptr<const platform::Data>(buffer.release(), [pool](const platform::Data* block) {
        auto* mutableBlock = const_cast<platform::Data*>(block);  // made non-const above
        if (const auto owner = pool.lock()) {
            owner->giveBack(mutableBlock);
        } else {
            delete mutableBlock;
        }
    });
}

void DMReadBlockPool::giveBack(platform::Data* buffer) {
    // Owned before the guard exists, so a surplus buffer is freed after the lock is released.
    std::unique_ptr<platform::Data> owned(buffer);
    if (owned->capacity() > kLargestKept) return;
    owned->clear();
    std::lock_guard guard(lock_);
    if (free_.size() < kKept) free_.push_back(std::move(owned));
}
