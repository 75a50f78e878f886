// WZTGridBagConstraints: where one view stands in a grid-bag layout.
#pragma once

#include <memory>

#include "common-lib/WZTConstants.h"

// Anchor codes: where a view smaller than its cell stands in it.
inline constexpr int kWZTGridBagAnchorCenter = 0;
inline constexpr int kWZTGridBagAnchorNorth = 1;
inline constexpr int kWZTGridBagAnchorNorthEast = 2;
inline constexpr int kWZTGridBagAnchorEast = 3;
inline constexpr int kWZTGridBagAnchorSouthEast = 4;
inline constexpr int kWZTGridBagAnchorSouth = 5;
inline constexpr int kWZTGridBagAnchorSouthWest = 6;
inline constexpr int kWZTGridBagAnchorWest = 7;
inline constexpr int kWZTGridBagAnchorNorthWest = 8;

// Fill codes: which way a view grows to its cell.
inline constexpr int kWZTGridBagFillNone = 0;
inline constexpr int kWZTGridBagFillBoth = 1;
inline constexpr int kWZTGridBagFillHorizontal = 2;
inline constexpr int kWZTGridBagFillVertical = 3;

// A plain value; copy it or clone() it. Values outside the codes above count as centre and
// no fill; negative cells count as 0, spans below 1 as 1, negative weights as 0.
class WZTGridBagConstraints {
public:
    // The defaults: cell (0, 0), span 1 × 1, weights 0, centre, no fill, zero insets.
    static WZTGridBagConstraints constraints() { return {}; }
    WZTGridBagConstraints clone() const { return *this; }

    int gridx = 0;       // first column
    int gridy = 0;       // first row
    int gridwidth = 1;   // columns spanned
    int gridheight = 1;  // rows spanned
    double weightx = 0;  // share of extra width
    double weighty = 0;  // share of extra height
    int anchor = kWZTGridBagAnchorCenter;
    int fill = kWZTGridBagFillNone;
    WZTEdgeInsets insets = kWZTZeroInsets;  // left, right, top, bottom
};
