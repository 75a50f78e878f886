// ARDRenderer: the renderer's calls and its three callables.
#include "raster-filter/process/ARDRenderer.h"

#include "raster-filter/pipeline/IPDLGenerationJobInfo.h"
#include "raster-filter/pipeline/IRasterFormat.h"
#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDJobSettings.h"
#include "raster-filter/process/ARDPrinterInfo.h"
#include "raster-filter/process/ARDStatusReporter.h"

std::shared_ptr<ARDRenderer> ARDRenderer::rendererWithPrinterInfo(
    const std::shared_ptr<ARDPrinterInfo>& printerInfo, const std::shared_ptr<ARDJobSettings>& jobSettings,
    const std::shared_ptr<ARDCommandArbitrator>& commandArbitrator,
    const std::shared_ptr<ARDStatusReporter>& statusReporter) {
    if (!printerInfo || !jobSettings || !commandArbitrator || !statusReporter) return nullptr;
    RDSendCommandBlock send = [arbitrator = commandArbitrator](const std::string& name, const platform::Data& data) {
        arbitrator->sendCommandWithData(data, name);
    };
    RDProgressMarkBlock progress = [arbitrator = commandArbitrator](std::uint64_t page, std::uint64_t percentage) {
        arbitrator->addProgressMarkForPageNumber(page, percentage);
    };
    RDErrorBlock error = [reporter = statusReporter](const platform::Error& e) { reporter->reportError(e); };
    RegisterRendererClasses();
    return rendererWithImpl(CreateRenderer(printerInfo->impl(), jobSettings->impl(), std::move(send),
                                           std::move(progress), std::move(error)));
}

std::shared_ptr<ARDRenderer> ARDRenderer::rendererWithImpl(IRenderer* renderer) {
    if (!renderer) return nullptr;
    return std::shared_ptr<ARDRenderer>(new ARDRenderer(renderer));
}

bool ARDRenderer::beginSession(const platform::Dictionary& parameters) { return impl()->beginSession(parameters); }
bool ARDRenderer::beginJob() { return impl()->beginJob(); }
bool ARDRenderer::beginPage(const ARDRasterPage& page) { return impl()->beginPage(page); }
void ARDRenderer::printRasterBand(ARDRasterBand& band) { (void)impl()->printRasterBand(*band.reference()); }
void ARDRenderer::endPage() { impl()->endPage(); }
void ARDRenderer::endJob() { impl()->endJob(); }
void ARDRenderer::cancelJob() { impl()->cancelJob(); }

std::uint64_t ARDRenderer::recomendedBandHeight() const {
    const std::int64_t lines = impl()->recommendedBandHeight();
    return lines > 0 ? static_cast<std::uint64_t>(lines) : 0;
}

std::optional<std::string> ARDRenderer::colorModel() const {
    IPDLGenerationJobInfo* info = impl()->renderingInfo();
    IRasterFormat* format = info ? info->rasterFormat() : nullptr;
    if (!format) return std::nullopt;
    return format->colorSpaceName();
}

std::pair<double, double> ARDRenderer::inputResolution() const {
    IPDLGenerationJobInfo* info = impl()->renderingInfo();
    if (!info) return {0, 0};
    const AResolution r = info->inputResolution();
    return {r.horizontal, r.vertical};
}

std::vector<std::string> ARDRenderer::configurationKeys() const { return impl()->configurationKeys(); }
std::vector<std::string> ARDRenderer::observedKeys() const { return impl()->observedKeys(); }
void ARDRenderer::updateValues(const platform::Dictionary& values) { impl()->updateValues(values); }
