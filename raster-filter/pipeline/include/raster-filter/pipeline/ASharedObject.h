// ASharedObject: the pipeline's atomic reference count, mixed into an interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

// ASharedObject<T> completes a class T whose interface declares
//   virtual std::uint32_t retain() = 0;  virtual std::uint32_t release() = 0;
// with an atomic count that starts at 1 when the object is made. retain adds 1,
// release subtracts 1; the object deletes itself when the count reaches 0. Both return
// the new count. Whoever receives an object from a factory owns that first reference
// and must release it. Retain and release may be called from any thread.
template <class T>
class ASharedObject final : public T {
public:
    template <class... Args>
    explicit ASharedObject(Args&&... args) : T(std::forward<Args>(args)...) {}
    ASharedObject(const ASharedObject&) = delete;
    ASharedObject& operator=(const ASharedObject&) = delete;

    std::uint32_t retain() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t release() override {
        std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    // The current count; for tests and diagnostics only.
    std::uint32_t retainCount() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> count_{1};
};

// Makes a T with one reference, or null when memory is short or T's constructor throws.
template <class T, class Interface = T, class... Args>
[[nodiscard]] Interface* ASharedObjectCreate(Args&&... args) noexcept {
    try {
        return new (std::nothrow) ASharedObject<T>(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}
