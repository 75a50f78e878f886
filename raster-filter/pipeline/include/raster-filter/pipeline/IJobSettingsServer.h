// IJobSettingsServer: the pipeline's single view of the print job's settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/ARDRasterPage.h"
#include "raster-filter/pipeline/AResolution.h"

class ComOrvaneATLCUPSEnvironment;
class IPrinterInformation;

inline constexpr std::string_view kRDJobSettingsErrorDomain = "com.qz.print.cups.error.jobSettings";

// Built once per job from the PPD and CUPS options of the environment. A question about a
// missing setting or value answers the stated default (nullopt, 0, false or a default
// name). Rectangles are in points unless scaled to a resolution. Reference counted
// (count 1 from CreateJobSettingsServer); main thread only.
class IJobSettingsServer {
public:
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;

    // Code 0: the media source has no custom sizes; 1: the custom size is not acceptable.
    virtual std::optional<platform::Error> validationError() = 0;
    // Rewrites options (the CUPS options of the system's raster filter) in place.
    virtual void adjustCUPSOptionsForRasterization(platform::Dictionary& options) = 0;
    // Remembers the page's duplex and tumble for the questions asked while it prints.
    virtual void updateForPage(const ARDRasterPage& page) = 0;
    // Setting name -> value name, applied in order; false at the first unknown name
    // (earlier ones stay set, no resolution runs); else the constraint resolution's answer.
    virtual bool updateValues(const platform::Dictionary& values) = 0;
    virtual std::int64_t jobID() = 0;
    virtual std::optional<std::string> physicalMediaSizeName() = 0;
    virtual TLMediaSizeRect paperRect() = 0;
    virtual TLMediaSizeRect paperRectForResolution(AResolution resolution) = 0;
    virtual TLMediaSizeRect pageRect() = 0;
    virtual TLMediaSizeRect pageRectForResolution(AResolution resolution) = 0;
    virtual TLMediaSizeRect printableRectForResolution(AResolution resolution, const TLMediaSizeRect& sizeLimits,
                                                       const TLMediaSizeRect& margins) = 0;
    virtual bool isCustomMediaSize() = 0;
    virtual bool isBannerMediaSize() = 0;
    virtual bool isMediaSizeBorderless() = 0;
    virtual std::optional<std::string> mediaTypeName() = 0;
    virtual TLMediaSizeRect mediaTypeMarginsLimitation() = 0;
    virtual bool isCustomMediaType() = 0;
    virtual std::int64_t mediaTypeID() = 0;
    virtual bool isBlackPenConfigurationRequired() = 0;
    virtual std::optional<std::string> mediaSourceCodeName() = 0;
    virtual std::optional<std::string> colorSyncProfileName() = 0;
    // 0 sRGB-like, 1 Adobe RGB, 2 other.
    virtual int colorSpaceKind() = 0;
    virtual std::vector<std::string> colorSyncProfileNames() = 0;
    virtual std::string pageOrientationName() = 0;
    virtual std::string penConfigurationCodeName() = 0;
    virtual std::string printQualityCodeName() = 0;
    virtual std::string adjustedPrintQualityCodeName() = 0;
    virtual std::string colorModeName() = 0;
    virtual bool isMonochromeColorMode() = 0;
    virtual bool isFullColorMode() = 0;
    virtual std::string amcColorModeTypeName() = 0;
    virtual std::string grayscaleModeName() = 0;
    virtual bool isDuplex() = 0;
    virtual bool isTumble() = 0;
    virtual std::string bindingModeName() = 0;
    virtual bool isSpeedMechOn() = 0;
    virtual std::int64_t brightness() = 0;
    virtual std::int64_t saturation() = 0;
    virtual std::int64_t colorTone() = 0;
    virtual std::int64_t cyanAdjustment() = 0;
    virtual std::int64_t magentaAdjustment() = 0;
    virtual std::int64_t yellowAdjustment() = 0;
    virtual std::int64_t blackAdjustment() = 0;
    virtual std::int64_t defaultBrightness() = 0;
    virtual std::int64_t defaultSaturation() = 0;
    virtual std::int64_t defaultColorTone() = 0;
    virtual std::int64_t defaultCyanAdjustment() = 0;
    virtual std::int64_t defaultMagentaAdjustment() = 0;
    virtual std::int64_t defaultYellowAdjustment() = 0;
    virtual std::int64_t defaultBlackAdjustment() = 0;
    virtual std::int64_t inkDensity() = 0;
    virtual bool isInkDensityApplicable() = 0;
    virtual std::int64_t dryTime() = 0;
    virtual bool dryTimeUIAvailability() = 0;
    virtual std::string lumafixName() = 0;
    virtual std::string contrastEnhanceName() = 0;
    virtual std::string clearpointName() = 0;
    virtual std::string redEyeName() = 0;
    virtual std::string smoothingName() = 0;
    virtual std::string sharpnessName() = 0;
    virtual std::string edgeControlName() = 0;
    virtual bool isResolutionEnhancementOn() = 0;
    virtual bool isEconoModeOn() = 0;
    virtual bool isLosslessOn() = 0;
    virtual std::string compressionName() = 0;
    virtual std::int64_t totalSidesImaged() = 0;
    virtual std::string jobTitle() = 0;
    virtual bool isPrintToDiskOn() = 0;
    // The job option only: whether a dump is written also needs the administrator's switch.
    virtual bool isDumpRawImageOn() = 0;
    virtual bool isDontSendPCLOn() = 0;
    virtual bool isAutoMediaWidthSensorApplicable() = 0;
    virtual bool isAutoMediaWidthSensorOn() = 0;
    virtual bool isQuietModeApplicable() = 0;
    virtual bool isQuietModeOn() = 0;
    virtual bool isAutoDuplexerInstalled() = 0;
    virtual bool isLowerTrayInstalled() = 0;
    virtual bool isManualBorderlessOn() = 0;
    virtual std::int64_t oversprayScaling() = 0;
    virtual bool isMistralActive() = 0;
    virtual bool isMinimizeBottomMarginApplicable() = 0;
    virtual bool isMinimizeBottomMarginOn() = 0;
    // Whole seconds since 1970.
    virtual std::int64_t jobTime() = 0;

    virtual ~IJobSettingsServer() = default;
};

// A server with one reference, or null when an argument is null, the PPD gives no job
// settings or the environment has no CUPS options.
[[nodiscard]] IJobSettingsServer* CreateJobSettingsServer(std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment,
                                                          IPrinterInformation* printerInformation);
