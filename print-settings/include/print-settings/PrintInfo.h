// PrintInfo: the print information a print-settings object is made from or hands out,
// standing in for the platform's print-information class.
#pragma once

#include "platform/printing/PrintCore.h"

// Contract: owns one print session, print settings and page format; the setters copy
// into them. Used from one thread.
class PrintInfo {
public:
    PrintInfo();
    ~PrintInfo();
    PrintInfo(const PrintInfo&) = delete;
    PrintInfo& operator=(const PrintInfo&) = delete;

    // The current printer of the session (not owned), or null.
    PMPrinter com_orvane_PZPMPrinter() const;
    bool setPrinter(PMPrinter printer);
    PMPrintSettings com_orvane_PZPMPrintSettings() const { return settings_; }
    // Copies settings in; null does nothing.
    void setCom_orvane_PZPMPrintSettings(PMPrintSettings settings);
    PMPageFormat com_orvane_PZPMPageFormat() const { return format_; }
    void setCom_orvane_PZPMPageFormat(PMPageFormat format);

private:
    PMPrintSession session_ = nullptr;
    PMPrintSettings settings_ = nullptr;
    PMPageFormat format_ = nullptr;
};
