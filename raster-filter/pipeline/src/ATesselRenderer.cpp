// The Tessel renderers: repository command sequences and the Tessel PDL generator.
#include "raster-filter/pipeline/ATesselRenderer.h"

#include <cmath>

#include "raster-filter/pipeline/ABodkinRasterConverter.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPDLServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterConverter.h"
#include "raster-filter/pipeline/IRasterFormat.h"
#include "raster-filter/pipeline/RasterBand.h"

namespace {

// Sequences below this path are selected by their name attribute, and the names of their children
// are the commands to send.
constexpr const char* kSequenceRoot = "job/rendering/sequence/sequence";

std::vector<std::string> sequenceNames(IPrinterInformation* info, const std::string& path) {
    return info->childNamesAtPath(path);
}

}  // namespace

// ATovraRenderer

ATovraRenderer::~ATovraRenderer() = default;

bool ATovraRenderer::init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
                          RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) {
    // The base class is initialised first, and if it fails no PDL server is created. The callbacks
    // are moved into it, so they must not be used here afterwards.
    if (!ARenderer::init(printerInformation, jobSettings, std::move(sendCommand), std::move(progressMark),
                         std::move(error))) {
        return false;
    }
    // The server lives no longer than this renderer, so a plain pointer back is safe.
    RDErrorBlock toRenderer = [this](const platform::Error& e) { reportError(e); };
    // Errors raised by the server are routed to this renderer's reportError.
    pdlServer_.adopt(CreatePDLServer(printerInformation, jobSettings, renderingInfo(), toRenderer));
    return static_cast<bool>(pdlServer_);
}

// Also serves the PDL generator, which receives the Tessel renderer as its command provider.
ACommandData ATovraRenderer::commandWithName(std::string_view name) {
    if (!pdlServer_) return std::nullopt;
    return pdlServer_->commandDataWithName(name);
}

// A missing or empty command is dropped without an error, so a sequence carries on past names that
// have no data.
void ATovraRenderer::sendCommand(const std::string& name, const ACommandData& data) {
    if (data && !data->empty() && sendCommandBlock()) sendCommandBlock()(name, *data);
}

void ATovraRenderer::sendCommandSequence(const std::vector<std::string>& names) {
    // Each command is looked up just before it is sent, so values the server needs must be set
    // before the sequence starts.
    for (const std::string& name : names) sendCommand(name, commandWithName(name));
}

// A printer without the skip-K requirement gets the black plane in all cases. Otherwise the format
// decides, and no format means no black.
bool ATovraRenderer::isBlackPlaneNeeded() {
    if (!printerInformation()->needsSkipKBand()) return true;
    IRasterFormat* format = rasterFormat();
    return format && format->hasBlack();
}

