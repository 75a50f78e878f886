// The supply-level plug-in's exported texts and sizes (defined in QzSuppliesStatusExports.cpp).
#pragma once

extern "C" {
extern const char* const kSupplyOutOfTonerTitle;       // "Out of Toner"
extern const char* const kSupplyLowOnTonerTitle;       // "Low on Toner"
extern const char* const kSupplyVeryLowOnTonerTitle;   // "Very Low on Toner"
extern const char* const kSupplyLevelStatusLowInfo;
extern const char* const kSupplyVeryLowOnTonerMessage;
extern const char* const kSupplyOutOfTonerMessage;
extern const char* const kSupplyStatusDesc;            // "WZTSuppliesStatusDescription"
extern const char* const kSubTitle;                    // "WZTOrderTagline"
extern const char* const kLocalizeTable;               // "AlertMessage"
extern const char* const kPhotoblack;                  // "photoblack"
extern const char* const kPhoto;                       // "Photo [PK]"
extern const double k_MainViewWidth;                   // 790
extern const double k_MinimumFrameHeight;              // 180
extern const double kMinDescriptionViewHeight;         // 60
extern const double kMainViewMinimumFrameWidth;        // 0
}
