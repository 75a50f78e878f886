// ATovraRenderer, ATesselRenderer, ATesselRoundingRenderer: the repository-driven renderers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raster-filter/pipeline/ARenderer.h"
#include "raster-filter/pipeline/IPDLServer.h"
#include "raster-filter/pipeline/ATesselPDLGenerator.h"
#include "raster-filter/pipeline/IPDLCommandProvider.h"


// Sends the repository's command sequences at job and page boundaries through a command
// server named by the repository under "APDLServer". Main thread only.
class ATovraRenderer : public ARenderer, public IPDLCommandProvider {
public:
    ~ATovraRenderer() override;

    bool init(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings,
              RDSendCommandBlock sendCommand, RDProgressMarkBlock progressMark, RDErrorBlock error) override;
    bool sendBeginJobCommands() override;
    bool sendBeginPageCommands() override;
    bool sendEndPageCommands() override;
    bool sendEndJobCommands() override;

    // IPDLCommandProvider
    ACommandData commandWithName(std::string_view name) override;
    bool isCanceled() override { return isCanceledFlag(); }

    // Calls the send-command block when data has at least one byte.
    virtual void sendCommand(const std::string& name, const ACommandData& data);
    virtual std::vector<std::string> beginJobCommandNames();
    virtual std::vector<std::string> endJobCommandNames();
    virtual std::vector<std::string> beginPageCommandNames();
    virtual std::vector<std::string> endPageCommandNames();

    void sendCommandSequence(const std::vector<std::string>& names);
    bool isBlackPlaneNeeded();

private:
    AOwningPtr<IPDLServer> pdlServer_;  // from init
    std::optional<std::vector<std::string>> beginPageNames_;
    std::optional<std::vector<std::string>> endPageNames_;
};

// Feeds output bands and skipped white lines to the Tessel PDL generator; Bodkin
// conversion for colour output; its raster format without filler.
class ATesselRenderer : public ATovraRenderer {
public:
    ~ATesselRenderer() override;

    bool sendBeginPageCommands() override;
    bool sendEndPageCommands() override;
    bool consumeOutputBand(const RasterBand& band, const platform::Dictionary& options) override;
    bool consumeWhiteLines(const platform::Dictionary& options) override;
    IRasterConverter* createRasterConverter() override;
    IRasterFormat* createRasterFormat() override;
    std::vector<std::string> endJobCommandNames() override;

    // Made on first use with the first page's print rectangle; kept for the job.
    IBandConsumer* pdlGenerator();

private:
    std::unique_ptr<ATesselPDLGenerator> generator_;
};

// Rounds the printed area's extent to whole pixels before centring it.
class ATesselRoundingRenderer : public ATesselRenderer {
public:
    void clippingRect(const ARDRasterPage& page, TLMediaSizeRect* clip, TLMediaSizeRect* padding) override;
};
