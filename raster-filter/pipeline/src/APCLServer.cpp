// The PCL/PJL command generators of APCLServer and ATesselPCLServer.
#include "raster-filter/pipeline/APCLServer.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "PipelineNames.h"
#include "outside/driver-core/ComOrvaneTLJSNames.h"
#include "platform/foundation/Format.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPDLGenerationJobInfo.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

using Args = std::vector<ACommandData>;

// Copies just the characters, with no terminating zero and no length in front.
platform::Data textData(const std::string& text) { return platform::Data(text.begin(), text.end()); }

// Not clamped: an inverted rectangle gives a negative size, which data16() later turns into 0.
double rectWidth(const TLMediaSizeRect& r) { return r.right - r.left; }
double rectHeight(const TLMediaSizeRect& r) { return r.bottom - r.top; }

// The job time broken down in local time; false when it cannot be.
bool localJobTime(APCLServer& s, std::tm* out) {
    // localtime_r fills the caller's struct rather than a shared static one, and uses the time
    // zone of the process.
    std::time_t t = static_cast<std::time_t>(s.jobSettings()->jobTime());
    return localtime_r(&t, out) != nullptr;
}

// Settings that fill a one-byte field are held to 0..255 instead of wrapping.
platform::Data clampedByte(std::int64_t value) { return APDLServer::dataWithByte(std::clamp<std::int64_t>(value, 0, 255)); }

// Serves commands without arguments, where the command name is also the name of its template.
ACommandData plain(APCLServer& s, std::string_view name) { return s.cachedCommandTemplate(name); }

// Fills seven one-byte fields. struct tm counts years from 1900, months from 0 and weekdays from
// Sunday as 0, hence the offsets: tm_year 124 is 2024 and is sent as 24, and Sunday is sent as 1.
ACommandData pclBornOnDate(APCLServer& s, std::string_view name) {
    std::tm tm{};
    if (!localJobTime(s, &tm)) return std::nullopt;
    return s.expandCommandTemplate(name, {APDLServer::dataWithByte((tm.tm_year + 1900) % 100),
                                          APDLServer::dataWithByte(tm.tm_mon + 1), APDLServer::dataWithByte(tm.tm_mday),
                                          APDLServer::dataWithByte(tm.tm_wday + 1), APDLServer::dataWithByte(tm.tm_hour),
                                          APDLServer::dataWithByte(tm.tm_min), APDLServer::dataWithByte(tm.tm_sec)});
}

// Sends the same moment as one text of 14 digits, such as 20240307090502 for 7 March 2024,
// 09:05:02.
ACommandData pjlBornOnDate(APCLServer& s, std::string_view name) {
    std::tm tm{};
    if (!localJobTime(s, &tm)) return std::nullopt;
    return s.expandCommandTemplate(name, {textData(platform::formatC("%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
                                                                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                                     tm.tm_min, tm.tm_sec))});
}

ACommandData flushRaster(APCLServer& s, std::string_view) {
    std::int64_t size = s.printerInformation()->rasterFlushBufferSize();
    // A negative size from the repository sends nothing rather than a huge buffer.
    if (size <= 0) return std::nullopt;
    // The zeros are the whole command; no template is used.
    return platform::Data(static_cast<std::size_t>(size), 0);
}

// Other media gets no data from this command; the ordinary form feed is registered separately.
ACommandData formFeedBanner(APCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isBannerMediaSize()) return std::nullopt;
    return s.cachedCommandTemplate(name);
}

ACommandData mediaSize(APCLServer& s, std::string_view name) {
    // The sign counts towards the width of four, so 2 becomes "+002" and 101 becomes "+101". A
    // longer code is written in full, not cut.
    long long code = s.renderingInfo()->pclMediaSizeCode();
    // Stays empty for other media, but is still passed so that the template receives two arguments
    // either way.
    ACommandData perfSkip;
    if (s.jobSettings()->isBannerMediaSize()) perfSkip = s.cachedCommandTemplate("pdl-media-size-perf-skip");
    return s.expandCommandTemplate(name, {textData(platform::formatC("%+04lld", code)), perfSkip});
}

