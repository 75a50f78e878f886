// IPrinterInformation: the pipeline's typed questions to the printer-information repository.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/driver-core/TLMediaSizeRect.h"
#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/AResolution.h"

class IRasterFormat;

// Answers about one product, read by XPath relative to the product's information node.
//
// Rules:
// - Every query is total: a missing node or attribute, or an XPath that fails, gives the
//   stated default (nullopt, 0, -1, false or the value named in the comment).
// - Each XPath is evaluated once per node and cached with its result, empty results too.
// - Repository lengths are in 1/2400 inch; operations that take a resolution convert them
//   to dots by resolution / 2400.
// - Reference counted (retain/release, count starts at 1 from LoadPrinterInformation).
//   Main thread only; the count is atomic.
class IPrinterInformation {
public:
    virtual std::uint32_t retain() = 0;
    virtual std::uint32_t release() = 0;

    // Class registered under key ("ARenderer", "APDLServer", ...).
    virtual std::optional<std::string> classNameForKey(std::string_view key) = 0;
    virtual std::vector<std::string> penConfigurationNames() = 0;
    virtual std::optional<std::string> productName() = 0;
    virtual bool isBidirectionalCommunicationNeeded() = 0;                // false
    virtual bool isCommunicationSupportedForSuspendedState() = 0;         // true
    virtual bool isInternalStatusDataSupported() = 0;                     // false
    virtual bool isCommunicationSupportedForErrorState() = 0;             // false
    virtual bool isBidirectionalCommunicationSupportedForVANTUConnection() = 0;  // true
    virtual bool isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling() = 0;  // false
    virtual bool needsBodkinProcessing() = 0;                             // true
    virtual bool needsSkipKBand() = 0;                                    // false
    virtual bool supportsCustomMediaSizeForMediaSource(std::string_view mediaSource) = 0;
    virtual std::optional<std::string> cslILProductType() = 0;
    virtual std::optional<std::string> cslResourceRepositoryPath() = 0;
    virtual std::optional<std::string> cslMediaType(std::string_view mediaType, std::string_view pens) = 0;
    virtual std::optional<std::string> qualityMode(std::string_view printQuality) = 0;
    virtual std::optional<std::string> cslPensInUse(std::string_view penConfiguration) = 0;
    virtual platform::Dictionary dyes() = 0;
    virtual std::vector<std::string> cslDyes(std::string_view penConfiguration) = 0;
    virtual bool kFortification(std::string_view mediaType, std::string_view name) = 0;
    virtual std::int64_t rasterFlushBufferSize() = 0;                     // 0
    virtual std::optional<std::string> cslRMProductType() = 0;
    virtual std::optional<std::string> trmMedia(std::string_view mediaType) = 0;
    // Names of the children of path ("%@/*/@name"), in document order.
    virtual std::vector<std::string> childNamesAtPath(std::string_view path) = 0;
    // The command template named name; nullopt when the repository has none.
    virtual std::optional<platform::Data> commandDataWithName(std::string_view name) = 0;
    virtual std::int64_t pclMediaSizeCode(std::string_view mediaSize) = 0;
    virtual std::optional<std::string> pclxlMediaSizeName(std::string_view mediaSize) = 0;
    virtual std::int64_t pclMediaTypeCode(std::string_view mediaType, std::string_view pens) = 0;
    virtual std::optional<std::string> pclxlMediaTypeName(std::string_view mediaType) = 0;
    virtual bool requiresSendingSeparatedWhiteBands() = 0;                // false
    virtual std::int64_t tesselMediaID(std::string_view mediaType) = 0;
    // "mapped-quality" of the print mode; quality itself when missing or empty.
    virtual std::string mappedQuality(std::string_view mediaType, std::string_view quality,
                                      std::string_view pens) = 0;
    virtual std::int64_t rmQualityMode(std::string_view printQuality) = 0;
    virtual std::optional<std::string> pdlQualityCommand(std::string_view printQuality) = 0;
    virtual std::optional<std::string> pdlKeyForMediaSource(std::string_view mediaSource, bool banner) = 0;
    virtual std::int64_t pclxlMediaSourceCode(std::string_view mediaSource) = 0;
    // {0, 0, length, width} in 1/2400 inch.
    virtual TLMediaSizeRect mediaSizeDimensions(std::string_view mediaSize) = 0;
    virtual std::optional<std::string> pclRasterDataFormat(std::string_view penConfiguration) = 0;
    virtual bool sendsRawColorSpaceInColorSync() = 0;                     // true
    virtual bool supportsLDLBornOnDate() = 0;                             // true
    virtual bool supportsLDLSpeedMech() = 0;                              // false
    virtual std::int64_t LDLProductTypeID() = 0;                          // -1
    virtual std::int64_t LDLProductIDForPenConfigurationWithCodeName(std::string_view pens) = 0;  // -1
    virtual std::int64_t bandHeight() = 0;                                // 75
    virtual std::int64_t bandHeightMultiply() = 0;                        // 1
    virtual std::int64_t unpaddingMultiplierForInputBandWidth() = 0;      // 1
    // 1/2400 inch, scaled by the overspray scaling (1 least, 2 less, 3 slightly-less).
    virtual TLMediaSizeRect oversprayForMediaSize(std::string_view mediaSize, std::int64_t scaling) = 0;
    // False (out untouched) when the media size has no application overspray.
    virtual bool applicationOversprayForMediaSize(std::string_view mediaSize, TLMediaSizeRect* out) = 0;
    virtual TLMediaSizeRect extraSkipForMediaSize(std::string_view mediaSize) = 0;
    virtual std::int64_t bodkinCompressSlope(std::string_view mediaType, std::string_view quality) = 0;
    virtual std::int64_t bodkinCompressIntercept(std::string_view mediaType, std::string_view quality) = 0;
    virtual bool canSkipWhiteSpace() = 0;                                 // true
    virtual std::int64_t speedMechMinimalPageCount() = 0;                 // 0
    // {minimum length, minimum width, maximum length, maximum width} in dots of resolution.
    virtual TLMediaSizeRect customMediaSizeLimits(std::string_view mediaSource, AResolution resolution) = 0;
    virtual TLMediaSizeRect customMediaSizeMargins(std::string_view mediaSource, const TLMediaSizeRect& media,
                                                   AResolution resolution) = 0;
    // Limits and margins over all sources with custom sizes, in points; untouched when none.
    virtual void mediaSourcesCustomSizeLimits(TLMediaSizeRect* limits, TLMediaSizeRect* margins) = 0;
    virtual std::int64_t completeCancelingSequenceTimeout() = 0;          // 10 seconds
    virtual double softwareCancellationWaitingTimeInterval() = 0;         // 10.0
    virtual double printingCompletionWaitingTimeInterval() = 0;           // 30.0
    virtual bool isErrorResolvingNeededForStartingJob() = 0;              // false
    // A new format (count 1, caller releases) or null when the print mode names none.
    virtual IRasterFormat* colorFormat(std::string_view mediaType, std::string_view colorMode,
                                       std::string_view quality, std::string_view pens) = 0;
    virtual AResolution inputResolution(std::string_view mediaType, std::string_view quality, std::string_view pens) = 0;
    virtual AResolution rendererBlackResolution(std::string_view mediaType, std::string_view quality,
                                                std::string_view pens) = 0;
    virtual AResolution rendererColorResolution(std::string_view mediaType, std::string_view quality,
                                                std::string_view pens) = 0;
    virtual AResolution outputColorResolution(std::string_view mediaType, std::string_view quality,
                                              std::string_view pens) = 0;
    virtual AResolution outputBlackResolution(std::string_view mediaType, std::string_view quality,
                                              std::string_view pens) = 0;
    virtual std::int64_t outputBlackLevels(std::string_view mediaType, std::string_view quality, std::string_view pens) = 0;
    virtual std::int64_t outputColorLevels(std::string_view mediaType, std::string_view quality, std::string_view pens) = 0;

    virtual ~IPrinterInformation() = default;
};

// Loads the repository at repositoryPath (a file, folder or file URL for the driver
// core's XML manager; platformValue is passed on to it) and answers the product's information with one reference, or null when the
// product is unknown or loading fails. resourceFolder is the folder against which
// cslResourceRepositoryPath resolves (may be empty).
[[nodiscard]] IPrinterInformation* LoadPrinterInformation(std::string_view productName,
                                                          const std::string& repositoryPath,
                                                          std::string_view platformValue,
                                                          const std::string& resourceFolder = {});
