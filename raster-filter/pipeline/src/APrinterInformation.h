// APrinterInformation: the repository reader behind IPrinterInformation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/driver-core/ATLXMLManager.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

// Keeps the XML manager and the product's node for its lifetime. Every XPath result is
// cached by the node it was asked of (empty results too), so repeated questions cost a
// map lookup.
// Main thread only.
class APrinterInformation : public IPrinterInformation {
public:
    using NodePtr = std::shared_ptr<ATLXMLNode>;
    using NodeList = std::vector<NodePtr>;

    APrinterInformation(std::shared_ptr<ATLXMLManager> manager, NodePtr productNode, std::string resourceFolder);
    ~APrinterInformation() override;
    APrinterInformation(const APrinterInformation&) = delete;
    APrinterInformation& operator=(const APrinterInformation&) = delete;

    std::optional<std::string> classNameForKey(std::string_view key) override;
    std::vector<std::string> penConfigurationNames() override;
    std::optional<std::string> productName() override;
    bool isBidirectionalCommunicationNeeded() override;
    bool isCommunicationSupportedForSuspendedState() override;
    bool isInternalStatusDataSupported() override;
    bool isCommunicationSupportedForErrorState() override;
    bool isBidirectionalCommunicationSupportedForVANTUConnection() override;
    bool isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling() override;
    bool needsBodkinProcessing() override;
    bool needsSkipKBand() override;
    bool supportsCustomMediaSizeForMediaSource(std::string_view mediaSource) override;
    std::optional<std::string> cslILProductType() override;
    std::optional<std::string> cslResourceRepositoryPath() override;
    std::optional<std::string> cslMediaType(std::string_view mediaType, std::string_view pens) override;
    std::optional<std::string> qualityMode(std::string_view printQuality) override;
    std::optional<std::string> cslPensInUse(std::string_view penConfiguration) override;
    platform::Dictionary dyes() override;
    std::vector<std::string> cslDyes(std::string_view penConfiguration) override;
    bool kFortification(std::string_view mediaType, std::string_view name) override;
    std::int64_t rasterFlushBufferSize() override;
    std::optional<std::string> cslRMProductType() override;
    std::optional<std::string> trmMedia(std::string_view mediaType) override;
    std::vector<std::string> childNamesAtPath(std::string_view path) override;
    std::optional<platform::Data> commandDataWithName(std::string_view name) override;
    std::int64_t pclMediaSizeCode(std::string_view mediaSize) override;
    std::optional<std::string> pclxlMediaSizeName(std::string_view mediaSize) override;
    std::int64_t pclMediaTypeCode(std::string_view mediaType, std::string_view pens) override;
    std::optional<std::string> pclxlMediaTypeName(std::string_view mediaType) override;
    bool requiresSendingSeparatedWhiteBands() override;
    std::int64_t tesselMediaID(std::string_view mediaType) override;
    std::string mappedQuality(std::string_view mediaType, std::string_view quality, std::string_view pens) override;
    std::int64_t rmQualityMode(std::string_view printQuality) override;
    std::optional<std::string> pdlQualityCommand(std::string_view printQuality) override;
    std::optional<std::string> pdlKeyForMediaSource(std::string_view mediaSource, bool banner) override;
    std::int64_t pclxlMediaSourceCode(std::string_view mediaSource) override;
    TLMediaSizeRect mediaSizeDimensions(std::string_view mediaSize) override;
    std::optional<std::string> pclRasterDataFormat(std::string_view penConfiguration) override;
    bool sendsRawColorSpaceInColorSync() override;
    bool supportsLDLBornOnDate() override;
    bool supportsLDLSpeedMech() override;
    std::int64_t LDLProductTypeID() override;
    std::int64_t LDLProductIDForPenConfigurationWithCodeName(std::string_view pens) override;
    std::int64_t bandHeight() override;
    std::int64_t bandHeightMultiply() override;
    std::int64_t unpaddingMultiplierForInputBandWidth() override;
    TLMediaSizeRect oversprayForMediaSize(std::string_view mediaSize, std::int64_t scaling) override;
    bool applicationOversprayForMediaSize(std::string_view mediaSize, TLMediaSizeRect* out) override;
    TLMediaSizeRect extraSkipForMediaSize(std::string_view mediaSize) override;
    std::int64_t bodkinCompressSlope(std::string_view mediaType, std::string_view quality) override;
    std::int64_t bodkinCompressIntercept(std::string_view mediaType, std::string_view quality) override;
    bool canSkipWhiteSpace() override;
    std::int64_t speedMechMinimalPageCount() override;
    TLMediaSizeRect customMediaSizeLimits(std::string_view mediaSource, AResolution resolution) override;
    TLMediaSizeRect customMediaSizeMargins(std::string_view mediaSource, const TLMediaSizeRect& media,
                                           AResolution resolution) override;
    void mediaSourcesCustomSizeLimits(TLMediaSizeRect* limits, TLMediaSizeRect* margins) override;
    std::int64_t completeCancelingSequenceTimeout() override;
    double softwareCancellationWaitingTimeInterval() override { return 10.0; }
    double printingCompletionWaitingTimeInterval() override { return 30.0; }
    bool isErrorResolvingNeededForStartingJob() override;
    IRasterFormat* colorFormat(std::string_view mediaType, std::string_view colorMode, std::string_view quality,
                               std::string_view pens) override;
    AResolution inputResolution(std::string_view mediaType, std::string_view quality, std::string_view pens) override;
    AResolution rendererBlackResolution(std::string_view mediaType, std::string_view quality,
                                        std::string_view pens) override;
    AResolution rendererColorResolution(std::string_view mediaType, std::string_view quality,
                                        std::string_view pens) override;
    AResolution outputColorResolution(std::string_view mediaType, std::string_view quality,
                                      std::string_view pens) override;
    AResolution outputBlackResolution(std::string_view mediaType, std::string_view quality,
                                      std::string_view pens) override;
    std::int64_t outputBlackLevels(std::string_view mediaType, std::string_view quality, std::string_view pens) override;
    std::int64_t outputColorLevels(std::string_view mediaType, std::string_view quality, std::string_view pens) override;

    // The cached nodes an XPath finds below node; null when none (or the query failed).
    std::shared_ptr<const NodeList> cachedNodesForXPath(const NodePtr& node, const std::string& xpath);
    // The last of them in document order, or null.
    NodePtr cachedNodeForXPath(const NodePtr& node, const std::string& xpath);

private:
    NodePtr node(const std::string& xpath) { return cachedNodeForXPath(product_, xpath); }
    bool feature(const std::string& name, bool fallback);
    NodePtr mediaSourceNode(std::string_view source);
    NodePtr mediaTypeInfoNode(std::string_view type);
    NodePtr mediaSizeNode(std::string_view size);
    NodePtr printQualityNode(std::string_view quality);
    NodePtr printModeNode(std::string_view mediaType, std::string_view quality, std::string_view pens,
                          std::string_view colorMode);
    NodePtr penConfigurationNode(std::string_view name);
    NodePtr lastChild(const NodePtr& parent, const std::string& name);
    std::optional<std::string> mediaTypeProperty(std::string_view mediaType, std::string_view pens,
                                                 const std::string& attribute, const std::string& overridePath);
    AResolution resolution(std::string_view mediaType, std::string_view quality, std::string_view pens,
                           const std::string& kind, const std::string& component);
    std::int64_t integerAt(const std::string& xpath, std::int64_t fallback);
    std::vector<std::string> mediaSourceNames();

    std::shared_ptr<ATLXMLManager> manager_;
    NodePtr product_;
    std::string resourceFolder_;
};