// Only media size code 101 sends explicit dimensions; for other codes the command is left out. The
// paper is measured at the input resolution, and data16() caps each side at 65535.
ACommandData paperWidthHeight(APCLServer& s, std::string_view name) {
    if (s.renderingInfo()->pclMediaSizeCode() != 101) return std::nullopt;
    TLMediaSizeRect paper = s.jobSettings()->paperRectForResolution(s.renderingInfo()->inputResolution());
    return s.expandCommandTemplate(name, {APCLServer::data16(rectWidth(paper)), APCLServer::data16(rectHeight(paper))});
}

ACommandData mediaType(APCLServer& s, std::string_view name) {
    return s.expandCommandTemplate(name, {APDLServer::dataWithLong(s.renderingInfo()->pclMediaTypeCode())});
}

// A missing media type is looked up as an empty name, so the command is still expanded with
// whatever ID that returns.
ACommandData mediaTypeSubType(APCLServer& s, std::string_view name) {
    std::string type = s.jobSettings()->mediaTypeName().value_or("");
    return s.expandCommandTemplate(name,
                                   {APCLServer::data16(static_cast<double>(s.printerInformation()->tesselMediaID(type)))});
}

// Resolves in two steps: the mapped quality gives the name of a template, and the bytes of that
// template become the argument of this one. Without a name there is no command.
ACommandData printQuality(APCLServer& s, std::string_view name) {
    std::optional<std::string> c = s.printerInformation()->pdlQualityCommand(s.renderingInfo()->mappedAdjustedPrintQuality());
    if (!c || c->empty()) return std::nullopt;
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(*c)});
}

// Both members are template names. A null appended means that nothing follows the media source
// command.
struct SourceRow {
    const char* source;
    const char* appended;
};

// Banner media is tested first and wins over the user's source. A missing or unlisted source falls
// back to tray one, so a row is always returned.
SourceRow mediaSourceRow(APCLServer& s) {
    if (s.jobSettings()->isBannerMediaSize()) return {"pdl-media-source-tray-one-banner", nullptr};
    // RearManualFeed and SpecialTray use the same source template as ManualFeed, but also switch
    // automatic picking off afterwards.
    static const std::map<std::string, SourceRow, std::less<>> rows = {
        {"Tray1", {"pdl-media-source-tray-one", nullptr}},
        {"Tray2", {"pdl-media-source-tray-two", nullptr}},
        {"Hagaki", {"pdl-media-source-hagaki", nullptr}},
        {"ManualFeed", {"pdl-media-source-manual-feed", nullptr}},
        {"RearManualFeed", {"pdl-media-source-manual-feed", "pdl-media-source-auto-pick-disabled"}},
        {"Autoselect", {"pdl-media-source-auto-select", nullptr}},
        {"UpperThenLower", {"pdl-media-source-upper-then-lower", "pdl-media-source-auto-pick"}},
        {"LowerThenUpper", {"pdl-media-source-lower-then-upper", "pdl-media-source-auto-pick"}},
        {"PhotoTray", {"pdl-media-source-photo-tray", "pdl-media-source-auto-pick"}},
        {"CDTray", {"pdl-media-source-cd-tray", "pdl-media-source-auto-pick-disabled"}},
        {"SpecialTray", {"pdl-media-source-manual-feed", "pdl-media-source-auto-pick-disabled"}},
    };
    std::optional<std::string> source = s.jobSettings()->mediaSourceCodeName();
    if (source) {
        if (auto it = rows.find(*source); it != rows.end()) return it->second;
    }
    return {"pdl-media-source-tray-one", nullptr};
}

// Puts the source into the outer "pdl-media-source" template, then adds the auto-pick command
// behind the result.
ACommandData mediaSource(APCLServer& s, std::string_view) {
    SourceRow row = mediaSourceRow(s);
    ACommandData command = s.expandCommandTemplate("pdl-media-source", {s.cachedCommandTemplate(row.source)});
    if (command && row.appended) {
        // The tail is a command of its own, so it goes after the expanded template and not into
        // its argument. If it has no template, the source command is still sent alone.
        if (ACommandData tail = s.cachedCommandTemplate(row.appended)) command->insert(command->end(), tail->begin(), tail->end());
    }
    return command;
}

// Reuses the outer template of mediaSource(), with the preload code in place of a tray.
ACommandData mediaSourcePreload(APCLServer& s, std::string_view) {
    return s.expandCommandTemplate("pdl-media-source", {s.cachedCommandTemplate("pdl-media-source-preload")});
}

