// The out-of-paper plug-in's exported keys and texts (defined in QzOutOfPaperExports.cpp).
#pragma once

extern "C" {
extern const char* const kOutOfPaperKey;        // "Out of paper": the title
extern const char* const kOutOfPaperDescKey;    // the full message
extern const char* const kOOPAutoResumeKey;     // "OOPAutoResume"
extern const char* const kOOPAutoResumeInfo;
extern const char* const kOOPForTPSKey;         // "OOPForTPS"
extern const char* const kOOPForTPSInfo;
extern const char* const kOOPOrvaneKey;         // "OOPOrvane" (not used by the plug-in)
extern const char* const kPaperJamAutoResumeKey;
extern const char* const kPaperJamForTPSKey;
extern const char* const kPaperJamAutoResumeInfo;
extern const char* const kPaperJamForTPSInfo;
extern const double kMCTaskWidth;               // 790
}
