// ARenderer: the page and band work common to every renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/ARasterPageClipper.h"
#include "raster-filter/pipeline/IJobSettingsServer.h"
#include "raster-filter/pipeline/IPrinterInformation.h"
#include "raster-filter/pipeline/IRasterConverter.h"
#include "raster-filter/pipeline/ARenderingInfoProvider.h"
#include "raster-filter/pipeline/IRenderer.h"


// Band-option keys shared with the subclasses and band consumers.
inline constexpr const char* kBandOptionWidth = "band width";               // unsigned
inline constexpr const char* kBandOptionHeight = "band height";             // unsigned
inline constexpr const char* kBandOptionLastBandOfLastStrip = "last band of last strip";  // bool

// Clips and converts each band, skips white space and reports progress; subclasses send
// the command sequences and consume the output bands. Main thread only.
class ARenderer : public IRenderer, public ARenderingInfoProvider {
public:
    ARenderer() = default;
    ~ARenderer() override;

    // IDeviceInfoObserver
    std::vector<std::string> configurationKeys() override;
    std::vector<std::string> observedKeys() override;
    void updateValues(const platform::Dictionary& values) override;

    // IRenderer
    bool beginSession(const platform::Dictionary& params) override;
    bool beginJob() override { return sendBeginJobCommands(); }
    bool beginPage(const ARDRasterPage& page) override;
    std::int64_t recommendedBandHeight() override;
    bool printRasterBand(const __ARasterBand& band) override;
    bool endPage() override;
    bool endJob() override { return sendEndJobCommands(); }
    bool cancelJob() override {
        canceled_ = true;
        return true;
    }
    IPDLGenerationJobInfo* renderingInfo() override { return this; }
    bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
              RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) override;

    // The renderer's device configuration stands in for the optional job-info flag.
    const platform::Value* optionalJobInfoFlag() override;

    virtual void reportError(const platform::Error& error);
    virtual bool sendBeginJobCommands() = 0;
    virtual bool sendBeginPageCommands() = 0;
    virtual bool sendEndPageCommands() = 0;
    virtual bool sendEndJobCommands() = 0;
    virtual std::set<std::string>& mutableConfigurationKeys();
    virtual std::set<std::string>& mutableObservedKeys();
    virtual const platform::Value& deviceConfiguration() { return deviceConfiguration_; }
    // True to go on; options hold "last band of last strip".
    virtual bool consumeOutputBand(const RasterBand& band, const platform::Dictionary& options) = 0;
    // Options hold "band width" (when known) and "band height".
    virtual bool consumeWhiteLines(const platform::Dictionary& options);
    virtual std::uint64_t maximumWhiteLinesPerSkip() { return 1000; }
    virtual std::uint64_t whiteLinesToSkip(std::uint64_t count);
    // A new converter with one reference.
    virtual IRasterConverter* createRasterConverter();

    // The converter, made on first use.
    IRasterConverter* rasterConverter();
    // Hands pending white lines to consumeWhiteLines in steps of whiteLinesToSkip.
    void flushPendingWhiteLines(const platform::Dictionary* options);

    bool isCanceledFlag() const { return canceled_; }
    IPrinterInformation* printerInformation() const { return printerInformation_.get(); }
    IJobSettingsServer* jobSettings() const { return jobSettings_.get(); }
    const RDSendCommandBlock& sendCommandBlock() const { return sendCommand_; }
    std::uint64_t pageNumber() const { return pageNumber_; }
    std::uint64_t pendingWhiteLines() const { return pendingWhiteLines_; }
    // Pixels in each output row of the page begun last (the widest plane's full width, paddings
    // included); 0 before the first page. Set before the begin-page commands are sent.
    std::uint64_t pageRowWidth() const { return pageRowWidth_; }

    // Dumps of raw bands are written only when the administrator's setting allows them;
    // the filter's entry sets this once from that setting. Off by default.
    static void setAdministratorDumpsEnabled(bool enabled);
    static bool administratorDumpsEnabled();
    // How raw dump files are opened (the filter's OpenRawDumpFile); set once at start.
    static void setRawDumpFileOpener(ARawDumpFileOpener opener);

private:
    AOwningPtr<IPrinterInformation> printerInformation_;
    AOwningPtr<IJobSettingsServer> jobSettings_;
    RDSendCommandBlock sendCommand_;
    RDProgressMarkBlock progressMark_;
    RDErrorBlock error_;
    bool canceled_ = false;
    std::uint64_t pageNumber_ = 0;
    std::uint64_t pendingWhiteLines_ = 0;
    std::uint64_t pageRowWidth_ = 0;
    AOwningPtr<IRasterConverter> converter_;  // made on first use
    ARasterPageClipper clipper_;
    std::int64_t recommendedBandHeight_ = -1;
    std::int64_t groupHeight_ = 1;  // band-height multiple × vertical subsampling of the page
    std::optional<std::set<std::string>> configurationKeys_;
    std::optional<std::set<std::string>> observedKeys_;
    platform::Value deviceConfiguration_;
    platform::Dictionary latestValues_;
};