// A name not listed here counts as foreign in colorSpaceTemplate() and can change the colour space
// that is sent.
bool isKnownProfile(const std::string& name) {
    return name == ComOrvanekTLJSColorSyncProfileSRGBName || name == ComOrvanekTLJSColorSyncProfileAdobeRGBName ||
           name == ComOrvanekTLJSColorSyncProfileAdobeRGB1998Name || name == "qz-tovra-rgb-profile" ||
           name == "qz-quelm-rgb-profile" || name == "qz-sorrel-rgb-profile";
}

// A missing name is not a match. The same three names appear in isKnownProfile(); one listed only
// here would count as foreign there.
bool isQzProfile(const std::optional<std::string>& name) {
    return name && (*name == "qz-tovra-rgb-profile" || *name == "qz-quelm-rgb-profile" || *name == "qz-sorrel-rgb-profile");
}

// Picks the template name in two stages. If the printer sends the raw colour space and a foreign
// profile is listed, the colour mode decides and colorSpaceKind() is not consulted. Otherwise
// application-managed colour gives ColorSync/ICM, and the remaining modes follow colorSpaceKind().
const char* colorSpaceTemplate(APCLServer& s) {
    IJobSettingsServer* js = s.jobSettings();
    std::string mode = js->colorModeName();
    if (s.printerInformation()->sendsRawColorSpaceInColorSync()) {
        bool foreignProfile = false;
        // Searches all the listed profiles, not just the selected one, and stops at the first
        // foreign name.
        for (const std::string& profile : js->colorSyncProfileNames()) {
            if (!isKnownProfile(profile)) {
                foreignProfile = true;
                break;
            }
        }
        if (foreignProfile) {
            if (mode == ComOrvanekTLJSColorModeColorSyncName || mode == ComOrvanekTLJSColorModeApplicationManagedName) {
                // With a selected "qz-" profile from the list, even ColorSync or
                // application-managed mode is sent as sRGB.
                return isQzProfile(js->colorSyncProfileName()) ? "pdl-color-space-sRGB" : "pdl-color-space-ColorSync-ICM";
            }
            return mode == ComOrvanekTLJSColorModeAdobeRGBName ? "pdl-color-space-AdobeRGB" : "pdl-color-space-sRGB";
        }
    }
    // Has to come before the switch, or application-managed jobs would be sent by their colour
    // space kind.
    if (mode == ComOrvanekTLJSColorModeApplicationManagedName) return "pdl-color-space-ColorSync-ICM";
    switch (js->colorSpaceKind()) {
    case 1: return "pdl-color-space-AdobeRGB";
    case 2: return "pdl-color-space-ColorSync-ICM";
    default: return "pdl-color-space-sRGB";
    }
}

ACommandData colorSpaceMode(APCLServer& s, std::string_view name) {
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(colorSpaceTemplate(s))});
}

// A dry time above 255 is sent as 255 and a negative one as 0.
ACommandData inkDryTime(APCLServer& s, std::string_view name) {
    if (!s.jobSettings()->dryTimeUIAvailability()) return std::nullopt;
    return s.expandCommandTemplate(name, {clampedByte(s.jobSettings()->dryTime())});
}

// Simplex jobs send nothing here, rather than a command that turns duplex off.
ACommandData duplexMode(APCLServer& s, std::string_view) {
    if (!s.jobSettings()->isDuplex()) return std::nullopt;
    return s.cachedCommandTemplate("pdl-duplex-mode-automatic");
}

// Shares the "pdl-resolution" template with horizontalResolution(). The value comes from
// jobInfoValue() as an unsigned long, while the horizontal one is encoded as a double.
ACommandData kcmyVerticalResolution(APCLServer& s, std::string_view) {
    return s.expandCommandTemplate("pdl-resolution", {APDLServer::dataWithUnsignedLong(s.renderingInfo()->jobInfoValue())});
}

ACommandData maxRasterWidth(APCLServer& s, std::string_view name) {
    std::uint32_t w = 0;
    // A "RasterWidth" entry in the server's values takes priority. A missing or zero entry falls
    // back to the print width at the input resolution.
    if (const platform::Value* v = s.values().find("RasterWidth")) w = static_cast<std::uint32_t>(v->toInt());
    if (w == 0) w = s.renderingInfo()->printWidthAtInputResolution();
    return s.expandCommandTemplate(name, {APDLServer::dataWithUnsignedLong(w)});
}

