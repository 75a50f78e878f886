// The job settings server: creation, custom-size checks, per-page state and the queries.
#include "AJobSettingsServer.h"

#include <cctype>
#include <cmath>
#include <initializer_list>

#include "RectMath.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"
#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "raster-filter/pipeline/ASharedObject.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

using rectmath::height;
using rectmath::width;

namespace {

// Only text is folded, so lower has to be in lower case already. The cast to unsigned char is
// needed because tolower is undefined for negative char values.
bool equalsLowercase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    return true;
}

// A job that asks for grey the standard way ("ColorModel=Gray" of the PPD, IPP's
// "print-color-mode" monochrome) prints in the grayscale colour mode; the suite's own
// colour-mode option, when given, decides.
platform::Dictionary withStandardGreyRequests(const platform::Dictionary& options) {
    // Works on a copy, so the caller's options stay as they were.
    platform::Dictionary out = options;
    if (out.contains(ComOrvanekTLJSColorModeName)) return out;
    // A missing key or a value that is not a string counts as no match. Values are compared
    // without regard to case, so "Gray" matches "gray".
    auto is = [&](std::string_view key, std::initializer_list<std::string_view> values) {
        const platform::Value* v = options.find(key);
        if (!v || !v->string()) return false;
        for (std::string_view value : values)
            if (equalsLowercase(*v->string(), value)) return true;
        return false;
    };
    if (is("ColorModel", {"gray", "grayscale"}) || is("print-color-mode", {"monochrome", "process-monochrome"}))
        out.set(std::string(ComOrvanekTLJSColorModeName), std::string(ComOrvanekTLJSColorModeGrayscaleName));
    return out;
}

}  // namespace

IJobSettingsServer* CreateJobSettingsServer(std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment,
                                            IPrinterInformation* printerInformation) {
    // Both objects are needed during init, so a missing one gives null before anything is created.
    if (!environment || !printerInformation) return nullptr;
    try {
        auto* server = ASharedObjectCreate<AJobSettingsServer>();
        if (!server) return nullptr;
        // A server whose init fails is released here, so the caller gets either a working server
        // or null.
        if (!server->init(std::move(environment), printerInformation)) {
            server->release();
            return nullptr;
        }
        return server;
    } catch (...) {
        return nullptr;
    }
}

// Loads the settings for the PPD, applies the job's options, checks a custom size, resolves
// constraints and only then adjusts the size. It fails only if the settings or the options cannot
// be had; a bad size or unsolvable constraints fall back to defaults and still give a usable
// server.
bool AJobSettingsServer::init(std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment,
                              IPrinterInformation* printerInformation) {
    // Stored first, because the steps below read the PPD and the options through the member.
    environment_ = std::move(environment);
    std::shared_ptr<ComOrvaneATLJSJobSettings> settings =
        ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(environment_->PPDFile());
    if (!settings) return false;
    std::shared_ptr<outside::CUPSOptions> options = environment_->CUPSOptions();
    if (!options) return false;
    jobSettings_ = std::move(settings);
    (void)jobSettings_->applyCUPSOptions(withStandardGreyRequests(options->dictionaryRepresentation()),
                                         environment_->PPDFile());

    // Runs before the constraints are resolved, so that a rejected size has already been replaced
    // by the default when they are.
    bool valid = validateCustomSize(printerInformation);

    // Automatic choice of the media source is turned off for the job, after the options are
    // applied so that they cannot turn it on again. The weight is the same 1000 that updateValues
    // gives to values set explicitly.
    if (SettingPtr automatic = setting(ComOrvanekTLJSIsAutomaticMediaSourceAllowedName)) {
        if (ValuePtr no = automatic->settingValueWithName(ComOrvanekTLJSFalseName)) automatic->setCurrentValue(no);
        automatic->setWeight(1000);
    }

    // Values that cannot be reconciled are all dropped in favour of the defaults. The size
    // adjustment is then skipped, as it is for a size that failed validation. An error code from
    // the validation stays set in either case.
    if (!resolveConstraints()) {
        jobSettings_->resetValuesToDefaults();
    } else if (valid) {
        adjustCustomSize(printerInformation);
    }
    return true;
}

// --- setting access ---

