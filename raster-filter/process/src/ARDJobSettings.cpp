// ARDJobSettings: pass-through questions to the job settings server.
#include "raster-filter/process/ARDJobSettings.h"

#include "raster-filter/process/ARDPrinterInfo.h"

// Answers questions about a job's settings by forwarding each one to a settings server. The
// factories return null when the environment, the printer info or the server is missing, so the
// forwarding methods go straight to impl() without a check of their own. Two code names which the
// server gives as plain strings come back as optionals, so that an unset name cannot be mistaken
// for a real one.
std::shared_ptr<ARDJobSettings> ARDJobSettings::jobSettingsWithEnvironment(
    const std::shared_ptr<ComOrvaneATLCUPSEnvironment>& environment, const std::shared_ptr<ARDPrinterInfo>& info) {
    if (!environment || !info) return nullptr;
    return jobSettingsWithImpl(CreateJobSettingsServer(environment, info->impl()));
}

std::shared_ptr<ARDJobSettings> ARDJobSettings::jobSettingsWithImpl(IJobSettingsServer* server) {
    if (!server) return nullptr;
    return std::shared_ptr<ARDJobSettings>(new ARDJobSettings(server));
}

std::optional<platform::Error> ARDJobSettings::validationError() const { return impl()->validationError(); }
void ARDJobSettings::adjustCUPSOptionsForRasterization(platform::Dictionary& options) const {
    impl()->adjustCUPSOptionsForRasterization(options);
}
void ARDJobSettings::updateForPage(const ARDRasterPage& page) const { impl()->updateForPage(page); }
bool ARDJobSettings::updateValues(const platform::Dictionary& values) const { return impl()->updateValues(values); }
// The server keeps the negative flag, so its answer is inverted: flag on means that nothing is
// sent.
bool ARDJobSettings::isSendingPCLToDeviceNeeded() const { return !impl()->isDontSendPCLOn(); }
bool ARDJobSettings::isPCLDumpingNeeded() const { return impl()->isPrintToDiskOn(); }
bool ARDJobSettings::isMediaSizeBorderless() const { return impl()->isMediaSizeBorderless(); }
bool ARDJobSettings::isBlackPenConfigurationRequired() const { return impl()->isBlackPenConfigurationRequired(); }
std::optional<std::string> ARDJobSettings::mediaSourceCodeName() const { return impl()->mediaSourceCodeName(); }

namespace {
// Turns "" into nullopt and passes other strings through, so callers can choose a fallback with
// value_or().
std::optional<std::string> nonEmpty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}
}  // namespace

std::optional<std::string> ARDJobSettings::printQualityCodeName() const {
    return nonEmpty(impl()->printQualityCodeName());
}
std::optional<std::string> ARDJobSettings::penConfigurationCodeName() const {
    return nonEmpty(impl()->penConfigurationCodeName());
}
