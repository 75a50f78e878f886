// A print dialog's host object for tests: its own session, print settings, page format and
// (when given a path) PPD.
#pragma once

#include <cups/ppd.h>

#include <string>

#include "platform/printing/PrintCore.h"
#include "print-settings/ComOrvaneAPZHostInfo.h"

// Gives tests a complete print dialog host without a dialog. The constructor creates the session,
// makes the printer current in it, and creates the settings and page format; the accessors hand
// out these same handles, which the destructor releases. The printer is not released here, so its
// owner must do that.
class DialogHost : public ComOrvaneAPZPrintDialogHost {
public:
    explicit DialogHost(::PMPrinter printer, const std::string& ppdPath) : printer_(printer) {
        PMCreateSession(&session_);
        PMSessionSetCurrentPMPrinter(session_, printer);
        PMCreatePrintSettings(&settings_);
        PMCreatePageFormat(&format_);
        // Stays null for an empty path or a PPD that cannot be opened, hence the check before
        // ppdClose.
        if (!ppdPath.empty()) ppd_ = ppdOpenFile(ppdPath.c_str());
    }
    ~DialogHost() override {
        PMRelease(session_);
        PMRelease(settings_);
        PMRelease(format_);
        if (ppd_) ppdClose(ppd_);
    }
    ::PMPrinter PMPrinter() override { return printer_; }
    PMPrintSession printSession() override { return session_; }
    PMPrintSettings printSettings() override { return settings_; }
    PMPageFormat pageFormat() override { return format_; }
    ppd_file_s* ppdFile() override { return ppd_; }

private:
    ::PMPrinter printer_;
    PMPrintSession session_ = nullptr;
    PMPrintSettings settings_ = nullptr;
    PMPageFormat format_ = nullptr;
    ppd_file_t* ppd_ = nullptr;
};