AJobSettingsServer::SettingPtr AJobSettingsServer::setting(std::string_view name) {
    // Gives null before init has stored the settings as well as for unknown names. The helpers
    // below pass that null on as a neutral answer, so the queries need no checks of their own.
    return jobSettings_ ? jobSettings_->settingWithName(name) : nullptr;
}
AJobSettingsServer::ValuePtr AJobSettingsServer::current(std::string_view name) {
    SettingPtr s = setting(name);
    return s ? s->currentValue() : nullptr;
}
// A missing setting or value reads as false.
bool AJobSettingsServer::currentBool(std::string_view name) {
    ValuePtr v = current(name);
    return v && v->booleanValue();
}
// A missing value reads as 0, which a caller cannot tell from a setting whose value is 0.
std::int64_t AJobSettingsServer::currentInt(std::string_view name) {
    ValuePtr v = current(name);
    return v ? v->integerValue() : 0;
}
std::int64_t AJobSettingsServer::defaultInt(std::string_view name) {
    SettingPtr s = setting(name);
    ValuePtr v = s ? s->defaultValue() : nullptr;
    return v ? v->integerValue() : 0;
}
// An empty name is treated like a missing value, so the result is empty only if the fallback is.
std::string AJobSettingsServer::currentNameOr(std::string_view name, std::string_view fallback) {
    ValuePtr v = current(name);
    if (!v || v->name().empty()) return std::string(fallback);
    return v->name();
}
// Follows the same rule as currentNameOr, but lets the caller see that there is no name.
std::optional<std::string> AJobSettingsServer::currentNameOrNull(std::string_view name) {
    ValuePtr v = current(name);
    if (!v || v->name().empty()) return std::nullopt;
    return v->name();
}
// An unknown setting counts as not applicable.
bool AJobSettingsServer::applicable(std::string_view name) {
    SettingPtr s = setting(name);
    return s && s->isApplicable();
}

// --- creation steps ---

bool AJobSettingsServer::validateCustomSize(IPrinterInformation* printerInformation) {
    int code = -1;
    // The settings model may have marked the size as invalid already; that gets the same code 1 as
    // a size outside the limits.
    if (currentBool(ComOrvanekTLJSInvalidMediaSizeName)) {
        code = 1;
    } else {
        ValuePtr size = current(ComOrvanekTLJSPhysicalMediaSizeName);
        // Only custom sizes are measured; a standard size or no size at all passes.
        if (!size || !size->isCustomMediaSize()) return true;
        std::string source = currentNameOr(ComOrvanekTLJSMediaSourceName, "");
        if (!printerInformation->supportsCustomMediaSizeForMediaSource(source)) {
            // 0 is a real error code here, for a media source that takes no custom sizes. That is
            // why the value for no error is -1.
            code = 0;
        } else {
            // The rectangle holds ranges, not a position: left and right are the smallest and
            // largest width, top and bottom the smallest and largest height. They are asked for at
            // 72 per inch to match the paper size in points. With left = 216, a width of 215 still
            // fits and 214 does not.
            TLMediaSizeRect limits = printerInformation->customMediaSizeLimits(source, AResolution{72, 72});
            TLMediaSizeRect paper = size->paperRect();
            double w = width(paper), h = height(paper);
            // One point of tolerance on every bound; sizes that are not finite or not
            // positive are never acceptable.
            bool fits = std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w >= limits.left - 1 &&
                        w <= limits.right + 1 && h >= limits.top - 1 && h <= limits.bottom + 1;
            if (fits) return true;
            code = 1;
        }
    }
    // If there is no default value the current size stays, but the error is still recorded.
    if (SettingPtr physical = setting(ComOrvanekTLJSPhysicalMediaSizeName)) {
        if (ValuePtr fallback = physical->defaultValue()) physical->setCurrentValue(fallback);
    }
    validationErrorCode_ = code;
    return false;
}

// Shared by init and updateValues, so both resolve under the same options. False means that no
// solution was found, and the callers decide what to do: init resets everything, updateValues
// reports it.
bool AJobSettingsServer::resolveConstraints() {
    platform::Dictionary options;
    options.set(std::string(ComOrvanekTLJSSolutionSettingsSkipLockedKey), true);
    options.set(std::string(ComOrvanekTLJSExecuteCurrentValueChangeHeuristicKey), false);
    return jobSettings_->resolveConstraintsWithOptions(options);
}