// Follows a chain from pen configuration to format name to descriptor. If the name or the
// descriptor is missing, the command is dropped.
ACommandData rasterDataFormat(APCLServer& s, std::string_view name) {
    std::optional<std::string> format =
        s.printerInformation()->pclRasterDataFormat(s.renderingInfo()->penConfigurationCodeName());
    if (!format) return std::nullopt;
    ACommandData descriptor = s.rasterDataFormatDescriptor(*format);
    if (!descriptor) return std::nullopt;
    // The descriptor's size goes in front of it. Four components give 2 + 4 * 6 = 26 bytes.
    return s.expandCommandTemplate(name, {APDLServer::dataWithUnsignedLong(descriptor->size()), descriptor});
}

// Sends only the "on" state; a sensor that is off or not applicable gives no command.
ACommandData mediaSensorOn(APCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isAutoMediaWidthSensorApplicable() || !s.jobSettings()->isAutoMediaWidthSensorOn()) {
        return std::nullopt;
    }
    return s.cachedCommandTemplate(name);
}

ACommandData pageCount(APCLServer& s, std::string_view name) {
    std::uint64_t count = 0;
    auto sides = static_cast<std::uint64_t>(s.jobSettings()->totalSidesImaged());
    // Duplex jobs and counts that do not fit 16 bits are sent as 0: 65535 sides go out as 65535,
    // but 65536 as 0. Without this limit data16() would cap a larger count at 65535, a wrong but
    // believable number.
    if (!s.jobSettings()->isDuplex() && sides < 65536) count = sides;
    return s.expandCommandTemplate(name, {APCLServer::data16(static_cast<double>(count))});
}

ACommandData speedMechTailgating(APCLServer& s, std::string_view name) {
    auto sides = static_cast<std::uint64_t>(s.jobSettings()->totalSidesImaged());
    // 16777215 is the largest number that fits in 24 bits. data24() drops higher bits, so a larger
    // count would wrap to a small one.
    if (sides > 16777215) return std::nullopt;
    // Jobs below the printer's minimum page count do not use tailgating, even when the setting is
    // on.
    if (sides < static_cast<std::uint64_t>(s.printerInformation()->speedMechMinimalPageCount())) return std::nullopt;
    if (!s.jobSettings()->isSpeedMechOn()) return std::nullopt;
    return s.expandCommandTemplate(name, {APCLServer::data24(static_cast<std::int64_t>(sides))});
}

ACommandData horizontalResolution(APCLServer& s, std::string_view) {
    return s.expandCommandTemplate("pdl-resolution",
                                   {APDLServer::dataWithDouble(s.renderingInfo()->inputResolution().horizontal)});
}

// Used for colour tone and colour saturation, which send a fixed 4 whatever the job settings say.
ACommandData byte4(APCLServer& s, std::string_view name) { return s.expandCommandTemplate(name, {APDLServer::dataWithByte(4)}); }

// Sends 4 only if all seven adjustments equal their defaults. One changed value, such as cyan
// alone, makes it 0.
ACommandData colorBrightness(APCLServer& s, std::string_view name) {
    IJobSettingsServer* js = s.jobSettings();
    bool defaults = js->saturation() == js->defaultSaturation() && js->brightness() == js->defaultBrightness() &&
                    js->colorTone() == js->defaultColorTone() && js->blackAdjustment() == js->defaultBlackAdjustment() &&
                    js->cyanAdjustment() == js->defaultCyanAdjustment() &&
                    js->magentaAdjustment() == js->defaultMagentaAdjustment() &&
                    js->yellowAdjustment() == js->defaultYellowAdjustment();
    return s.expandCommandTemplate(name, {APDLServer::dataWithByte(defaults ? 4 : 0)});
}

// Moves the setting up by 4 before clamping, so -4 is sent as 0, 0 as 4, and everything from 251
// up as 255.
ACommandData inkDensity(APCLServer& s, std::string_view name) {
    return s.expandCommandTemplate(name, {clampedByte(s.jobSettings()->inkDensity() + 4)});
}

