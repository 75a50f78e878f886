// The supply-level plug-in's own exported texts and sizes, beside the kit's.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

// A namespace-scope const has internal linkage by default in C++. The single-declaration extern
// "C" form behind QZ_EXPORT gives these constants external linkage under their plain names.
QZ_EXPORT const char* const kSupplyOutOfTonerTitle = "Out of Toner";
QZ_EXPORT const char* const kSupplyLowOnTonerTitle = "Low on Toner";
QZ_EXPORT const char* const kSupplyVeryLowOnTonerTitle = "Very Low on Toner";
// The text ends in a token replaced per model: the tests expect the do-not-remove warning for a
// model that requires it, and a bare \r otherwise.
QZ_EXPORT const char* const kSupplyLevelStatusLowInfo =
    "Qz recommends you have a replacement available to install when print quality is no longer acceptable.\r"
    "<REMOVE_ONLY_WHEN_REPLACING_WARNING>";
QZ_EXPORT const char* const kSupplyVeryLowOnTonerMessage =
    "Cartridges that are very low on toner may be sufficiently depleted to cause poor print quality.\r\r"
    "Qz recommends you have a replacement available to install when print quality is no longer acceptable.";
QZ_EXPORT const char* const kSupplyOutOfTonerMessage =
    "The toner in the following cartridge is depleted.\r<CARTRIDGE_LIST>\r\rReplace the above cartridge to resume "
    "printing.\rWhen you are ready to remove your cartridge, RECYCLE_INFO_BLOCK\r\r<SHOP_FOR_SUPPLIES>\r\r"
    "<VIEW_SUPPLIES_STATUS><BREVO_SUPPLY_SHARED_INFO>\r\r<QZ_ONLINE_PRIVACY_STATEMENT>";
// This is a lookup key, not display text: a low event's message() still equals it after
// decoration.
QZ_EXPORT const char* const kSupplyStatusDesc = "WZTSuppliesStatusDescription";
QZ_EXPORT const char* const kSubTitle = "WZTOrderTagline";
QZ_EXPORT const char* const kLocalizeTable = "AlertMessage";
QZ_EXPORT const char* const kPhotoblack = "photoblack";
QZ_EXPORT const char* const kPhoto = "Photo [PK]";
// QzSupplyStatusMessageViewController.cpp has its own 790 as kWidth, so changing this value does
// not resize that form.
QZ_EXPORT const double k_MainViewWidth = 790.0;
QZ_EXPORT const double k_MinimumFrameHeight = 180.0;
QZ_EXPORT const double kMinDescriptionViewHeight = 60.0;
QZ_EXPORT const double kMainViewMinimumFrameWidth = 0.0;
