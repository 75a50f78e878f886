// AResolution: a (horizontal, vertical) resolution in dots per inch.
#pragma once

struct AResolution {
    double horizontal = 0;  // dots per inch across
    double vertical = 0;    // dots per inch down

    friend bool operator==(const AResolution&, const AResolution&) = default;
};