ACommandData inkDensityIfApplicable(APCLServer& s, std::string_view) {
    if (!s.jobSettings()->isInkDensityApplicable()) return std::nullopt;
    // Passes the plain name because that is the template to expand; the "-if-applicable" name only
    // selects this generator.
    return inkDensity(s, "pdl-ink-density");
}

ACommandData colorOnPage(APCLServer& s, std::string_view name) {
    return s.expandCommandTemplate(name, {APDLServer::dataWithByte(1)});
}

// Sends the top and left overspray of borderless media, converted to the input resolution. The
// right and bottom values are not used.
ACommandData fullBleedOversprays(APCLServer& s, std::string_view name) {
    IJobSettingsServer* js = s.jobSettings();
    if (!js->isMediaSizeBorderless()) return std::nullopt;
    AResolution r = s.renderingInfo()->inputResolution();
    std::string size = js->physicalMediaSizeName().value_or("");
    TLMediaSizeRect o{};
    // Values given for the application come first; the oversprays with the job's scaling are only
    // the fallback.
    if (!s.printerInformation()->applicationOversprayForMediaSize(size, &o)) {
        o = s.printerInformation()->oversprayForMediaSize(size, js->oversprayScaling());
    }
    // Adding 0.5 and truncating rounds to the nearest whole number. At a resolution of 600, an
    // overspray of 100 gives 25, and 50 gives 12.5, which becomes 13. Negative results end up as 0
    // in data16().
    double top = static_cast<double>(static_cast<std::int64_t>(r.vertical * o.top / 2400.0 + 0.5));
    double left = static_cast<double>(static_cast<std::int64_t>(r.horizontal * o.left / 2400.0 + 0.5));
    return s.expandCommandTemplate(name, {APCLServer::data16(top), APCLServer::data16(left)});
}

ACommandData fullBleed(APCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isMediaSizeBorderless()) return std::nullopt;
    return s.cachedCommandTemplate(name);
}

// Where the option applies, "off" is sent explicitly; where it does not, nothing is sent.
ACommandData minimizeBottomMargin(APCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isMinimizeBottomMarginApplicable()) return std::nullopt;
    const char* which = s.jobSettings()->isMinimizeBottomMarginOn() ? "pdl-minimize-bottom-margin-on"
                                                                    : "pdl-minimize-bottom-margin-off";
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(which)});
}

// An unlisted orientation name is sent as portrait, so this generator always expands its template.
ACommandData pageOrientation(APCLServer& s, std::string_view name) {
    static const std::map<std::string, const char*, std::less<>> map = {
        {std::string(ComOrvanekTLJSPageOrientationPortraitName), "pdl-page-orientation-portrait"},
        {std::string(pipeline_names::kPageOrientationLandscape), "pdl-page-orientation-landscape"},
        {std::string(pipeline_names::kPageOrientationReversePortrait), "pdl-page-orientation-reverse-portrait"},
        {std::string(pipeline_names::kPageOrientationReverseLandscape), "pdl-page-orientation-reverse-landscape"},
    };
    auto it = map.find(s.jobSettings()->pageOrientationName());
    const char* which = it == map.end() ? "pdl-page-orientation-portrait" : it->second;
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(which)});
}

// Descriptors of "pdl-raster-data-format": 2, n, then (h, v, levels) 16-bit per component.
platform::Data descriptor(APCLServer& s, const char* components) {
    // Builds the descriptor from one letter per component, and the order of the letters is the
    // order in the output. The second byte is the number of letters, so "kccc" starts with 2, 4.
    IPDLGenerationJobInfo* info = s.renderingInfo();
    platform::Data d{2, static_cast<std::uint8_t>(std::char_traits<char>::length(components))};
    for (const char* c = components; *c; ++c) {
        // Only a lower-case 'k' selects the black resolution and levels; any other letter takes
        // the colour ones.
        AResolution r = *c == 'k' ? info->outputBlackResolution() : info->outputColorResolution();
        std::int64_t levels = *c == 'k' ? info->outputBlackLevels() : info->outputColorLevels();
        for (const platform::Data& part : {APCLServer::data16(r.horizontal), APCLServer::data16(r.vertical),
                                           APCLServer::data16(static_cast<double>(levels))}) {
            d.insert(d.end(), part.begin(), part.end());
        }
    }
    return d;
}

