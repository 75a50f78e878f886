// The plug-in header's shims over print sessions, print settings and page formats.
#include <string>

#include "platform/printing/PrintCore.h"
#include "print-settings/PZValues.h"

extern "C" {

// Wraps the platform's print sessions, settings and page formats in plain C calls for plug-ins,
// turning status codes into null, PZ_NO or 0. Values cross the border through pz::fromValue and
// pz::toValue. The functions with Copy in their name give the caller a reference to be ended with
// PZRelease. A null pointer from a lookup means it failed, while an empty platform value arrives
// as the PZNull object.
PZTypeRef PZSessionCopyData(PMPrintSession session, const char* key) {
    platform::Value v;
    if (!key || PMSessionGetDataFromSession(session, key, &v) != kPMNoError) return nullptr;
    return pz::fromValue(v).release();
}

// A null value is not refused here; it reaches the session as an empty platform Value.
PZBoolean PZSessionSetData(PMPrintSession session, const char* key, PZTypeRef value) {
    if (!key) return PZ_NO;
    return PMSessionSetDataInSession(session, key, pz::toValue(value)) == kPMNoError ? PZ_YES : PZ_NO;
}

// No reference is added here, so a plug-in must not release the printer on the strength of this
// call.
PMPrinter PZSessionGetPrinter(PMPrintSession session) {
    PMPrinter printer = nullptr;
    return PMSessionGetCurrentPrinter(session, &printer) == kPMNoError ? printer : nullptr;
}

PZStringRef PZPrinterCopyID(PMPrinter printer) {
    const std::string& id = PMPrinterGetID(printer);
    return id.empty() ? nullptr : pz::string(id).release();
}

PZTypeRef PZPrintSettingsCopyValue(PMPrintSettings settings, const char* key) {
    platform::Value v;
    if (!key || PMPrintSettingsGetValue(settings, key, &v) != kPMNoError) return nullptr;
    return pz::fromValue(v).release();
}

PZBoolean PZPrintSettingsSetValue(PMPrintSettings settings, const char* key, PZTypeRef value) {
    if (!key) return PZ_NO;
    return PMPrintSettingsSetValue(settings, key, pz::toValue(value)) == kPMNoError ? PZ_YES : PZ_NO;
}

// Null means the settings gave no dictionary; a dictionary without entries gives an empty array.
PZArrayRef PZPrintSettingsCopyKeys(PMPrintSettings settings) {
    const platform::Dictionary* d = PMPrintSettingsGetDictionary(settings);
    if (!d) return nullptr;
    platform::Array keys;
    for (const std::string& k : d->keys()) keys.push_back(k);
    return pz::fromValue(keys).release();
}

PZStringRef PZPageFormatCopyPaperName(PMPageFormat format) {
    std::string name;
    return PMPageFormatGetPPDPaperName(format, &name) == kPMNoError ? pz::string(name).release() : nullptr;
}

// 0 marks a failure and lies outside the 1 to 4 that the setter accepts.
int PZPageFormatGetOrientation(PMPageFormat format) {
    PMOrientation o = 0;
    return PMGetOrientation(format, &o) == kPMNoError ? o : 0;
}

// The range is checked while the value is still an int, so the cast cannot turn an outside number
// into a valid one.
PZBoolean PZPageFormatSetOrientation(PMPageFormat format, int orientation) {
    if (orientation < 1 || orientation > 4) return PZ_NO;
    return PMSetOrientation(format, static_cast<PMOrientation>(orientation), kPMUnlocked) == kPMNoError ? PZ_YES
                                                                                                      : PZ_NO;
}

double PZPageFormatGetScale(PMPageFormat format) {
    double s = 0;
    return PMGetScale(format, &s) == kPMNoError ? s : 0;
}

// No range check happens here; a refusal by PMSetScale comes back as PZ_NO.
PZBoolean PZPageFormatSetScale(PMPageFormat format, double percent) {
    return PMSetScale(format, percent) == kPMNoError ? PZ_YES : PZ_NO;
}

// r is taken by reference on purpose: callers fill it in the same argument list that passes it, so
// it must be read after the status call has run. On failure *rect stays unwritten.
static PZBoolean rectOut(PMStatus status, const PMRect& r, PZPointRect* rect) {
    if (status != kPMNoError || !rect) return PZ_NO;
    *rect = {r.top, r.left, r.bottom, r.right};
    return PZ_YES;
}

PZBoolean PZPageFormatGetPaperRect(PMPageFormat format, PZPointRect* rect) {
    PMRect r;
    return rect ? rectOut(PMGetAdjustedPaperRect(format, &r), r, rect) : PZ_NO;
}

PZBoolean PZPageFormatGetPageRect(PMPageFormat format, PZPointRect* rect) {
    PMRect r;
    return rect ? rectOut(PMGetAdjustedPageRect(format, &r), r, rect) : PZ_NO;
}

}  // extern "C"
