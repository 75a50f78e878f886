// The renderer base: page set-up, clipping, conversion, white-space skipping, progress.
#include "raster-filter/pipeline/ARenderer.h"

#include <algorithm>
#include <atomic>

#include "PipelineNames.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterConverter.h"

namespace {
// Drives a page from raster bands to output. init stores the collaborators and has to succeed
// first; beginPage then checks the print mode and sets up converter, clipper and band heights.
// printRasterBand clips and converts a band and hands the results to consumeOutputBand. If the
// printer can skip white space, white bands are only counted in pendingWhiteLines_, and the count
// is flushed before the next band with content. endPage flushes the converter and sends the
// closing commands. The dump switch and file opener are shared by all renderers in the process.
std::atomic<bool> gAdministratorDumpsEnabled{false};
ARawDumpFileOpener& rawDumpOpener() {
    static ARawDumpFileOpener opener;
    return opener;
}
}  // namespace

void ARenderer::setAdministratorDumpsEnabled(bool enabled) { gAdministratorDumpsEnabled = enabled; }
void ARenderer::setRawDumpFileOpener(ARawDumpFileOpener opener) { rawDumpOpener() = std::move(opener); }
bool ARenderer::administratorDumpsEnabled() { return gAdministratorDumpsEnabled; }

ARenderer::~ARenderer() = default;

std::vector<std::string> ARenderer::configurationKeys() {
    const std::set<std::string>& keys = mutableConfigurationKeys();
    return {keys.begin(), keys.end()};
}

std::vector<std::string> ARenderer::observedKeys() {
    const std::set<std::string>& keys = mutableObservedKeys();
    return {keys.begin(), keys.end()};
}

void ARenderer::updateValues(const platform::Dictionary& values) { latestValues_ = values; }

bool ARenderer::beginSession(const platform::Dictionary& params) {
    const platform::Value* configuration = params.find("device-configuration");
    // A session without this entry resets the value, so the configuration of an earlier session
    // does not linger.
    deviceConfiguration_ = configuration ? *configuration : platform::Value();
    return true;
}

const platform::Value* ARenderer::optionalJobInfoFlag() {
    // The pointer leads into this renderer, so it must not outlive it, and the next beginSession
    // changes what it points to.
    return deviceConfiguration_.isNull() ? nullptr : &deviceConfiguration_;
}

bool ARenderer::init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                     RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) {
    // Tested before anything is stored, so a refused call leaves the renderer as it was.
    if (!printerInformation || !jobSettings || !sendCommand || !progressMark || !error) return false;
    printerInformation_.assign(printerInformation, true);
    jobSettings_.assign(jobSettings, true);
    sendCommand_ = std::move(sendCommand);
    progressMark_ = std::move(progressMark);
    error_ = std::move(error);
    ARenderingInfoProvider::init(printerInformation, jobSettings);
    clipper_.setDumpFileOpener(rawDumpOpener());
    // Dumps need both the job's setting and the administrator switch. The switch is read here, so
    // changing it later does not affect a renderer already set up.
    clipper_.setDumping(jobSettings->isDumpRawImageOn() && administratorDumpsEnabled(),
                        static_cast<std::uint64_t>(jobSettings->jobID()));
    return true;
}

void ARenderer::reportError(const platform::Error& error) {
    if (error_) error_(error);
}

std::set<std::string>& ARenderer::mutableConfigurationKeys() {
    if (!configurationKeys_) configurationKeys_.emplace();
    // Tested on each call, because the keys may be asked for before init has supplied the printer
    // information. Inserting the same key again does nothing to a set.
    if (printerInformation_ && printerInformation_->penConfigurationNames().size() >= 2) {
        configurationKeys_->insert(std::string(pipeline_names::kInstalledPensConfigurationKey));
    }
    return *configurationKeys_;
}

std::set<std::string>& ARenderer::mutableObservedKeys() {
    if (!observedKeys_) observedKeys_.emplace();
    return *observedKeys_;
}

IRasterConverter* ARenderer::createRasterConverter() { return ARasterConverterCreate(); }

IRasterConverter* ARenderer::rasterConverter() {
    // Made on first use and kept for later pages. If creation gives null, the next call tries
    // again.
    if (!converter_) converter_.adopt(createRasterConverter());
    return converter_.get();
}