platform::Data formatK(APCLServer& s) { return descriptor(s, "k"); }
platform::Data formatKCMY(APCLServer& s) { return descriptor(s, "kccc"); }
platform::Data formatCMY(APCLServer& s) { return descriptor(s, "ccc"); }
// Six components, so the descriptor is 2 + 6 * 6 = 38 bytes long.
platform::Data formatKCCMMY(APCLServer& s) { return descriptor(s, "kccccc"); }
platform::Data formatzCMYcmGg(APCLServer& s) { return descriptor(s, "kccccccc"); }
// The second 'k' places another component with black resolution and levels in seventh position;
// its place in the string matters.
platform::Data formatKCMYcmkgGz(APCLServer& s) { return descriptor(s, "kccccckccc"); }

// Tessel generators.

ACommandData bornOnDateMobile(ATesselPCLServer& s, std::string_view name) {
    // Writes the job time itself in hexadecimal, padded with zeros to eight digits: 1700000000
    // becomes "6553f100". No time zone is involved.
    return s.expandCommandTemplate(
        name, {textData(platform::formatC("%08llx", static_cast<unsigned long long>(s.jobSettings()->jobTime())))});
}

// Like the PJL date but without seconds, which leaves 12 digits.
ACommandData bornOnDateLocal(ATesselPCLServer& s, std::string_view name) {
    std::tm tm{};
    if (!localJobTime(s, &tm)) return std::nullopt;
    return s.expandCommandTemplate(name, {textData(platform::formatC("%4d%02d%02d%02d%02d", tm.tm_year + 1900,
                                                                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min))});
}

ACommandData mediaSensorOnOff(ATesselPCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isAutoMediaWidthSensorApplicable()) return std::nullopt;
    // The template name is built from the command name, so each of the two commands registered for
    // this function needs its own "-on" and "-off" templates. Unlike mediaSensorOn(), the off
    // state is sent too.
    std::string which = std::string(name) + (s.jobSettings()->isAutoMediaWidthSensorOn() ? "-on" : "-off");
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(which)});
}

ACommandData flipVertical(ATesselPCLServer& s, std::string_view name) {
    return s.expandCommandTemplate(name, {APDLServer::dataWithByte(0)});
}

// Full colour is 0. Otherwise the grayscale mode gives 1, 2 or 3, and an unlisted mode counts as
// 1, the same as high quality.
ACommandData colorMode(ATesselPCLServer& s, std::string_view name) {
    int value = 0;
    if (!s.jobSettings()->isFullColorMode()) {
        static const std::map<std::string, int, std::less<>> grayscale = {
            {std::string(ComOrvanekTLJSGrayscaleModeHighQualityName), 1},
            {std::string(pipeline_names::kGrayscaleModeBlackOnly), 2},
            {std::string(pipeline_names::kGrayscaleModePhotocopyFax), 3},
        };
        auto it = grayscale.find(s.jobSettings()->grayscaleModeName());
        value = it == grayscale.end() ? 1 : it->second;
    }
    return s.expandCommandTemplate(name, {APDLServer::dataWithByte(value)});
}

// Sends the input resolution pair twice, 8 bytes in all. These two Tessel formats do not go
// through descriptor() or the output resolutions.
ACommandData rasterDataFormatKRGB(ATesselPCLServer& s, std::string_view name) {
    AResolution r = s.renderingInfo()->inputResolution();
    return s.expandCommandTemplate(name, {APCLServer::data16(r.horizontal), APCLServer::data16(r.vertical),
                                          APCLServer::data16(r.horizontal), APCLServer::data16(r.vertical)});
}

ACommandData rasterDataFormatRGB(ATesselPCLServer& s, std::string_view name) {
    AResolution r = s.renderingInfo()->inputResolution();
    return s.expandCommandTemplate(name, {APCLServer::data16(r.horizontal), APCLServer::data16(r.vertical)});
}

// An applicable but disabled quiet mode sends its "off" command, so the printer is told either
// way.
ACommandData quietMode(ATesselPCLServer& s, std::string_view name) {
    if (!s.jobSettings()->isQuietModeApplicable()) return std::nullopt;
    const char* which = s.jobSettings()->isQuietModeOn() ? "pdl-quiet-mode-on" : "pdl-quiet-mode-off";
    return s.expandCommandTemplate(name, {s.cachedCommandTemplate(which)});
}

}  // namespace