// Recomputes the paper and page rectangles of a custom size from the printer's margins for the
// current media source, then stores the result as a new value in the three size settings.
void AJobSettingsServer::adjustCustomSize(IPrinterInformation* printerInformation) {
    ValuePtr size = current(ComOrvanekTLJSMediaSizeName);
    // Sizes that support full bleed are left alone, as are standard sizes.
    if (!size || !size->isCustomMediaSize() || size->supportsFullBleed()) return;
    TLMediaSizeRect paper = size->paperRect();
    TLMediaSizeRect margins = printerInformation->customMediaSizeMargins(
        currentNameOr(ComOrvanekTLJSMediaSourceName, ""), paper, AResolution{72, 72});
    // Moves the origin to the corner of the printable area, so the paper starts at minus the
    // margins. Paper of 612 by 792 points with margins of 18 gets left and top -18, right 594 and
    // bottom 774.
    TLMediaSizeRect moved = rectmath::offset(paper, -(paper.left + margins.left), -(paper.top + margins.top));
    // The page starts at 0, 0 and ends one margin before the paper does: in the same example right
    // is 576 and bottom 756. The arguments go top, left, bottom, right.
    TLMediaSizeRect page = rectmath::make(0, 0, moved.bottom - margins.bottom, moved.right - margins.right);

    // Starts from the size's own attributes, so everything except the eight edges is carried over.
    platform::Dictionary attributes = size->attributes();
    attributes.set(std::string(ComOrvanekTLJSMediaSizePaperRectTopKey), moved.top);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePaperRectLeftKey), moved.left);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePaperRectBottomKey), moved.bottom);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePaperRectRightKey), moved.right);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePageRectTopKey), page.top);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePageRectLeftKey), page.left);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePageRectBottomKey), page.bottom);
    attributes.set(std::string(ComOrvanekTLJSMediaSizePageRectRightKey), page.right);
    ValuePtr adjusted = ComOrvaneATLJSSettingValue::settingValueWithMediaSizeAttributes(attributes);
    // Without a new value the settings keep the size they had.
    if (!adjusted) return;

    // The three settings get the same value object; updating only some of them would let the
    // queries, which read the physical size, disagree with the rest.
    for (std::string_view name :
         {ComOrvanekTLJSMediaSizeName, ComOrvanekTLJSPhysicalMediaSizeName, ComOrvanekTLJSSelectedMediaSizeName}) {
        SettingPtr s = setting(name);
        if (!s) continue;
        // The adjusted size must not set off the model's change heuristic.
        bool heuristic = s->usesCurrentValueChangeHeuristic();
        // Switched off just for the assignment, then put back to what it was, which need not be
        // on.
        s->setUsesCurrentValueChangeHeuristic(false);
        s->setCurrentValue(adjusted);
        s->setUsesCurrentValueChangeHeuristic(heuristic);
    }
}

// --- operations ---

std::optional<platform::Error> AJobSettingsServer::validationError() {
    // Reports what validateCustomSize found during init; later changes through updateValues do not
    // alter it.
    if (validationErrorCode_ == -1) return std::nullopt;
    return platform::Error(std::string(kRDJobSettingsErrorDomain), validationErrorCode_);
}

// Replaces the caller's options as a whole with the version meant for the rasterizer. Without a
// PPD or a result they stay untouched.
void AJobSettingsServer::adjustCUPSOptionsForRasterization(platform::Dictionary& options) {
    std::shared_ptr<ComOrvaneATLPPDFile> ppd = environment_->ppdFile();
    if (!ppd) return;
    std::optional<platform::Dictionary> adjusted = jobSettings_->rasterizerCUPSOptionsForCUPSOptions(options, *ppd);
    if (adjusted) options = *adjusted;
}

// Makes the page's own duplex and tumble flags take precedence over the job settings in isDuplex
// and isTumble. The old entries are cleared first, so nothing carries over from the page before.
void AJobSettingsServer::updateForPage(const ARDRasterPage& page) {
    if (!pageOptions_) pageOptions_.emplace();
    pageOptions_->clear();
    pageOptions_->set("PageDuplex", page.isDuplex());
    pageOptions_->set("PageTumble", page.isTumble());
}

