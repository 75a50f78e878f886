// The out-of-paper plug-in's own exported keys and texts, beside the kit's.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

// QZ_EXPORT stands directly before each declaration: a const at namespace scope would otherwise
// have internal linkage, and the extern "C" form makes it visible outside this file.
QZ_EXPORT const char* const kOutOfPaperKey = "Out of paper";
// Lines are parted by "\r" alone, and the double "\r\r" leaves one blank line, so this text has
// four lines with words in them.
QZ_EXPORT const char* const kOutOfPaperDescKey =
    "The printer is out of paper.\rLoad paper in the appropriate paper tray.\r\rPress the OK or Resume button on the "
    "printer when ready.\rTo cancel the print job, press the Cancel (X) button on the printer.";
QZ_EXPORT const char* const kOOPAutoResumeKey = "OOPAutoResume";
QZ_EXPORT const char* const kOOPAutoResumeInfo = "The printer is out of paper.\rLoad paper in the appropriate paper tray.";
QZ_EXPORT const char* const kOOPForTPSKey = "OOPForTPS";
QZ_EXPORT const char* const kOOPForTPSInfo =
    "The printer is out of paper.\rLoad paper in the appropriate paper tray.\rPress the OK or Resume button on the "
    "printer when ready.";
// Has no Info text beside it: a model whose settings name this key gets kOutOfPaperDescKey, as the
// tests check.
QZ_EXPORT const char* const kOOPOrvaneKey = "OOPOrvane";
QZ_EXPORT const char* const kPaperJamAutoResumeKey = "PaperJamAutoResume";
QZ_EXPORT const char* const kPaperJamForTPSKey = "PaperJamForTPS";
QZ_EXPORT const char* const kPaperJamAutoResumeInfo = "Remove any obstructions in the printer or anything blocking the trays.";
QZ_EXPORT const char* const kPaperJamForTPSInfo =
    "Remove any obstructions in the printer or anything blocking the trays.\rPress the OK or Resume button on the "
    "printer when ready.";
QZ_EXPORT const double kMCTaskWidth = 790.0;