// Returns two bytes, high byte first: 5100.9 is cut to 5100 and becomes 0x13, 0xEC. Negative
// numbers and NaN fail both tests and give 0.
platform::Data APCLServer::data16(double value) {
    // Truncated towards zero and held to the field's range: a wrapped size would tell the
    // printer a wrong, small dimension.
    std::uint32_t u = 0;
    // The range is tested before the cast, since converting a double that does not fit the integer
    // type is undefined.
    if (value >= 65535.0) {
        u = 65535;
    } else if (value > 0) {
        u = static_cast<std::uint32_t>(value);
    }
    return platform::Data{static_cast<std::uint8_t>((u >> 8) & 0xFF), static_cast<std::uint8_t>(u & 0xFF)};
}

// Returns the low 24 bits, high byte first, so 70000 becomes 0x01, 0x11, 0x70. There is no
// clamping as in data16(); the caller must keep the value within 0..16777215.
platform::Data APCLServer::data24(std::int64_t value) {
    auto u = static_cast<std::uint64_t>(value);
    return platform::Data{static_cast<std::uint8_t>((u >> 16) & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF),
                          static_cast<std::uint8_t>(u & 0xFF)};
}

// An empty result has two causes: no generator has this name, or the generator decided that the
// job does not need the command. The name is passed on because one function can serve several
// commands.
ACommandData APCLServer::commandDataWithName(std::string_view name) {
    Generator generator = generators_.functionForName(name);
    if (!generator) return std::nullopt;
    return generator(*this, name);
}

// The raster formats are registered even when the base init fails; the return value reports only
// the base result.
bool APCLServer::init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                      IPDLGenerationJobInfo* renderingInfo, RDErrorBlock errorBlock) {
    bool ok = APDLServer::init(printerInformation, jobSettings, renderingInfo, std::move(errorBlock));
    registerRasterDataFormats();
    return ok;
}

void APCLServer::registerCommandGenerators() {
    // For these commands the name alone is enough: plain() looks up the template of the same name.
    static const char* const plainNames[] = {
        "pdl-language-version", "pdl-reset", "pdl-end-job", "pdl-end-job-pjl", "pdl-form-feed", "pdl-cancel",
        "pdl-media-source-auto-pick", "pdl-raster-cmd-start", "pdl-raster-begin", "pdl-raster-end",
        "pdl-raster-plane-size-begin", "pdl-raster-plane-size-end", "pdl-raster-plane-size-end-final",
        "pdl-raster-cmd-skip", "pdl-raster-cmd-end", "pdl-raster-cmd-skip-last", "pdl-raster-cmd-transfer-row",
        "pdl-raster-compression-level-0", "pdl-raster-compression-level-2", "pdl-move-cap-vertical-begin",
        "pdl-move-cap-vertical-end", "pdl-uni-directional-printing", "pdl-raster-cmd-skip-zero-vert",
        "pdl-murrel-special1", "pdl-murrel-special2", "pdl-murrel-depletion0", "pdl-murrel-depletion3ch",
        "pdl-murrel-shingling3"};
    for (const char* name : plainNames) generators_.setFunctionForName(name, plain);

    struct Entry {
        const char* name;
        Generator generator;
    };
    // A name here selects a function, and several of those functions expand a template with a
    // different name, so the two cannot be renamed together without checking the function.
    static const Entry generated[] = {
        {"pdl-pcl-born-on-date", pclBornOnDate},
        {"pdl-pjl-born-on-date", pjlBornOnDate},
        {"pdl-flush-raster", flushRaster},
        {"pdl-form-feed-banner", formFeedBanner},
        {"pdl-media-size", mediaSize},
        {"pdl-paper-width-height", paperWidthHeight},
        {"pdl-media-type", mediaType},
        {"pdl-media-type-sub-type", mediaTypeSubType},
        {"pdl-print-quality", printQuality},
        {"pdl-media-source", mediaSource},
        {"pdl-media-source-preload", mediaSourcePreload},
        {"pdl-color-space-mode", colorSpaceMode},
        {"pdl-ink-dry-time", inkDryTime},
        {"pdl-duplex-mode", duplexMode},
        {"pdl-kcmy-vertical-resolution", kcmyVerticalResolution},
        {"pdl-max-raster-width", maxRasterWidth},
        {"pdl-raster-data-format", rasterDataFormat},
        {"pdl-media-sensor-on", mediaSensorOn},
        {"pdl-page-count", pageCount},
        {"pdl-speedmech-tailgating", speedMechTailgating},
        {"pdl-horizontal-resolution", horizontalResolution},
        {"pdl-color-tone", byte4},
        {"pdl-color-brightness", colorBrightness},
        {"pdl-color-saturation", byte4},
        {"pdl-ink-density", inkDensity},
        {"pdl-ink-density-if-applicable", inkDensityIfApplicable},
        {"pdl-color-on-page", colorOnPage},
        {"pdl-full-bleed-oversprays", fullBleedOversprays},
        {"pdl-full-bleed", fullBleed},
        {"pdl-minimize-bottom-margin", minimizeBottomMargin},
        {"pdl-page-orientation", pageOrientation},
    };
    // No name is in both lists, so the order of the two registration loops does not matter.
    for (const Entry& e : generated) generators_.setFunctionForName(e.name, e.generator);
}

