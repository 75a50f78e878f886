// ARDRenderer: the filter's handle on the pipeline's renderer, wired to the
// command arbitrator and the status reporter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IRenderer.h"
#include "raster-filter/process/ARDDeviceInfo.h"
#include "raster-filter/process/ARDRasterPage.h"

class ARDCommandArbitrator;
class ARDJobSettings;
class ARDPrinterInfo;
class ARDStatusReporter;

// Contract:
// - Owns one reference to its IRenderer. The renderer's three callables hold the
//   arbitrator (commands, progress marks) and the reporter (errors) for its life.
// - Answers pass through unchanged; printRasterBand drops the pipeline's answer
//   (band failures arrive through the error callable).
// - Main thread only; the callables run there, inside the renderer's calls.
class ARDRenderer : public IRDDeviceInfoObserver {
public:
    // Null when an argument is missing or the repository names no usable renderer.
    [[nodiscard]] static std::shared_ptr<ARDRenderer> rendererWithPrinterInfo(
        const std::shared_ptr<ARDPrinterInfo>& printerInfo, const std::shared_ptr<ARDJobSettings>& jobSettings,
        const std::shared_ptr<ARDCommandArbitrator>& commandArbitrator,
        const std::shared_ptr<ARDStatusReporter>& statusReporter);
    // Adopts the reference of renderer; null for null. For tests.
    [[nodiscard]] static std::shared_ptr<ARDRenderer> rendererWithImpl(IRenderer* renderer);
    ~ARDRenderer() override = default;
    ARDRenderer(const ARDRenderer&) = delete;
    ARDRenderer& operator=(const ARDRenderer&) = delete;

    IRenderer* impl() const { return renderer_.get(); }

    bool beginSession(const platform::Dictionary& parameters);
    bool beginJob();
    bool beginPage(const ARDRasterPage& page);
    void printRasterBand(ARDRasterBand& band);
    void endPage();
    void endJob();
    void cancelJob();
    std::uint64_t recomendedBandHeight() const;  // lines
    // Colour space name of the chosen raster format ("RGB", "RGBW", "Gray"); none without one.
    std::optional<std::string> colorModel() const;
    // Horizontal, vertical dots per inch.
    std::pair<double, double> inputResolution() const;

    // IRDDeviceInfoObserver.
    std::vector<std::string> configurationKeys() const override;
    std::vector<std::string> observedKeys() const override;  // empty: nothing to observe
    void updateValues(const platform::Dictionary& values) override;

private:
    explicit ARDRenderer(IRenderer* renderer) : renderer_(renderer) {}
    // Hands the commands gathered during one renderer call to the arbitrator.
    void flushCommands() const {
        if (flushCommands_) flushCommands_();
    }

    AOwningPtr<IRenderer> renderer_;
    std::function<void()> flushCommands_;  // empty for renderers made from an impl
};