// Sets values by name and then resolves constraints. It stops at the first unknown setting or
// value name and returns false; the pairs handled before that stay set, and the constraints are
// not resolved.
bool AJobSettingsServer::updateValues(const platform::Dictionary& values) {
    for (const auto& [name, valueName] : values) {
        SettingPtr s = setting(name);
        if (!s) return false;
        ValuePtr v = s->settingValueWithName(valueName.stringOr());
        if (!v) return false;
        s->setCurrentValue(v);
        // Raises the weight to at least 1000 and leaves a higher one as it is: 500 becomes 1000,
        // 2000 stays.
        if (s->weight() <= 999) s->setWeight(1000);
    }
    return resolveConstraints();
}

std::int64_t AJobSettingsServer::jobID() { return environment_->jobID(); }

std::optional<std::string> AJobSettingsServer::physicalMediaSizeName() {
    return currentNameOrNull(ComOrvanekTLJSPhysicalMediaSizeName);
}

// In points, taken from the physical size. Without a current size all edges are 0, so callers see
// an empty rectangle and not an error.
TLMediaSizeRect AJobSettingsServer::paperRect() {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    return v ? v->paperRect() : rectmath::make(0, 0, 0, 0);
}

// Vertical distances scale by the vertical resolution (the same at square resolutions).
TLMediaSizeRect AJobSettingsServer::paperRectForResolution(AResolution r) {
    // Points are 1/72 inch, so 612 points at 600 per inch become 612 * 600 / 72 = 5100.
    return rectmath::scale(paperRect(), r.horizontal / 72.0, r.vertical / 72.0);
}

TLMediaSizeRect AJobSettingsServer::pageRect() {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    return v ? v->pageRect() : rectmath::make(0, 0, 0, 0);
}

TLMediaSizeRect AJobSettingsServer::pageRectForResolution(AResolution r) {
    TLMediaSizeRect page = pageRect();
    // Moved to 0, 0 before scaling, so the result describes only the size of the page and not its
    // place on the paper.
    page = rectmath::offset(page, -page.left, -page.top);
    return rectmath::scale(page, r.horizontal / 72.0, r.vertical / 72.0);
}

// Works out the page from the given limits and margins instead of the stored page rectangle's far
// edges. The limits are ranges as in validateCustomSize: top and bottom bound the height, left and
// right the width.
TLMediaSizeRect AJobSettingsServer::printableRectForResolution(AResolution r, const TLMediaSizeRect& limits,
                                                               const TLMediaSizeRect& margins) {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    if (!v) return rectmath::make(0, 0, 0, 0);
    TLMediaSizeRect paper = v->paperRect();
    double h = height(paper), w = width(paper);
    // A size below the lower bound is raised to it, one above the upper bound is cut to it. With
    // limits from 200 to 1000, a height of 150 becomes 200 and 1200 becomes 1000.
    double clampedH = h < limits.top ? limits.top : std::min(h, limits.bottom);
    double clampedW = w < limits.left ? limits.left : std::min(w, limits.right);
    // Same origin as in adjustCustomSize: the corner of the printable area is 0, 0 and the paper
    // starts at minus the margins.
    paper = rectmath::make(-margins.top, -margins.left, clampedH - margins.top, clampedW - margins.left);
    TLMediaSizeRect page = v->pageRect();
    // For a height of 792 and margins of 18 the paper ends at 774 and the page at 756, which is
    // the height less both margins when the page starts at 0.
    page.bottom = paper.bottom - margins.bottom;
    page.right = paper.right - margins.right;
    page = rectmath::offset(page, -page.left, -page.top);
    return rectmath::scale(page, r.horizontal / 72.0, r.vertical / 72.0);
}

bool AJobSettingsServer::isCustomMediaSize() {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    return v && v->isCustomMediaSize();
}
bool AJobSettingsServer::isBannerMediaSize() {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    return v && v->isBanner();
}
bool AJobSettingsServer::isMediaSizeBorderless() {
    ValuePtr v = current(ComOrvanekTLJSPhysicalMediaSizeName);
    return v && v->supportsFullBleed();
}

std::optional<std::string> AJobSettingsServer::mediaTypeName() {
    ValuePtr v = current(ComOrvanekTLJSMediaTypeName);
    if (!v) return std::nullopt;
    // A custom media type answers with the name of its original medium, not with its own.
    return v->isCustomMediaType() ? v->originalMediaName() : v->name();
}

TLMediaSizeRect AJobSettingsServer::mediaTypeMarginsLimitation() {
    ValuePtr v = current(ComOrvanekTLJSMediaTypeName);
    // Without a media type the margins are all 0.
    if (!v) return rectmath::make(0, 0, 0, 0);
    return rectmath::make(v->marginsLimitationTop(), v->marginsLimitationLeft(), v->marginsLimitationBottom(),
                          v->marginsLimitationRight());
}

