// ARDStatusReporter: the filter's status lines to the printing system ("STATE: ",
// "PAGE: ", "INFO: ", "ATTR: ", "DEBUG: ") and the status event currently reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside/driver-core/ATLCSDeviceStatus.h"
#include "platform/foundation/Error.h"
#include "raster-filter/process/ARDStatusEvent.h"

class ARDStatusReporter;
class ComOrvaneATLCUPSEnvironment;

// What the reporter needs of the filter context.
class IRDStatusReporterContext {
public:
    virtual ~IRDStatusReporterContext() = default;
    virtual std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment() = 0;
    // May be null (no device status could be made).
    virtual std::shared_ptr<ATLCSDeviceStatus> deviceStatus() = 0;
    // The folder holding <lang>.lproj/Localizable.strings; empty: the built-in texts.
    virtual std::string filterResourcesPath() { return {}; }
};

class IRDStatusReporterDelegate {
public:
    virtual ~IRDStatusReporterDelegate() = default;
    virtual void statusReporterDidReportEvent(ARDStatusReporter& /*reporter*/,
                                              const std::shared_ptr<const ARDStatusEvent>& /*event*/) {}
};

// Built-in progress format; also the key of its translations.
inline constexpr std::string_view kRDProcessingPageFormatKey = "Printing page %d, %d%% complete...";

// Contract: main run loop only. Context and delegate are held weakly. Status lines
// go through ComOrvaneTLCUPSLog (one write per line); "STATE: " lines only when the
// environment accepts status reasons, and only with keyword reasons.
class ARDStatusReporter {
public:
    // Null for a null context.
    [[nodiscard]] static std::shared_ptr<ARDStatusReporter> reporterWithContext(
        const std::shared_ptr<IRDStatusReporterContext>& context);

    void setDelegate(std::weak_ptr<IRDStatusReporterDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<const ARDStatusEvent>& reportedEvent() const { return reportedEvent_; }
    const std::string& processingPageLocalizedFormat() const { return processingPageLocalizedFormat_; }

    void reportEvent(const std::shared_ptr<const ARDStatusEvent>& event);
    void reportEventWithAttributes(platform::Dictionary attributes);
    void reportAboutDeviceState(const ATLCSDeviceState& state);
    void reportAboutDeviceStateWithName(std::string_view name);
    void reportAboutOpeningConnection();
    void reportAboutJobCancelling();
    void reportAboutSoftwareCorruption();
    void reportError(const platform::Error& error);
    void reportPrintingPageWithNumber(std::uint64_t page, std::uint64_t copy);
    void reportProcessingPageWithNumber(std::uint64_t page, std::uint64_t percentage);
    void clearIPPReasonsIncludingErrors(bool includingErrors);
    bool reportIPPReasonsForEvent(const ARDStatusEvent& event);

    // True when fmt is a printf format with exactly two integer conversions (and "%%").
    static bool isProgressFormat(std::string_view fmt);
    // "de_DE.UTF-8" -> {"de_DE", "de"}; "C", "POSIX" or empty -> {}.
    static std::vector<std::string> languagesForLocale(std::string_view locale);

private:
    explicit ARDStatusReporter(std::weak_ptr<IRDStatusReporterContext> context) : context_(std::move(context)) {}
    bool supportsIPPReasons() const;

    std::weak_ptr<IRDStatusReporterContext> context_;
    std::weak_ptr<IRDStatusReporterDelegate> delegate_;
    std::shared_ptr<const ARDStatusEvent> reportedEvent_;
    std::string processingPageLocalizedFormat_;
};