std::vector<std::string> ATovraRenderer::beginJobCommandNames() {
    std::vector<std::string> names;
    // The order of this list is the order of sending: reset first, then the PJL header, then the
    // PCL header.
    for (const char* part : {"initial-reset", "pjl-job-header", "pcl-job-header"}) {
        std::vector<std::string> more = sequenceNames(
            printerInformation(), std::string(kSequenceRoot) + "[@name='begin-job']/sequence[@name='" + part + "']");
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

std::vector<std::string> ATovraRenderer::endJobCommandNames() {
    return sequenceNames(printerInformation(), std::string(kSequenceRoot) + "[@name='end-job']");
}

std::vector<std::string> ATovraRenderer::beginPageCommandNames() {
    // The choice between the two sequences is made on the first page and then cached, so later
    // pages reuse it.
    if (!beginPageNames_) {
        const char* which = isBlackPlaneNeeded() ? "begin-page" : "begin-page-no-k";
        beginPageNames_ = sequenceNames(printerInformation(), std::string(kSequenceRoot) + "[@name='" + which + "']");
    }
    return *beginPageNames_;
}

std::vector<std::string> ATovraRenderer::endPageCommandNames() {
    if (!endPageNames_) {
        endPageNames_ = sequenceNames(printerInformation(), std::string(kSequenceRoot) + "[@name='end-page']");
    }
    return *endPageNames_;
}

// Returns true whatever was sent; missing commands are not reported through the result.
bool ATovraRenderer::sendBeginJobCommands() {
    sendCommandSequence(beginJobCommandNames());
    return true;
}
bool ATovraRenderer::sendBeginPageCommands() {
    // The raster width the device is told is the width every row carries; the print
    // rectangle's width can fall a pixel short of it through rounding.
    if (pdlServer_ && pageRowWidth()) {
        // The width is set before the sequence goes out, because the commands are looked up while
        // sending. A row width of zero leaves the server's values untouched.
        platform::Dictionary values;
        values.set("RasterWidth", static_cast<std::int64_t>(pageRowWidth()));
        pdlServer_->setValues(values);
    }
    sendCommandSequence(beginPageCommandNames());
    return true;
}
bool ATovraRenderer::sendEndPageCommands() {
    sendCommandSequence(endPageCommandNames());
    return true;
}
bool ATovraRenderer::sendEndJobCommands() {
    sendCommandSequence(endJobCommandNames());
    return true;
}

// ATesselRenderer

ATesselRenderer::~ATesselRenderer() = default;

// Built on first use, so it must not be called before init has supplied the rendering info and the
// send block. The black-row choice and the command prefixes are fixed from that moment for all
// later pages.
IBandConsumer* ATesselRenderer::pdlGenerator() {
    if (!generator_) {
        generator_ = std::make_unique<ATesselPDLGenerator>(renderingInfo()->printRectAtInputResolution(),
                                                           isBlackPlaneNeeded(), this, sendCommandBlock());
    }
    return generator_.get();
}

bool ATesselRenderer::sendBeginPageCommands() {
    ATovraRenderer::sendBeginPageCommands();
    // Without this, the first row of a page would be compressed against the last row of the page
    // before it.
    pdlGenerator()->resetSeedRows();
    return true;
}

bool ATesselRenderer::sendEndPageCommands() {
    // On cancellation the flush command goes out before anything else that ends the page.
    if (isCanceledFlag()) sendCommand("pdl-flush-raster", commandWithName("pdl-flush-raster"));
    // Pending white lines are flushed before the end-page sequence, so their skips still belong to
    // this page.
    flushPendingWhiteLines(nullptr);
    ATovraRenderer::sendEndPageCommands();
    return true;
}

bool ATesselRenderer::consumeOutputBand(const RasterBand& band, const platform::Dictionary& options) {
    return pdlGenerator()->consumeBand(band, options);
}

bool ATesselRenderer::consumeWhiteLines(const platform::Dictionary& options) {
    const platform::Value* height = options.find(kBandOptionHeight);
    std::int64_t lines = height ? height->toInt() : 0;
    // A missing or negative height becomes an empty white band. The generator reads the number of
    // lines from the options again, so these must be passed along unchanged.
    RasterBand white = RasterBand::whiteBand(lines > 0 ? static_cast<std::uint64_t>(lines) : 0);
    return pdlGenerator()->consumeBand(white, options);
}

IRasterConverter* ATesselRenderer::createRasterConverter() {
    IRasterFormat* format = converterRasterFormat();
    // Formats with colour use the Bodkin converter; black-only formats and a missing format fall
    // back to the base class.
    if (format && format->hasColor()) return ABodkinRasterConverterCreate();
    return ARenderer::createRasterConverter();
}

IRasterFormat* ATesselRenderer::createRasterFormat() {
    IRasterFormat* format = ARenderingInfoProvider::createRasterFormat();
    // The factory receives the address of the pointer and may replace the format, so the pointer
    // must be read again afterwards, as the return does. A null format skips this step.
    if (format) ARasterFormatFactory::sharedFactory().adjustFormat(&format, kRasterFormatAdjustWithoutFiller, 0);
    return format;
}

// Uses a fixed list in place of the repository's end-job sequence that ATovraRenderer reads.
std::vector<std::string> ATesselRenderer::endJobCommandNames() {
    std::vector<std::string> names;
    // An odd page count leaves the last sheet with one printed side: after 3 pages the extra form
    // feed is sent, after 4 it is not.
    if (jobSettings()->isDuplex() && pageNumber() % 2 == 1) {
        // The back of the last sheet is still in the printer: feed it out.
        names = {"pdl-media-source-preload", "pdl-color-on-page", "pdl-form-feed"};
    }
    names.insert(names.end(), {"pdl-form-feed-banner", "pdl-reset", "pdl-end-job"});
    return names;
}

// ATesselRoundingRenderer

void ATesselRoundingRenderer::clippingRect(const ARDRasterPage& page, TLMediaSizeRect* clip, TLMediaSizeRect* padding) {
    // Whole extents keep the pixel count intact. An extent of 4799.6 centred on 5100 would run
    // from 150.2 to 4949.8, which rounds inward to 4798 pixels; rounded to 4800 first, it runs
    // from 150 to 4950 and keeps all 4800.
    computeClippingRect(page, clip, padding, true);
}
