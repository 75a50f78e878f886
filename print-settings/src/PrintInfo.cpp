// Print information over the printing layer's objects.
#include "print-settings/PrintInfo.h"

// Each object owns one session, one settings object and one page format, made here and released in
// the destructor. The settings and format setters copy into them, so the caller still owns what it
// passed, and a null argument changes nothing.
PrintInfo::PrintInfo() {
    PMCreateSession(&session_);
    PMCreatePrintSettings(&settings_);
    PMCreatePageFormat(&format_);
}

PrintInfo::~PrintInfo() {
    PMRelease(session_);
    PMRelease(settings_);
    PMRelease(format_);
}

PMPrinter PrintInfo::com_orvane_PZPMPrinter() const {
    PMPrinter p = nullptr;
    return PMSessionGetCurrentPrinter(session_, &p) == kPMNoError ? p : nullptr;
}

bool PrintInfo::setPrinter(PMPrinter printer) { return PMSessionSetCurrentPMPrinter(session_, printer) == kPMNoError; }

void PrintInfo::setCom_orvane_PZPMPrintSettings(PMPrintSettings settings) {
    if (settings) (void)PMCopyPrintSettings(settings, settings_);
}

void PrintInfo::setCom_orvane_PZPMPageFormat(PMPageFormat format) {
    if (format) (void)PMCopyPageFormat(format, format_);
}
