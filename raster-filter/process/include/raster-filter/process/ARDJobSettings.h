// ARDJobSettings: the filter's handle on the pipeline's job settings server.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"

class ARDPrinterInfo;
class ComOrvaneATLCUPSEnvironment;

// Contract:
// - Owns one reference to its IJobSettingsServer, released when the wrapper goes.
// - Answers pass through unchanged, but for isSendingPCLToDeviceNeeded (the negated
//   "don't send" setting). Main thread only.
class ARDJobSettings {
public:
    // Null when either argument is missing or the server cannot be made.
    [[nodiscard]] static std::shared_ptr<ARDJobSettings> jobSettingsWithEnvironment(
        const std::shared_ptr<ComOrvaneATLCUPSEnvironment>& environment, const std::shared_ptr<ARDPrinterInfo>& info);
    // Adopts the reference of server; null for null.
    [[nodiscard]] static std::shared_ptr<ARDJobSettings> jobSettingsWithImpl(IJobSettingsServer* server);
    ARDJobSettings(const ARDJobSettings&) = delete;
    ARDJobSettings& operator=(const ARDJobSettings&) = delete;

    IJobSettingsServer* impl() const { return jobSettingsServer_.get(); }
    IJobSettingsServer* jobSettingsServer() const { return jobSettingsServer_.get(); }

    // A new answer on every call (none when the settings are valid).
    std::optional<platform::Error> validationError() const;
    void adjustCUPSOptionsForRasterization(platform::Dictionary& options) const;
    void updateForPage(const ARDRasterPage& page) const;
    bool updateValues(const platform::Dictionary& values) const;
    bool isSendingPCLToDeviceNeeded() const;
    bool isPCLDumpingNeeded() const;
    bool isMediaSizeBorderless() const;
    bool isBlackPenConfigurationRequired() const;
    std::optional<std::string> mediaSourceCodeName() const;
    std::optional<std::string> printQualityCodeName() const;     // none when empty
    std::optional<std::string> penConfigurationCodeName() const; // none when empty

private:
    explicit ARDJobSettings(IJobSettingsServer* server) : jobSettingsServer_(server) {}
    AOwningPtr<IJobSettingsServer> jobSettingsServer_;
};