// The keys have to match the strings returned by pclRasterDataFormat(); an unknown one makes the
// raster data format command disappear from the output.
void APCLServer::registerRasterDataFormats() {
    rasterDataFormats_.setFunctionForName("kRasterDataFormatK", formatK);
    rasterDataFormats_.setFunctionForName("kRasterDataFormatKCMY", formatKCMY);
    rasterDataFormats_.setFunctionForName("kRasterDataFormatCMY", formatCMY);
    rasterDataFormats_.setFunctionForName("kRasterDataFormatKCCMMY", formatKCCMMY);
    rasterDataFormats_.setFunctionForName("kRasterDataFormatzCMYcmGg", formatzCMYcmGg);
    rasterDataFormats_.setFunctionForName("kRasterDataFormatKCMYcmkgGz", formatKCMYcmkgGz);
}

// Builds the descriptor anew on each call, so it reflects the resolutions and levels that the job
// info holds at that moment.
ACommandData APCLServer::rasterDataFormatDescriptor(std::string_view formatName) {
    RasterDataFormat f = rasterDataFormats_.functionForName(formatName);
    if (!f) return std::nullopt;
    return f(*this);
}

// The Tessel table is searched first, so an entry there replaces a base command of the same name.
// If its generator returns nothing, the base one is not tried.
ACommandData ATesselPCLServer::commandDataWithName(std::string_view name) {
    if (TesselGenerator g = tesselGenerators_.functionForName(name)) return g(*this, name);
    return APCLServer::commandDataWithName(name);
}

void ATesselPCLServer::registerCommandGenerators() {
    // Without this call the shared PCL commands would not be registered for a Tessel printer.
    APCLServer::registerCommandGenerators();
    tesselGenerators_.setFunctionForName("pdl-born-on-date-mobile", bornOnDateMobile);
    tesselGenerators_.setFunctionForName("pdl-born-on-date-local", bornOnDateLocal);
    tesselGenerators_.setFunctionForName("pdl-media-sensor-on-off", mediaSensorOnOff);
    // Shares its function with the entry above; the differing names lead to different templates.
    tesselGenerators_.setFunctionForName("pdl-media-sensor-pelkor-on-off", mediaSensorOnOff);
    tesselGenerators_.setFunctionForName("pdl-flip-vertical", flipVertical);
    tesselGenerators_.setFunctionForName("pdl-color-mode", colorMode);
    tesselGenerators_.setFunctionForName("pdl-raster-data-format-krgb", rasterDataFormatKRGB);
    tesselGenerators_.setFunctionForName("pdl-raster-data-format-rgb", rasterDataFormatRGB);
    tesselGenerators_.setFunctionForName("pdl-quiet-mode", quietMode);
    // plain() takes an APCLServer, so these two go into the base registry and are found through
    // the fallback in commandDataWithName().
    generatorRegistry().setFunctionForName("pdl-brack-configuration-command1", plain);
    generatorRegistry().setFunctionForName("pdl-brack-configuration-command2", plain);
}