bool AJobSettingsServer::isCustomMediaType() {
    ValuePtr v = current(ComOrvanekTLJSMediaTypeName);
    return v && v->isCustomMediaType();
}
std::int64_t AJobSettingsServer::mediaTypeID() {
    ValuePtr v = current(ComOrvanekTLJSMediaTypeName);
    return v ? v->mediaID() : 0;
}
bool AJobSettingsServer::isBlackPenConfigurationRequired() {
    // Both tests are needed, because a setting can hold true while it does not apply.
    return applicable(ComOrvanekTLJSIsPenConfigWithBlackPenRequiredName) &&
           currentBool(ComOrvanekTLJSIsPenConfigWithBlackPenRequiredName);
}
std::optional<std::string> AJobSettingsServer::mediaSourceCodeName() { return currentNameOrNull(ComOrvanekTLJSMediaSourceName); }
std::optional<std::string> AJobSettingsServer::colorSyncProfileName() {
    return currentNameOrNull(ComOrvanekTLJSColorSyncProfileName);
}

int AJobSettingsServer::colorSpaceKind() {
    // Checked before the profile, so a generic RGB mode gives 2 whatever profile is selected.
    if (amcColorModeTypeName() == ComOrvanekTLJSAMCColorModeTypeGenericRGBName) return 2;
    std::optional<std::string> profile = colorSyncProfileName();
    // No profile gives 2 as well, the same answer as an unknown profile at the end. The two Adobe
    // RGB names give 1, while sRGB and the three names compared as literals give 0.
    if (!profile) return 2;
    if (*profile == ComOrvanekTLJSColorSyncProfileAdobeRGBName || *profile == ComOrvanekTLJSColorSyncProfileAdobeRGB1998Name) {
        return 1;
    }
    if (*profile == ComOrvanekTLJSColorSyncProfileSRGBName || *profile == "qz-tovra-rgb-profile" ||
        *profile == "qz-sorrel-rgb-profile" || *profile == "qz-quelm-rgb-profile") {
        return 0;
    }
    return 2;
}

std::vector<std::string> AJobSettingsServer::colorSyncProfileNames() {
    std::vector<std::string> names;
    SettingPtr s = setting(ComOrvanekTLJSColorSyncProfileName);
    if (!s) return names;
    // Keeps the order of the setting's values and leaves out those that are null or unnamed, so
    // the result may be shorter than the list of values.
    for (const ValuePtr& v : s->values()) {
        if (v && !v->name().empty()) names.push_back(v->name());
    }
    return names;
}

std::string AJobSettingsServer::pageOrientationName() {
    // Portrait if the job names no orientation. The name queries below work alike, each with its
    // own fallback.
    return currentNameOr(ComOrvanekTLJSPageOrientationName, ComOrvanekTLJSPageOrientationPortraitName);
}
std::string AJobSettingsServer::penConfigurationCodeName() {
    return currentNameOr(ComOrvanekTLJSPenConfigName, ComOrvanekTLJSPenConfigBlackAndColorName);
}
std::string AJobSettingsServer::printQualityCodeName() {
    return currentNameOr(ComOrvanekTLJSPrintQualityName, ComOrvanekTLJSPrintQualityNormalName);
}
std::string AJobSettingsServer::adjustedPrintQualityCodeName() {
    return currentNameOr(ComOrvanekTLJSAdjustedPrintQualityName, ComOrvanekTLJSPrintQualityNormalName);
}
std::string AJobSettingsServer::colorModeName() {
    return currentNameOr(ComOrvanekTLJSColorModeName, ComOrvanekTLJSColorModeHuewiseName);
}
bool AJobSettingsServer::isMonochromeColorMode() {
    // Goes through colorModeName, so a job without a colour mode counts as Huewise and therefore
    // as full colour.
    std::string m = colorModeName();
    return m == ComOrvanekTLJSColorModeGrayscaleName || m == ComOrvanekTLJSColorModeBlackAndWhiteName ||
           m == ComOrvanekTLJSColorModeTrueBlackName;
}
bool AJobSettingsServer::isFullColorMode() {
    // This is not the opposite of isMonochromeColorMode: a mode in neither list gives false for
    // both.
    std::string m = colorModeName();
    return m == ComOrvanekTLJSColorModeApplicationManagedName || m == ComOrvanekTLJSColorModeColorSyncName ||
           m == ComOrvanekTLJSColorModeHuewiseName || m == ComOrvanekTLJSColorModeAdobeRGBName;
}
std::string AJobSettingsServer::amcColorModeTypeName() {
    return currentNameOr(ComOrvanekTLJSAMCColorModeTypeName, ComOrvanekTLJSAMCColorModeTypeUnknownName);
}
std::string AJobSettingsServer::grayscaleModeName() {
    return currentNameOr(ComOrvanekTLJSGrayscaleModeName, ComOrvanekTLJSGrayscaleModeHighQualityName);
}

