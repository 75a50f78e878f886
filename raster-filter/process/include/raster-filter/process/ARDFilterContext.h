// ARDFilterContext: the one object through which the filter reaches its job, and
// the small extensions of driver-core classes that only the context and the job
// steps use.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "outside/driver-core/ATLCSDeviceInfoStorage.h"
#include "outside/driver-core/ATLCSDeviceStatus.h"
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "raster-filter/process/ARDStatusReporter.h"

class ARDCommandArbitrator;
class ARDDeviceInfo;
class ARDFilterChain;
class ARDJobSettings;
class ARDPrinterInfo;
class ARDRenderer;
class ARDStatusInfoMonitor;

// Session parameter naming the device-information decoder class.
inline constexpr std::string_view kRDDecoderClassNameKey = "decoderClassName";
// The system's rasterizer and the type it is asked to produce.
inline constexpr const char* kRDDefaultRasterizerPath = "/usr/lib/cups/filter/pdftoraster";
inline constexpr const char* kRDRasterizerFinalContentType = "application/vnd.cups-raster";
// Settings (environment variables, which cupsd's SetEnv can set): the rasterizer
// and the driver's optional PDF pre-filter. No pre-filter by default.
inline constexpr const char* kRDRasterizerPathVariable = "ORVANE_RASTERIZER";
inline constexpr const char* kRDPDFPreFilterPathVariable = "ORVANE_PDF_PREFILTER";

// Contract:
// - Every getter makes its object on first use and keeps it for the life of the
//   context; one whose creation fails stays empty and the next use tries again.
// - The status reporter refers back to the context weakly; nothing the context
//   owns owns the context.
// - Main thread only; sessionParameters is made under lock_ and not changed after.
class ARDFilterContext : public IRDStatusReporterContext, public std::enable_shared_from_this<ARDFilterContext> {
public:
    // Null when environment is null.
    [[nodiscard]] static std::shared_ptr<ARDFilterContext> contextWithEnvironment(
        std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment);
    ~ARDFilterContext() override;
    ARDFilterContext(const ARDFilterContext&) = delete;
    ARDFilterContext& operator=(const ARDFilterContext&) = delete;

    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment() override { return environment_; }
    std::shared_ptr<ARDPrinterInfo> printerInfo();
    std::shared_ptr<ARDJobSettings> jobSettings();
    std::shared_ptr<ATLCSDeviceInfoStorage> deviceInfoStorage();
    std::shared_ptr<ARDDeviceInfo> deviceInfo();
    std::shared_ptr<ARDRenderer> renderer();
    std::shared_ptr<ARDStatusReporter> statusReporter();
    std::shared_ptr<ATLCSDeviceStatus> deviceStatus() override;
    // Only once the device status, the reporter and the device information exist.
    std::shared_ptr<ARDStatusInfoMonitor> statusInfoMonitor();
    std::shared_ptr<ARDCommandArbitrator> commandArbitrator();
    const std::shared_ptr<ARDFilterChain>& filterChain() const { return filterChain_; }
    void setFilterChain(std::shared_ptr<ARDFilterChain> chain) { filterChain_ = std::move(chain); }

    // The same dictionary on every call; the descriptors it names stay open.
    const platform::Dictionary& sessionParameters();
    // A new dictionary on every call.
    platform::Dictionary statusCreationParameters();
    // The job's options for the rasterizer: resolution and colour model of the renderer,
    // then the job settings' own adjustments.
    platform::Dictionary rasterizerOptions();

    // The repository folder ("XMLData"): <data>/printer-info.
    static std::string repositoryPath();

    // Test seams: objects put in place of the ones the context would make.
    void setPrinterInfo(std::shared_ptr<ARDPrinterInfo> v) { printerInfo_ = std::move(v); }
    void setJobSettings(std::shared_ptr<ARDJobSettings> v) { jobSettings_ = std::move(v); }
    void setDeviceStatus(std::shared_ptr<ATLCSDeviceStatus> v) { deviceStatus_ = std::move(v); }
    void setDeviceInfoStorage(std::shared_ptr<ATLCSDeviceInfoStorage> v) { deviceInfoStorage_ = std::move(v); }

private:
    explicit ARDFilterContext(std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment)
        : environment_(std::move(environment)) {}

    const std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment_;
    std::shared_ptr<ARDPrinterInfo> printerInfo_;
    std::shared_ptr<ARDJobSettings> jobSettings_;
    std::shared_ptr<ATLCSDeviceInfoStorage> deviceInfoStorage_;
    std::shared_ptr<ARDDeviceInfo> deviceInfo_;
    std::shared_ptr<ARDRenderer> renderer_;
    std::shared_ptr<ARDStatusReporter> statusReporter_;
    std::shared_ptr<ATLCSDeviceStatus> deviceStatus_;
    std::shared_ptr<ARDStatusInfoMonitor> statusInfoMonitor_;
    std::shared_ptr<ARDCommandArbitrator> commandArbitrator_;
    std::shared_ptr<ARDFilterChain> filterChain_;
    std::mutex lock_;  // guards the making of sessionParameters_
    std::optional<platform::Dictionary> sessionParameters_;
};

// --- Extensions of ComOrvaneATLCUPSEnvironment ---

// The driver's PDF pre-filter ($ORVANE_PDF_PREFILTER); none when not set.
std::optional<std::string> PDFPreFilterPath(const ComOrvaneATLCUPSEnvironment& environment);
// $ORVANE_RASTERIZER, else the system's pdftoraster.
std::string rasterizerPath(const ComOrvaneATLCUPSEnvironment& environment);
// The spooled job file attached to the environment; none until one is set.
std::optional<std::string> jobFilePath(const ComOrvaneATLCUPSEnvironment& environment);
void setJobFilePath(const ComOrvaneATLCUPSEnvironment& environment, std::optional<std::string> path);
// Spools the job input to a private temporary file once; the path (or none on
// failure) becomes the job file path. The file is removed at exit.
void saveJobFileFromStandardInputToTemporaryFileIfNeeded(ComOrvaneATLCUPSEnvironment& environment);
// Copies fd to its end into a new 0600 file in $TMPDIR; none (and no file left)
// on any failure. The path is registered for removal at exit.
std::optional<std::string> temporaryFilePathSavedFromHandle(int fd);
// Makes a new 0600 spool file in $TMPDIR, registered for removal at exit: its path
// and an open descriptor the caller closes; none (error set) on failure.
std::optional<std::pair<std::string, int>> RDCreateSpoolFile(platform::Error* error);
// Removes one spool file made by RDCreateSpoolFile and forgets it.
void RDRemoveSpoolFile(const std::string& path);
// Removes every spool file made by this process.
void RDRemoveSpooledJobFiles();
// The PPD's first "OVNProductName"; none without one.
std::optional<std::string> productName(ComOrvaneATLCUPSEnvironment& environment);

// --- Extension of device URIs ---

// True for the "vantuprint" scheme or "_vantuprint" anywhere in the URI.
bool isVANTUConnectionURI(std::string_view uri);
