// AOwningPtr: holds one reference to an ASharedObject interface and releases it.
#pragma once

#include <utility>

// Holds at most one reference to a reference-counted object (anything with retain and
// release). assign(p, true) retains p before releasing the old object, so assigning the
// held object to itself is safe; assign(p, false) or adopt(p) takes over the reference a
// factory handed out. Destruction and reset release. Moving transfers the reference;
// copying retains. Not thread-safe itself: one owner, one thread.
template <class T>
class AOwningPtr {
public:
    AOwningPtr() = default;
    // Adopts the reference of p (the usual case: p came from a factory).
    explicit AOwningPtr(T* p) : p_(p) {}
    AOwningPtr(const AOwningPtr& other) : p_(other.p_) {
        if (p_) p_->retain();
    }
    AOwningPtr(AOwningPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    AOwningPtr& operator=(const AOwningPtr& other) {
        assign(other.p_, true);
        return *this;
    }
    AOwningPtr& operator=(AOwningPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            if (old) old->release();
        }
        return *this;
    }
    ~AOwningPtr() { reset(); }

    // Replaces the held object by p; with retainNew the new object is retained first,
    // otherwise its reference is adopted.
    void assign(T* p, bool retainNew) {
        if (p && retainNew) p->retain();
        T* old = std::exchange(p_, p);
        if (old) old->release();
    }
    void adopt(T* p) { assign(p, false); }
    void reset() { assign(nullptr, false); }
    // Gives the reference to the caller, who must release it.
    [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    // For in/out factory calls such as ARasterFormatFactory::adjustFormat.
    T** address() { return &p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
