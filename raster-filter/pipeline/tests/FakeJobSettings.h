// A job-settings server whose answers a test sets field by field (all defaults to start).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "raster-filter/pipeline/IJobSettingsServer.h"

// Plays the job-settings server from plain fields: a test assigns them and the overrides read them
// back, with constants for the settings that have no field. Its lifetime is reference counted,
// starting with one reference for the creator and ending in release. Page data is the one input it
// takes in: updateForPage stores the page's duplex and tumble values, which isDuplex and isTumble
// then prefer to their fallbacks.
struct FakeJobSettings : IJobSettingsServer {
    // Starts at 1 because the creator already holds a reference. It is atomic so that holders on
    // different threads can retain and release without losing a count.
    std::atomic<std::uint32_t> count{1};
    std::uint32_t retain() override { return ++count; }
    std::uint32_t release() override {
        // The result of the decrement is kept in a local. Reading count again could see another
        // thread's change, and after the delete below there is no member left to read.
        std::uint32_t left = --count;
        // Requires an object made with new; an instance on the stack must not have its last
        // reference released.
        if (left == 0) delete this;
        return left;
    }

    std::optional<std::string> mediaSize = std::string("Letter");
    // Top, left, bottom, right in points, 72 to the inch: 11 * 72 = 792 and 8.5 * 72 = 612.
    TLMediaSizeRect paper{0, 0, 792, 612};
    // Leaves 18 points, a quarter inch, on each side of the paper: 792 - 18 = 774 and 612 - 18 =
    // 594. Nothing ties it to paper, so a test with another size sets both.
    TLMediaSizeRect page{18, 18, 774, 594};
    bool custom = false, banner = false, borderless = false;
    std::optional<std::string> mediaType = std::string("plain");
    TLMediaSizeRect marginsLimitation{0, 0, 0, 0};
    std::optional<std::string> mediaSource = std::string("Tray1");
    // Starts without a value, which the caller can tell apart from a profile whose name is empty.
    std::optional<std::string> profile;
    std::vector<std::string> profiles;
    int colorSpace = 2;
    std::string orientation = "portrait";
    std::string pens = "kcmy";
    std::string quality = "normal";
    std::string adjustedQuality = "normal";
    std::string colorMode = "huewise";
    bool fullColor = true;
    std::string grayscaleMode = "high-quality";
    bool duplexSetting = false;
    // Empty until updateForPage fills them. That keeps "no page seen yet" distinct from a page
    // that says false.
    std::optional<bool> pageDuplex, pageTumble;
    bool speedMech = false;
    std::int64_t brightnessValue = 0, saturationValue = 0, toneValue = 0, cyan = 0, magenta = 0, yellow = 0, black = 0;
    std::int64_t inkDensityValue = 0;
    bool inkDensityApplicable = false;
    std::int64_t dryTimeValue = 0;
    bool dryTimeAvailable = false;
    std::int64_t sides = 0;
    bool dumpRaw = false;
    // Each pair is independent: a test can switch a feature on while it is not applicable, to see
    // which of the two answers the caller respects.
    bool sensorApplicable = false, sensorOn = false, quietApplicable = false, quietOn = false;
    std::int64_t overspray = 0;
    bool minimizeApplicable = false, minimizeOn = false;
    std::int64_t time = 0;
    std::int64_t id = 7;

