// ARDRenderer: the renderer's calls and its three callables.
#include "raster-filter/process/ARDRenderer.h"

#include "raster-filter/pipeline/IPDLGenerationJobInfo.h"
#include "raster-filter/pipeline/IRasterFormat.h"
#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDJobSettings.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDStatusReporter.h"

namespace {
constexpr std::size_t kGatheredCommandLimit = 64 * 1024;  // bytes handed over at once at most
}

// Builds the callables the implementation talks through. The command and progress callables and
// the flush hook share one Gathered object, which lives as long as any of them. Any null argument
// gives nullptr.
std::shared_ptr<ARDRenderer> ARDRenderer::rendererWithPrinterInfo(
    const std::shared_ptr<ARDPrinterInfo>& printerInfo, const std::shared_ptr<ARDJobSettings>& jobSettings,
    const std::shared_ptr<ARDCommandArbitrator>& commandArbitrator,
    const std::shared_ptr<ARDStatusReporter>& statusReporter) {
    if (!printerInfo || !jobSettings || !commandArbitrator || !statusReporter) return nullptr;
    // Row commands are small and many; gathering the bytes of one renderer call into
    // one arbitrator command saves several allocations per row. The order of bytes and
    // progress marks is kept: a mark first hands over what was gathered before it.
    struct Gathered {
        std::shared_ptr<ARDCommandArbitrator> arbitrator;
        platform::Data bytes;
        std::string name;  // of the first command gathered
        void flush() {
            // Flushing with nothing gathered sends nothing, so it can follow each renderer call.
            if (bytes.empty()) return;
            arbitrator->sendCommandWithData(std::move(bytes), std::move(name));
            // A moved-from container has no guaranteed content, so both fields are cleared before
            // gathering resumes.
            bytes = {};
            name.clear();
        }
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->arbitrator = commandArbitrator;
    RDSendCommandBlock send = [gathered](const std::string& name, const platform::Data& data) {
        if (data.empty()) return;
        // Only the first name survives; the names of commands appended later are dropped.
        if (gathered->bytes.empty()) gathered->name = name;
        gathered->bytes.insert(gathered->bytes.end(), data.begin(), data.end());
        // Checked after appending, so a block can pass the limit: 60 KiB gathered plus a command
        // of 10 KiB is sent as one block of 70 KiB.
        if (gathered->bytes.size() >= kGatheredCommandLimit) gathered->flush();
    };
    RDProgressMarkBlock progress = [gathered](std::uint64_t page, std::uint64_t percentage) {
        gathered->flush();
        gathered->arbitrator->addProgressMarkForPageNumber(page, percentage);
    };
    // Errors do not flush, so the reporter can hear of one before the bytes gathered ahead of it
    // reach the arbitrator.
    RDErrorBlock error = [reporter = statusReporter](const platform::Error& e) { reporter->reportError(e); };
    RegisterRendererClasses();
    auto renderer = rendererWithImpl(CreateRenderer(printerInfo->impl(), jobSettings->impl(), std::move(send),
                                                    std::move(progress), std::move(error)));
    // Set after creation, because the hook belongs to the wrapper while the callables went to the
    // implementation. A renderer made by rendererWithImpl() alone does not get it here.
    if (renderer) renderer->flushCommands_ = [gathered] { gathered->flush(); };
    return renderer;
}

std::shared_ptr<ARDRenderer> ARDRenderer::rendererWithImpl(IRenderer* renderer) {
    if (!renderer) return nullptr;
    return std::shared_ptr<ARDRenderer>(new ARDRenderer(renderer));
}

// The pattern of the calls below: run the implementation, then flush whatever the outcome, so that
// bytes produced before a failure still go out and nothing lingers until the next call.
bool ARDRenderer::beginSession(const platform::Dictionary& parameters) {
    const bool ok = impl()->beginSession(parameters);
    flushCommands();
    return ok;
}

bool ARDRenderer::beginJob() {
    const bool ok = impl()->beginJob();
    flushCommands();
    return ok;
}

bool ARDRenderer::beginPage(const ARDRasterPage& page) {
    const bool ok = impl()->beginPage(page);
    flushCommands();
    return ok;
}

// The implementation's result is dropped, so the caller gets no verdict on the band from this
// call.
void ARDRenderer::printRasterBand(ARDRasterBand& band) {
    (void)impl()->printRasterBand(*band.reference());
    flushCommands();
}

void ARDRenderer::endPage() {
    impl()->endPage();
    flushCommands();
}

void ARDRenderer::endJob() {
    impl()->endJob();
    flushCommands();
}

// Flushes too, so commands the implementation emits while cancelling reach the arbitrator.
void ARDRenderer::cancelJob() {
    impl()->cancelJob();
    flushCommands();
}

// Zero and negative values become 0; casting -1 directly would ask for 18446744073709551615 lines.
std::uint64_t ARDRenderer::recomendedBandHeight() const {
    const std::int64_t lines = impl()->recommendedBandHeight();
    return lines > 0 ? static_cast<std::uint64_t>(lines) : 0;
}

// Empty when the implementation has no job information or that information has no raster format.
std::optional<std::string> ARDRenderer::colorModel() const {
    IPDLGenerationJobInfo* info = impl()->renderingInfo();
    IRasterFormat* format = info ? info->rasterFormat() : nullptr;
    if (!format) return std::nullopt;
    return format->colorSpaceName();
}

// Horizontal comes first, then vertical. Without job information both are 0, so check before
// dividing by them.
std::pair<double, double> ARDRenderer::inputResolution() const {
    IPDLGenerationJobInfo* info = impl()->renderingInfo();
    if (!info) return {0, 0};
    const AResolution r = info->inputResolution();
    return {r.horizontal, r.vertical};
}

std::vector<std::string> ARDRenderer::configurationKeys() const { return impl()->configurationKeys(); }
std::vector<std::string> ARDRenderer::observedKeys() const { return impl()->observedKeys(); }
// New values may make the implementation emit commands, hence the flush, which the plain queries
// above do without.
void ARDRenderer::updateValues(const platform::Dictionary& values) {
    impl()->updateValues(values);
    flushCommands();
}
