// ARDPrinterInfo: the filter's handle on the pipeline's printer information.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

// Contract:
// - Owns one reference to its IPrinterInformation, released when the wrapper goes.
// - Answers pass through unchanged; no logic beyond the names below.
// - Main thread only.
class ARDPrinterInfo {
public:
    // Null when the repository has no such product or cannot be read.
    [[nodiscard]] static std::shared_ptr<ARDPrinterInfo> printerInfoWithRepositoryURL(
        const std::string& repositoryURL, const std::optional<std::string>& productName, std::string_view platform);
    // Adopts the reference of info; null for null.
    [[nodiscard]] static std::shared_ptr<ARDPrinterInfo> printerInfoWithImpl(IPrinterInformation* info);
    ARDPrinterInfo(const ARDPrinterInfo&) = delete;
    ARDPrinterInfo& operator=(const ARDPrinterInfo&) = delete;

    IPrinterInformation* impl() const { return printerInformation_.get(); }
    IPrinterInformation* printerInformation() const { return printerInformation_.get(); }

    std::optional<std::string> productName() const;
    std::optional<std::string> classNameForKey(std::string_view key) const;
    // The "pdl-keep-alive-command" template; none when the repository has none.
    std::optional<platform::Data> keepAliveConnectionPDLData() const;
    double softwareCancellationWaitingTimeInterval() const;  // seconds
    double printingCompletionWaitingTimeInterval() const;    // seconds
    std::int64_t LDLProductIDForPenConfigurationWithCodeName(std::string_view pens) const;
    std::int64_t LDLProductTypeID() const;
    bool isErrorResolvingNeededForStartingJob() const;
    bool isBidirectionalCommunicationNeeded() const;
    bool isCommunicationSupportedForErrorState() const;
    bool isCommunicationSupportedForSuspendedState() const;
    bool isInternalStatusDataSupported() const;
    bool isBidirectionalCommunicationSupportedForVANTUConnection() const;
    bool isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling() const;

private:
    explicit ARDPrinterInfo(IPrinterInformation* info) : printerInformation_(info) {}
    AOwningPtr<IPrinterInformation> printerInformation_;
};
