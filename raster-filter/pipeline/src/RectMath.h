// Small rectangle helpers for the pipeline's geometry (top-left origin, bottom = top + height).
#pragma once

#include <algorithm>

#include "outside/driver-core/TLMediaSizeRect.h"

namespace rectmath {

inline TLMediaSizeRect make(double top, double left, double bottom, double right) {
    TLMediaSizeRect r{};
    r.top = top;
    r.left = left;
    r.bottom = bottom;
    r.right = right;
    return r;
}
inline double width(const TLMediaSizeRect& r) { return r.right - r.left; }
inline double height(const TLMediaSizeRect& r) { return r.bottom - r.top; }
inline TLMediaSizeRect offset(const TLMediaSizeRect& r, double dx, double dy) {
    return make(r.top + dy, r.left + dx, r.bottom + dy, r.right + dx);
}
inline TLMediaSizeRect scale(const TLMediaSizeRect& r, double sx, double sy) {
    return make(r.top * sy, r.left * sx, r.bottom * sy, r.right * sx);
}
// The common part of a and b; the zero rectangle when they do not overlap.
inline TLMediaSizeRect intersection(const TLMediaSizeRect& a, const TLMediaSizeRect& b) {
    TLMediaSizeRect r = make(std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                             std::min(a.right, b.right));
    if (r.bottom < r.top || r.right < r.left) return make(0, 0, 0, 0);
    return r;
}

}  // namespace rectmath