    std::optional<platform::Error> validationError() override { return std::nullopt; }
    // Leaves the options as they came, so whatever a test finds in them afterwards was not put
    // there by this server.
    void adjustCUPSOptionsForRasterization(platform::Dictionary&) override {}
    void updateForPage(const ARDRasterPage& p) override {
        // Overwrites the values of the previous page, so the answers follow the page passed last.
        pageDuplex = p.isDuplex();
        pageTumble = p.isTumble();
    }
    // Reports success but ignores the dictionary; the fields keep what the test assigned.
    bool updateValues(const platform::Dictionary&) override { return true; }
    std::int64_t jobID() override { return id; }
    std::optional<std::string> physicalMediaSizeName() override { return mediaSize; }
    TLMediaSizeRect paperRect() override { return paper; }
    TLMediaSizeRect paperRectForResolution(AResolution r) override {
        // Converts points to device units, with the vertical resolution for top and bottom and the
        // horizontal one for left and right. Letter paper at 600 by 600 gives a bottom of 792 *
        // 600 / 72 = 6600 and a right of 612 * 600 / 72 = 5100.
        return {paper.top * r.vertical / 72, paper.left * r.horizontal / 72, paper.bottom * r.vertical / 72,
                paper.right * r.horizontal / 72};
    }
    TLMediaSizeRect pageRect() override { return page; }
    // Returns page unscaled, unlike paperRectForResolution.
    TLMediaSizeRect pageRectForResolution(AResolution) override { return page; }
    TLMediaSizeRect printableRectForResolution(AResolution, const TLMediaSizeRect&, const TLMediaSizeRect&) override {
        // The resolution and both rectangles passed in have no effect; the answer is the same page
        // field that pageRect returns.
        return page;
    }
    bool isCustomMediaSize() override { return custom; }
    bool isBannerMediaSize() override { return banner; }
    bool isMediaSizeBorderless() override { return borderless; }
    std::optional<std::string> mediaTypeName() override { return mediaType; }
    TLMediaSizeRect mediaTypeMarginsLimitation() override { return marginsLimitation; }
    bool isCustomMediaType() override { return false; }
    std::int64_t mediaTypeID() override { return 0; }
    bool isBlackPenConfigurationRequired() override { return false; }
    std::optional<std::string> mediaSourceCodeName() override { return mediaSource; }
    std::optional<std::string> colorSyncProfileName() override { return profile; }
    int colorSpaceKind() override { return colorSpace; }
    std::vector<std::string> colorSyncProfileNames() override { return profiles; }
    std::string pageOrientationName() override { return orientation; }
    std::string penConfigurationCodeName() override { return pens; }
    std::string printQualityCodeName() override { return quality; }
    std::string adjustedPrintQualityCodeName() override { return adjustedQuality; }
    std::string colorModeName() override { return colorMode; }
    // Derived from fullColor, so exactly one of the two color-mode answers is true. The colorMode
    // and grayscaleMode names are not linked to it, and a test that needs them to agree sets them
    // too.
    bool isMonochromeColorMode() override { return !fullColor; }
    bool isFullColorMode() override { return fullColor; }
    std::string amcColorModeTypeName() override { return "unknown"; }
    std::string grayscaleModeName() override { return grayscaleMode; }
    // A stored page value wins even when it is false: with duplexSetting true and pageDuplex false
    // the answer is false. The setting counts only while pageDuplex is empty.
    bool isDuplex() override { return pageDuplex.value_or(duplexSetting); }
    bool isTumble() override { return pageTumble.value_or(false); }
    std::string bindingModeName() override { return "booklet"; }
    bool isSpeedMechOn() override { return speedMech; }
    std::int64_t brightness() override { return brightnessValue; }
    std::int64_t saturation() override { return saturationValue; }
    std::int64_t colorTone() override { return toneValue; }
    std::int64_t cyanAdjustment() override { return cyan; }
    std::int64_t magentaAdjustment() override { return magenta; }
    std::int64_t yellowAdjustment() override { return yellow; }
    std::int64_t blackAdjustment() override { return black; }
    // The defaults are 0, as are the starting adjustment fields, so an untouched job shows no
    // departure from them.
    std::int64_t defaultBrightness() override { return 0; }
    std::int64_t defaultSaturation() override { return 0; }
    std::int64_t defaultColorTone() override { return 0; }
    std::int64_t defaultCyanAdjustment() override { return 0; }
    std::int64_t defaultMagentaAdjustment() override { return 0; }
    std::int64_t defaultYellowAdjustment() override { return 0; }
    std::int64_t defaultBlackAdjustment() override { return 0; }
    std::int64_t inkDensity() override { return inkDensityValue; }
    bool isInkDensityApplicable() override { return inkDensityApplicable; }
    std::int64_t dryTime() override { return dryTimeValue; }
    bool dryTimeUIAvailability() override { return dryTimeAvailable; }
    std::string lumafixName() override { return "off"; }
    std::string contrastEnhanceName() override { return "off"; }
    std::string clearpointName() override { return "off"; }
    std::string redEyeName() override { return "off"; }
    std::string smoothingName() override { return "off"; }
    std::string sharpnessName() override { return "off"; }
    std::string edgeControlName() override { return "off"; }
    bool isResolutionEnhancementOn() override { return false; }
    bool isEconoModeOn() override { return false; }
    bool isLosslessOn() override { return false; }
    std::string compressionName() override { return "automatic"; }
    std::int64_t totalSidesImaged() override { return sides; }
    std::string jobTitle() override { return "test"; }
    bool isPrintToDiskOn() override { return false; }
    bool isDumpRawImageOn() override { return dumpRaw; }
    bool isDontSendPCLOn() override { return false; }
    bool isAutoMediaWidthSensorApplicable() override { return sensorApplicable; }
    bool isAutoMediaWidthSensorOn() override { return sensorOn; }
    bool isQuietModeApplicable() override { return quietApplicable; }
    bool isQuietModeOn() override { return quietOn; }
    bool isAutoDuplexerInstalled() override { return false; }
    bool isLowerTrayInstalled() override { return false; }
    bool isManualBorderlessOn() override { return false; }
    std::int64_t oversprayScaling() override { return overspray; }
    bool isMistralActive() override { return false; }
    bool isMinimizeBottomMarginApplicable() override { return minimizeApplicable; }
    bool isMinimizeBottomMarginOn() override { return minimizeOn; }
    // Comes from a field rather than the clock, so output that includes the job time can be
    // repeated exactly.
    std::int64_t jobTime() override { return time; }
};
