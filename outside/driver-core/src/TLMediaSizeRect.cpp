/*
 * Does arithmetic on rectangles stored as four edges, with top above bottom in value order, so
 * height is bottom - top and width is right - left. The functions share no state and return new
 * values. Two of them turn a rectangle into a dictionary with one number per edge and back again.
 */
#include "outside/driver-core/TLMediaSizeRect.h"

#include <algorithm>

// A negative factor swaps the order of the edges: left 1 and right 3 with sx = -1 become -1 and
// -3, a width of -2 that counts as empty.
TLMediaSizeRect ComOrvaneTLMediaSizeRectScale(const TLMediaSizeRect& r, double sx, double sy) {
    return {r.top * sy, r.left * sx, r.bottom * sy, r.right * sx};
}

TLMediaSizeRect ComOrvaneTLMediaSizeRectOffset(const TLMediaSizeRect& r, double dx, double dy) {
    return {r.top + dy, r.left + dx, r.bottom + dy, r.right + dx};
}

TLMediaSizeRect ComOrvaneTLMediaSizeRectIntersection(const TLMediaSizeRect& a, const TLMediaSizeRect& b) {
    TLMediaSizeRect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                      std::min(a.right, b.right)};
    // Rectangles that only touch do not intersect: a.right = 10 and b.left = 10 give right <=
    // left. Returning the zero rectangle keeps inverted edges from reaching callers.
    if (r.bottom <= r.top || r.right <= r.left) return ComOrvanekTLMediaSizeRectZero;
    return r;
}

double ComOrvaneTLMediaSizeRectGetWidth(const TLMediaSizeRect& r) { return r.right - r.left; }
double ComOrvaneTLMediaSizeRectGetHeight(const TLMediaSizeRect& r) { return r.bottom - r.top; }

bool ComOrvaneTLMediaSizeRectIsEmpty(const TLMediaSizeRect& r) {
    return ComOrvaneTLMediaSizeRectGetWidth(r) <= 0 || ComOrvaneTLMediaSizeRectGetHeight(r) <= 0;
}

bool ComOrvaneTLMediaSizeRectEqualToRect(const TLMediaSizeRect& a, const TLMediaSizeRect& b) { return a == b; }

platform::Dictionary ComOrvaneTLDictionaryFromTLMediaSizeRect(const TLMediaSizeRect& r) {
    platform::Dictionary d;
    d.set(std::string(ComOrvanekTLMediaSizeRectTopKey), r.top);
    d.set(std::string(ComOrvanekTLMediaSizeRectLeftKey), r.left);
    d.set(std::string(ComOrvanekTLMediaSizeRectBottomKey), r.bottom);
    d.set(std::string(ComOrvanekTLMediaSizeRectRightKey), r.right);
    return d;
}

// One side is enough; absent sides keep what a default TLMediaSizeRect holds. A side that is
// present but not a number fails the whole read.
bool ComOrvaneTLMediaSizeRectFromDictionary(const platform::Dictionary& d, TLMediaSizeRect* out) {
    TLMediaSizeRect r;
    bool any = false;
    const std::pair<std::string_view, double*> sides[] = {{ComOrvanekTLMediaSizeRectTopKey, &r.top},
                                                          {ComOrvanekTLMediaSizeRectLeftKey, &r.left},
                                                          {ComOrvanekTLMediaSizeRectBottomKey, &r.bottom},
                                                          {ComOrvanekTLMediaSizeRectRightKey, &r.right}};
    for (const auto& [key, slot] : sides) {
        const platform::Value* v = d.find(key);
        if (!v) continue;
        if (!v->isNumber()) return false;
        *slot = v->toDouble();
        any = true;
    }
    if (!any) return false;
    // Written only on success, so the caller's rectangle is untouched after a false return.
    if (out) *out = r;
    return true;
}