bool AJobSettingsServer::isDuplex() {
    // The page's flag wins once updateForPage has run; before that the job's setting answers.
    if (pageOptions_) {
        if (const platform::Value* v = pageOptions_->find("PageDuplex")) return v->toBool();
    }
    return currentBool(ComOrvanekTLJSDuplexName);
}
bool AJobSettingsServer::isTumble() {
    if (pageOptions_) {
        if (const platform::Value* v = pageOptions_->find("PageTumble")) return v->toBool();
    }
    // Unlike duplex, tumble has no job setting to fall back on here, so it is false until the
    // first page is known.
    return false;
}

std::string AJobSettingsServer::bindingModeName() {
    return currentNameOr(ComOrvanekTLJSBindingModeName, ComOrvanekTLJSBindingModeBookletName);
}
bool AJobSettingsServer::isSpeedMechOn() { return currentBool(ComOrvanekTLJSSpeedMechName); }
// This and the adjustments below read the current value, and the default queries after them read
// the setting's default, so a caller can tell a changed value from an untouched one. Both give 0
// if the setting is missing.
std::int64_t AJobSettingsServer::brightness() { return currentInt(ComOrvanekTLJSBrightnessName); }
std::int64_t AJobSettingsServer::saturation() { return currentInt(ComOrvanekTLJSSaturationName); }
std::int64_t AJobSettingsServer::colorTone() { return currentInt(ComOrvanekTLJSColorToneName); }
std::int64_t AJobSettingsServer::cyanAdjustment() { return currentInt(ComOrvanekTLJSCyanAdjustmentName); }
std::int64_t AJobSettingsServer::magentaAdjustment() { return currentInt(ComOrvanekTLJSMagentaAdjustmentName); }
std::int64_t AJobSettingsServer::yellowAdjustment() { return currentInt(ComOrvanekTLJSYellowAdjustmentName); }
std::int64_t AJobSettingsServer::blackAdjustment() { return currentInt(ComOrvanekTLJSBlackAdjustmentName); }
std::int64_t AJobSettingsServer::defaultBrightness() { return defaultInt(ComOrvanekTLJSBrightnessName); }
std::int64_t AJobSettingsServer::defaultSaturation() { return defaultInt(ComOrvanekTLJSSaturationName); }
std::int64_t AJobSettingsServer::defaultColorTone() { return defaultInt(ComOrvanekTLJSColorToneName); }
std::int64_t AJobSettingsServer::defaultCyanAdjustment() { return defaultInt(ComOrvanekTLJSCyanAdjustmentName); }
std::int64_t AJobSettingsServer::defaultMagentaAdjustment() { return defaultInt(ComOrvanekTLJSMagentaAdjustmentName); }
std::int64_t AJobSettingsServer::defaultYellowAdjustment() { return defaultInt(ComOrvanekTLJSYellowAdjustmentName); }
std::int64_t AJobSettingsServer::defaultBlackAdjustment() { return defaultInt(ComOrvanekTLJSBlackAdjustmentName); }
std::int64_t AJobSettingsServer::inkDensity() { return currentInt(ComOrvanekTLJSInkDensityName); }
// Separate from the density itself, which is also 0 when the setting is missing.
bool AJobSettingsServer::isInkDensityApplicable() { return applicable(ComOrvanekTLJSInkDensityName); }
std::int64_t AJobSettingsServer::dryTime() { return currentInt(ComOrvanekTLJSDryTimeName); }
bool AJobSettingsServer::dryTimeUIAvailability() {
    SettingPtr s = setting(ComOrvanekTLJSDryTimeName);
    // Only the exact value 1 counts as available; other values and a missing setting give false.
    return s && s->UIAvailability() == 1;
}
std::string AJobSettingsServer::lumafixName() {
    // The image enhancement queries from here to sharpness share one name for off as their
    // fallback. Edge control has an off name of its own.
    return currentNameOr(ComOrvanekTLJSLumafixName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::contrastEnhanceName() {
    return currentNameOr(ComOrvanekTLJSContrastEnhanceName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::clearpointName() {
    return currentNameOr(ComOrvanekTLJSClearpointName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::redEyeName() {
    return currentNameOr(ComOrvanekTLJSRedEyeName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::smoothingName() {
    return currentNameOr(ComOrvanekTLJSSmoothingName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::sharpnessName() {
    return currentNameOr(ComOrvanekTLJSSharpnessName, ComOrvanekTLJSSimpleImageEnhancementOffName);
}
std::string AJobSettingsServer::edgeControlName() {
    return currentNameOr(ComOrvanekTLJSEdgeControlName, ComOrvanekTLJSEdgeControlOffName);
}
bool AJobSettingsServer::isResolutionEnhancementOn() { return currentBool(ComOrvanekTLJSResolutionEnhancementName); }
bool AJobSettingsServer::isEconoModeOn() { return currentBool(ComOrvanekTLJSEconoModeName); }
bool AJobSettingsServer::isLosslessOn() { return currentBool(ComOrvanekTLJSLosslessName); }
std::string AJobSettingsServer::compressionName() {
    return currentNameOr(ComOrvanekTLJSCompressionName, ComOrvanekTLJSCompressionAutomaticName);
}
std::int64_t AJobSettingsServer::totalSidesImaged() { return currentInt(ComOrvanekTLJSTotalSidesImagedName); }
// Comes from the environment, as jobID and jobTime do, and not from the settings.
std::string AJobSettingsServer::jobTitle() { return environment_->jobTitle(); }
bool AJobSettingsServer::isPrintToDiskOn() { return currentBool(ComOrvanekTLJSPrintToDiskName); }
bool AJobSettingsServer::isDumpRawImageOn() { return currentBool(ComOrvanekTLJSDumpRawImageName); }
bool AJobSettingsServer::isDontSendPCLOn() { return currentBool(ComOrvanekTLJSDontSendPCLName); }
bool AJobSettingsServer::isAutoMediaWidthSensorApplicable() { return applicable(ComOrvanekTLJSAutoMediaWidthSensorName); }
bool AJobSettingsServer::isAutoMediaWidthSensorOn() { return currentBool(ComOrvanekTLJSAutoMediaWidthSensorName); }
bool AJobSettingsServer::isQuietModeApplicable() { return applicable(ComOrvanekTLJSQuietModeName); }
bool AJobSettingsServer::isQuietModeOn() { return currentBool(ComOrvanekTLJSQuietModeName); }
bool AJobSettingsServer::isAutoDuplexerInstalled() { return currentBool(ComOrvanekTLJSAutoDuplexerInstalledName); }
bool AJobSettingsServer::isLowerTrayInstalled() { return currentBool(ComOrvanekTLJSLowerTrayInstalledName); }
bool AJobSettingsServer::isManualBorderlessOn() { return currentBool(ComOrvanekTLJSManualBorderlessName); }
std::int64_t AJobSettingsServer::oversprayScaling() {
    ValuePtr v = current(ComOrvanekTLJSOversprayScalingName);
    // Reads the value's enum number, not the integer value that the other numeric queries use.
    return v ? v->enumValue() : 0;
}
bool AJobSettingsServer::isMistralActive() { return currentBool(ComOrvanekTLJSMistralIsActiveName); }
bool AJobSettingsServer::isMinimizeBottomMarginApplicable() { return applicable(ComOrvanekTLJSMinimizeBottomMarginName); }
bool AJobSettingsServer::isMinimizeBottomMarginOn() { return currentBool(ComOrvanekTLJSMinimizeBottomMarginName); }
std::int64_t AJobSettingsServer::jobTime() {
    double t = environment_->timeIntervalSince1970();
    // Casting infinity or a value that is not a number to an integer is undefined, so these give
    // 0. Otherwise the fraction is cut off: 12.9 seconds become 12.
    if (!std::isfinite(t)) return 0;
    return static_cast<std::int64_t>(t);
}
