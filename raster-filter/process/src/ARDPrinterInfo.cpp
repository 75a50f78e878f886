// ARDPrinterInfo: pass-through questions to the printer information.
#include "raster-filter/process/ARDPrinterInfo.h"

// Returns null when the product name is missing or empty, or when loading gives no information, so
// callers have one failure case to test.
std::shared_ptr<ARDPrinterInfo> ARDPrinterInfo::printerInfoWithRepositoryURL(
    const std::string& repositoryURL, const std::optional<std::string>& productName, std::string_view platform) {
    // Without a product name the repository cannot say which printer this is.
    if (!productName || productName->empty()) return nullptr;
    // The loader takes the product name first and the repository second, the reverse of this
    // method's order. Its result goes on unchecked, as printerInfoWithImpl handles null.
    return printerInfoWithImpl(LoadPrinterInformation(*productName, repositoryURL, platform));
}

// The one null check for the implementation: the methods below use impl() without testing it, so
// an object must not be made around a null pointer.
std::shared_ptr<ARDPrinterInfo> ARDPrinterInfo::printerInfoWithImpl(IPrinterInformation* info) {
    if (!info) return nullptr;
    return std::shared_ptr<ARDPrinterInfo>(new ARDPrinterInfo(info));
}

std::optional<std::string> ARDPrinterInfo::productName() const { return impl()->productName(); }
std::optional<std::string> ARDPrinterInfo::classNameForKey(std::string_view key) const {
    return impl()->classNameForKey(key);
}
// The keep-alive bytes are looked up as a named command, so the string must match the name in the
// printer information exactly.
std::optional<platform::Data> ARDPrinterInfo::keepAliveConnectionPDLData() const {
    return impl()->commandDataWithName("pdl-keep-alive-command");
}
// This interval and the next are handed on as they come, with no default or limit applied, so a
// caller must be ready for whatever the printer information holds.
double ARDPrinterInfo::softwareCancellationWaitingTimeInterval() const {
    return impl()->softwareCancellationWaitingTimeInterval();
}
double ARDPrinterInfo::printingCompletionWaitingTimeInterval() const {
    return impl()->printingCompletionWaitingTimeInterval();
}
// The pen code name is not checked here; what an unknown one gives is up to the implementation.
std::int64_t ARDPrinterInfo::LDLProductIDForPenConfigurationWithCodeName(std::string_view pens) const {
    return impl()->LDLProductIDForPenConfigurationWithCodeName(pens);
}
std::int64_t ARDPrinterInfo::LDLProductTypeID() const { return impl()->LDLProductTypeID(); }
bool ARDPrinterInfo::isErrorResolvingNeededForStartingJob() const {
    return impl()->isErrorResolvingNeededForStartingJob();
}
bool ARDPrinterInfo::isBidirectionalCommunicationNeeded() const {
    return impl()->isBidirectionalCommunicationNeeded();
}
bool ARDPrinterInfo::isCommunicationSupportedForErrorState() const {
    return impl()->isCommunicationSupportedForErrorState();
}
bool ARDPrinterInfo::isCommunicationSupportedForSuspendedState() const {
    return impl()->isCommunicationSupportedForSuspendedState();
}
bool ARDPrinterInfo::isInternalStatusDataSupported() const { return impl()->isInternalStatusDataSupported(); }
bool ARDPrinterInfo::isBidirectionalCommunicationSupportedForVANTUConnection() const {
    return impl()->isBidirectionalCommunicationSupportedForVANTUConnection();
}
bool ARDPrinterInfo::isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling() const {
    return impl()->isSavingLastCanceledJobTimeStampNeededForSoftwareCanceling();
}
