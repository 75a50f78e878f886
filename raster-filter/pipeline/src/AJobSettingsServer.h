// AJobSettingsServer: the job's settings model over the PPD, fixed up for this filter.
#pragma once

#include <memory>
#include <optional>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/ComOrvaneATLJSJobSettings.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"

// Main thread only; every query goes through the settings model's settingWithName.
class AJobSettingsServer : public IJobSettingsServer {
public:
    // Until init() has run, environment_ and jobSettings_ are null and validationErrorCode_ is -1.
    AJobSettingsServer() = default;
    ~AJobSettingsServer() override = default;
    // Deleting the copy operations also suppresses the implicit moves, so an instance stays where
    // it was created and is passed by pointer or reference.
    AJobSettingsServer(const AJobSettingsServer&) = delete;
    AJobSettingsServer& operator=(const AJobSettingsServer&) = delete;

    // False when the PPD gives no job settings or the environment has no CUPS options.
    bool init(std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment, IPrinterInformation* printerInformation);

    std::optional<platform::Error> validationError() override;
    void adjustCUPSOptionsForRasterization(platform::Dictionary& options) override;
    void updateForPage(const ARDRasterPage& page) override;
    bool updateValues(const platform::Dictionary& values) override;
    std::int64_t jobID() override;
    // The full-bleed overspray command treats a missing name as an empty string when it looks up
    // the overspray.
    std::optional<std::string> physicalMediaSizeName() override;
    TLMediaSizeRect paperRect() override;
    // The width and height sent to the printer are right minus left and bottom minus top of this
    // rectangle, then cut to 16 bits.
    TLMediaSizeRect paperRectForResolution(AResolution resolution) override;
    TLMediaSizeRect pageRect() override;
    TLMediaSizeRect pageRectForResolution(AResolution resolution) override;
    TLMediaSizeRect printableRectForResolution(AResolution resolution, const TLMediaSizeRect& sizeLimits,
                                               const TLMediaSizeRect& margins) override;
    bool isCustomMediaSize() override;
    // True overrides the chosen media source with the tray-one banner command, adds the
    // perforation-skip data to the media size and enables the banner form feed.
    bool isBannerMediaSize() override;
    // Both full-bleed commands are left out when this is false.
    bool isMediaSizeBorderless() override;
    std::optional<std::string> mediaTypeName() override;
    TLMediaSizeRect mediaTypeMarginsLimitation() override;
    bool isCustomMediaType() override;
    std::int64_t mediaTypeID() override;
    bool isBlackPenConfigurationRequired() override;
    // A missing name, or one that the PCL source table does not list, selects tray one.
    std::optional<std::string> mediaSourceCodeName() override;
    std::optional<std::string> colorSyncProfileName() override;
    // The PCL side reads 1 as Adobe RGB, 2 as ColorSync/ICM and all other values as sRGB.
    int colorSpaceKind() override;
    // On printers that send the raw colour space, one unknown name in this list is enough to
    // change how the colour space is chosen.
    std::vector<std::string> colorSyncProfileNames() override;
    std::string pageOrientationName() override;
    std::string penConfigurationCodeName() override;
    std::string printQualityCodeName() override;
    std::string adjustedPrintQualityCodeName() override;
    std::string colorModeName() override;
    bool isMonochromeColorMode() override;
    // When false, the Tessel colour mode command takes its value from grayscaleModeName() instead
    // of sending 0.
    bool isFullColorMode() override;
    std::string amcColorModeTypeName() override;
    std::string grayscaleModeName() override;
    // A duplex job reports a page count of 0, whatever totalSidesImaged() returns.
    bool isDuplex() override;
    bool isTumble() override;
    std::string bindingModeName() override;
    bool isSpeedMechOn() override;
    std::int64_t brightness() override;
    std::int64_t saturation() override;
    std::int64_t colorTone() override;
    std::int64_t cyanAdjustment() override;
    std::int64_t magentaAdjustment() override;
    std::int64_t yellowAdjustment() override;
    std::int64_t blackAdjustment() override;
    // The defaults matter to the colour brightness command: it compares all seven adjustments with
    // them and sends 4 only when every pair is equal.
    std::int64_t defaultBrightness() override;
    std::int64_t defaultSaturation() override;
    std::int64_t defaultColorTone() override;
    std::int64_t defaultCyanAdjustment() override;
    std::int64_t defaultMagentaAdjustment() override;
    std::int64_t defaultYellowAdjustment() override;
    std::int64_t defaultBlackAdjustment() override;
    // The PCL side adds 4 and clamps to 0..255, so -4 is the lowest value that still makes a
    // difference.
    std::int64_t inkDensity() override;
    bool isInkDensityApplicable() override;
    std::int64_t dryTime() override;
    // This, not the dry time itself, decides whether the ink dry time command is sent.
    bool dryTimeUIAvailability() override;
    std::string lumafixName() override;
    std::string contrastEnhanceName() override;
    std::string clearpointName() override;
    std::string redEyeName() override;
    std::string smoothingName() override;
    std::string sharpnessName() override;
    std::string edgeControlName() override;
    bool isResolutionEnhancementOn() override;
    bool isEconoModeOn() override;
    bool isLosslessOn() override;
    std::string compressionName() override;
    // The PCL generators cast this to unsigned, so a negative count acts as a huge one: the page
    // count becomes 0 and the tailgating command is dropped.
    std::int64_t totalSidesImaged() override;
    std::string jobTitle() override;
    bool isPrintToDiskOn() override;
    bool isDumpRawImageOn() override;
    bool isDontSendPCLOn() override;
    bool isAutoMediaWidthSensorApplicable() override;
    bool isAutoMediaWidthSensorOn() override;
    bool isQuietModeApplicable() override;
    bool isQuietModeOn() override;
    bool isAutoDuplexerInstalled() override;
    bool isLowerTrayInstalled() override;
    bool isManualBorderlessOn() override;
    // Used only when the printer information has no application overspray for the media size.
    std::int64_t oversprayScaling() override;
    bool isMistralActive() override;
    bool isMinimizeBottomMarginApplicable() override;
    bool isMinimizeBottomMarginOn() override;
    // Passed to localtime_r as a time_t, so it has to be in seconds since the Unix epoch.
    std::int64_t jobTime() override;

private:
    using SettingPtr = std::shared_ptr<ComOrvaneATLJSSetting>;
    using ValuePtr = std::shared_ptr<ComOrvaneATLJSSettingValue>;

    SettingPtr setting(std::string_view name);
    ValuePtr current(std::string_view name);
    bool currentBool(std::string_view name);
    std::int64_t currentInt(std::string_view name);
    std::int64_t defaultInt(std::string_view name);
    std::string currentNameOr(std::string_view name, std::string_view fallback);
    // Unlike currentNameOr(), this can tell the caller that there is no name, which the
    // optional-returning queries need.
    std::optional<std::string> currentNameOrNull(std::string_view name);
    bool applicable(std::string_view name);

    bool validateCustomSize(IPrinterInformation* printerInformation);
    bool resolveConstraints();
    void adjustCustomSize(IPrinterInformation* printerInformation);

    // Shared ownership keeps the environment alive for as long as this object holds it.
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment_;
    std::shared_ptr<ComOrvaneATLJSJobSettings> jobSettings_;
    std::optional<platform::Dictionary> pageOptions_;  // "PageDuplex", "PageTumble" of the current page
    int validationErrorCode_ = -1;
};
