// TLMediaSizeRect: media and page rectangles with their helper functions.
//
// A rectangle is four doubles in a top-left-origin system: bottom = top + height,
// right = left + width. Job-settings rectangles are in points (1/72 inch) unless a
// caller scales them to a resolution. All functions are pure and thread-safe.
#pragma once

#include "platform/foundation/Value.h"

struct TLMediaSizeRect {
    double top = 0;     // distance of the upper edge from the origin
    double left = 0;    // distance of the left edge from the origin
    double bottom = 0;  // top + height
    double right = 0;   // left + width

    friend bool operator==(const TLMediaSizeRect&, const TLMediaSizeRect&) = default;
};

inline constexpr TLMediaSizeRect ComOrvanekTLMediaSizeRectZero{0, 0, 0, 0};

// Dictionary keys of ComOrvaneTLDictionaryFromTLMediaSizeRect.
inline constexpr std::string_view ComOrvanekTLMediaSizeRectTopKey = "top";
inline constexpr std::string_view ComOrvanekTLMediaSizeRectLeftKey = "left";
inline constexpr std::string_view ComOrvanekTLMediaSizeRectBottomKey = "bottom";
inline constexpr std::string_view ComOrvanekTLMediaSizeRectRightKey = "right";

constexpr TLMediaSizeRect ComOrvaneTLMediaSizeRectMake(double top, double left, double bottom, double right) {
    return TLMediaSizeRect{top, left, bottom, right};
}

// Every coordinate multiplied: top and bottom by sy, left and right by sx.
TLMediaSizeRect ComOrvaneTLMediaSizeRectScale(const TLMediaSizeRect& r, double sx, double sy);

// Moved by dx horizontally (left, right) and dy vertically (top, bottom).
TLMediaSizeRect ComOrvaneTLMediaSizeRectOffset(const TLMediaSizeRect& r, double dx, double dy);

// The common part of a and b; the zero rectangle when they do not overlap.
TLMediaSizeRect ComOrvaneTLMediaSizeRectIntersection(const TLMediaSizeRect& a, const TLMediaSizeRect& b);

double ComOrvaneTLMediaSizeRectGetWidth(const TLMediaSizeRect& r);   // right - left
double ComOrvaneTLMediaSizeRectGetHeight(const TLMediaSizeRect& r);  // bottom - top
bool ComOrvaneTLMediaSizeRectIsEmpty(const TLMediaSizeRect& r);      // width or height <= 0
bool ComOrvaneTLMediaSizeRectEqualToRect(const TLMediaSizeRect& a, const TLMediaSizeRect& b);

// {"top", "left", "bottom", "right"} as real numbers.
platform::Dictionary ComOrvaneTLDictionaryFromTLMediaSizeRect(const TLMediaSizeRect& r);

// Reads the four keys (numbers; missing keys count 0). False, and *out untouched,
// when d holds none of them or one is not a number.
bool ComOrvaneTLMediaSizeRectFromDictionary(const platform::Dictionary& d, TLMediaSizeRect* out);
