// The plug-in values of pz-plugin.h seen from C++: owning references and conversion to
// and from platform::Value.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/foundation/Value.h"
#include "pz-plugin.h"

namespace pz {

// An owning reference to a plug-in value (one PZRelease when it goes).
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (a Create/Copy result).
    static Ref adopt(PZTypeRef value) { return Ref(value); }
    // Retains a value the caller does not own.
    static Ref retain(PZTypeRef value) { return Ref(PZRetain(value)); }
    Ref(const Ref& o) : v_(PZRetain(o.v_)) {}
    Ref(Ref&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    ~Ref() { PZRelease(v_); }

    PZTypeRef get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }
    // Hands the reference to the caller.
    PZTypeRef release() { return std::exchange(v_, nullptr); }
    // For out-arguments of entry points: releases what is held and answers the slot.
    PZTypeRef* out() {
        *this = Ref();
        return &v_;
    }

private:
    explicit Ref(PZTypeRef v) : v_(v) {}
    PZTypeRef v_ = nullptr;
};

// A deep platform::Value of a plug-in value. Strings, numbers, Booleans, data, arrays
// and dictionaries map to their kinds; a URL becomes its text; null, handles and NULL
// become null.
platform::Value toValue(PZTypeRef value);
// A new plug-in value of v (owned). Dates become numbers of seconds since 2001.
Ref fromValue(const platform::Value& v);
Ref string(const std::string& s);

// A plug-in value lending a platform object (PZ_HANDLE_...). PM handles are retained
// while the value lives; PPD files and host information are not.
Ref handle(int kind, void* pointer);

// A value holding a library object (kinds PZ_HANDLE_PRESETTA and up) for C callers; the
// object lives at least as long as the value.
Ref objectHandle(int kind, std::shared_ptr<void> owner, void* pointer);
// The held object of a value of that kind, or null for any other value.
const std::shared_ptr<void>* handleOwner(PZTypeRef value, int kind);

// How many plug-in values are alive in the process (the null value not counted).
long liveValueCount();

}  // namespace pz