bool ARenderer::beginPage(const ARDRasterPage& page) {
    pendingWhiteLines_ = 0;
    pageNumber_ = RDRasterPageGetPageNumber(&page);
    // A print mode the repository cannot render ends the job instead of printing blank
    // pages or dividing by zero further down.
    if (std::optional<platform::Error> problem = renderingProblem()) {
        reportError(*problem);
        return false;
    }
    IRasterConverter* converter = rasterConverter();
    if (!converter) {
        reportError(platform::Error::withDescription(std::string(kRDRenderingErrorDomain), 2,
                                                     "The raster converter could not be made."));
        return false;
    }
    platform::Error pageError;
    if (!converter->updateForPage(this, page, &pageError)) {
        reportError(pageError ? pageError
                              : platform::Error::withDescription(std::string(kRDRenderingErrorDomain), 1,
                                                                 "The page's raster cannot be converted."));
        return false;
    }
    clipper_.beginPage(page, clippingInfoForPage(page));
    platform::Dictionary conversion = conversionInfoForPage(page);
    // Ends up as the larger full width of the colour and black planes: 5100 and 10200 give 10200.
    // Negative widths count as 0, since the cast to unsigned would make them huge.
    pageRowWidth_ = 0;
    for (const char* plane : {kConversionInfoRGBRasterInfo, kConversionInfoBlackRasterInfo}) {
        if (const platform::Dictionary* info = conversion[plane].dictionary())
            if (const platform::Value* full = info->find("RasterInfoFullWidth"))
                pageRowWidth_ = std::max<std::uint64_t>(pageRowWidth_, static_cast<std::uint64_t>(std::max<std::int64_t>(0, full->toInt())));
    }
    bool result = sendBeginPageCommands();
    std::int64_t m = conversion[kConversionInfoMaxVerticalSubsamplingLevel].toInt();
    // At least 1, because recommendedBandHeight divides by it. A multiplier of 8 gives 8 at level
    // 0 or 1 and 16 at level 2.
    groupHeight_ = std::max<std::int64_t>(1, bandHeightMultiply() * std::max<std::int64_t>(m, 1));
    recommendedBandHeight_ = firstBandHeightForPage(page);
    return result;
}

std::int64_t ARenderer::recommendedBandHeight() {
    if (recommendedBandHeight_ > 0) return recommendedBandHeight_;
    // Whole groups only, so no rows are left over at the end of a band.
    std::int64_t height = 128 - 128 % groupHeight_;
    // A group of 24 rows gives 128 - 8 = 120. A group of 200 gives 128 - 128 = 0, so one full
    // group is used instead.
    return height > 0 ? height : groupHeight_;
}

std::uint64_t ARenderer::whiteLinesToSkip(std::uint64_t count) {
    if (printerInformation_ && printerInformation_->requiresSendingSeparatedWhiteBands()) {
        return std::min(count, maximumWhiteLinesPerSkip());
    }
    return count;
}

bool ARenderer::consumeWhiteLines(const platform::Dictionary&) { return true; }

void ARenderer::flushPendingWhiteLines(const platform::Dictionary* options) {
    while (pendingWhiteLines_ > 0) {
        // With 250 lines pending and a limit of 100, the steps are 100, 100 and 50. A step must
        // not exceed the pending count, or the unsigned subtraction below would wrap.
        std::uint64_t n = whiteLinesToSkip(pendingWhiteLines_);
        if (n == 0) n = pendingWhiteLines_;  // a zero limit must not loop forever
        platform::Dictionary step = options ? *options : platform::Dictionary();
        step.set(kBandOptionHeight, static_cast<std::int64_t>(n));
        (void)consumeWhiteLines(step);
        pendingWhiteLines_ -= n;
    }
}

bool ARenderer::printRasterBand(const __ARasterBand& band) {
    // After a cancel, bands are dropped and reported as success, so no error is raised for them.
    if (canceled_) return true;
    __ARasterBand clipped = clipper_.clipBand(band);
    if (ARasterBandIsEmpty(&clipped)) return true;
    // The first-band height from beginPage has served its purpose once a band with rows arrives;
    // -1 makes recommendedBandHeight work out the regular height from now on.
    recommendedBandHeight_ = -1;
    IRasterConverter* converter = rasterConverter();
    if (!converter) return true;
    platform::Error bandError;
    const std::vector<RasterBand>* bands = converter->convertBand(&clipped, &bandError);
    if (!bands) {
        // A band that does not fit its page's format ends the job with a clear error.
        if (bandError) reportError(bandError);
        // No bands and no error is not a failure, so the page goes on.
        return !bandError;
    }
    if (bands->empty()) return true;

    bool result = true;
    bool skipWhite = printerInformation_->canSkipWhiteSpace();
    bool lastInput = ARasterBandIsLast(&clipped);
    for (std::size_t i = 0; i < bands->size() && result; ++i) {
        const RasterBand& out = (*bands)[i];
        bool handled = false;
        if (skipWhite) {
            if (out.isWhite()) {
                pendingWhiteLines_ += out.plane0Lines();
                handled = true;
            } else {
                platform::Dictionary options;
                // The skip is given the width of the band that follows the white lines.
                options.set(kBandOptionWidth, static_cast<std::int64_t>(out.plane0Width()));
                flushPendingWhiteLines(&options);
            }
        }
        if (!handled) {
            platform::Dictionary options;
            // True only for the last output of the last input band, as one input band can give
            // several outputs.
            options.set(kBandOptionLastBandOfLastStrip, lastInput && i + 1 == bands->size());
            result = consumeOutputBand(out, options);
        }
        // Negative progress becomes 0, because converting a negative double to an unsigned type is
        // undefined.
        if (progressMark_) progressMark_(pageNumber_, static_cast<std::uint64_t>(out.progress() > 0 ? out.progress() : 0));
    }
    return result;
}

bool ARenderer::endPage() {
    if (IRasterConverter* converter = rasterConverter()) (void)converter->flush();
    bool result = sendEndPageCommands();
    // Marks the page as complete even if the closing commands failed; the failure is passed on in
    // the return value.
    if (progressMark_) progressMark_(pageNumber_, 100);
    return result;
}
