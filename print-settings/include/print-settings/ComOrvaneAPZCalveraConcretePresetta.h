// The driver-based variant of the print-settings object (the maker's printers, plug-ins of
// version 30 or later) and the PostScript variant, registered but never applicable.
#pragma once

#include "print-settings/ComOrvaneAPZConcretePresetta.h"

class ComOrvaneAPZCalveraConcretePresetta : public ComOrvaneAPZConcretePresetta {
public:
    // "Manufacturer" exactly "Orvane"; without "OVNPrinterFile" a "cupsFax" must be "True"
    // (any case); and a plug-in that loads.
    static bool isApplicableForPrinter(PMPrinter printer);
    // The plug-in bundle for the printer, loaded, or empty; *PDEPath set only with a bundle.
    static std::shared_ptr<platform::Bundle> plugInBundleForPrinter(PMPrinter printer, std::string* PDEPath = nullptr);
    [[nodiscard]] static std::shared_ptr<ComOrvaneAPZConcretePresetta> initWithPrinter(PMPrinter printer,
                                                                                       PMPrintSettings printSettings,
                                                                                       PMPageFormat pageFormat);

    platform::Value driverVersion() override;
    platform::Value driverName() override;
    platform::Value driverSettingNamesOfPlugIn() override;
    bool supportsCustomColorMatching() override;
    // The printer's paper list, read on every call (the paper size setting keeps its own).
    std::shared_ptr<ComOrvaneAPZConcretePaperSize::Sizes> paperSizes() override {
        return ComOrvaneAPZConcretePaperSize::paperSizesForPrinter(printer());
    }
    const std::string& driverBundlePath() const { return driverBundlePath_; }

private:
    ComOrvaneAPZCalveraConcretePresetta() = default;
    void readDriverInformation();
    std::string driverBundlePath_;
    platform::Value driverVersion_, driverName_;
};

class ComOrvaneAPZPostScriptConcretePresetta {
public:
    static bool isApplicableForPrinter(PMPrinter) { return false; }
};
