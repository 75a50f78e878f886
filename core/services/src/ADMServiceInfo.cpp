/*
 * Makes service records from a specification, a URI or archived bytes, and answers a few questions
 * about connection types. The factories that take input return null when it is empty and end in
 * ADMServiceInfoImp::initWithSpec, which parses the URI and may still refuse it.
 */
#include "core/services/ADMServiceInfo.h"

#include "DMServiceText.h"
#include "core/services/ADMServiceInfoImp.h"
#include "DMServiceSpecSanitizer.h"
#include "platform/foundation/Archive.h"

using platform::Dictionary;

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::serviceInfoWithSpec(const Dictionary& spec,
                                                                    std::shared_ptr<ADMIOProvider> ioProvider) {
    if (spec.empty()) return nullptr;
    Dictionary copy = spec;
    // Set only when absent, so a caller's explicit false is kept.
    if (!copy.contains(kDMSkipReachabilityCheckProp)) copy.set(std::string(kDMSkipReachabilityCheckProp), true);
    return ADMServiceInfoImp::initWithSpec(copy, std::move(ioProvider));
}

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::serviceInfoWithURI(std::string_view uri) {
    if (uri.empty()) return nullptr;
    // The class is given here, so initWithSpec does not derive one from a service name.
    return serviceInfoWithSpec(
        Dictionary{{std::string(kDeviceClassProp), kPrinterDeviceClass}, {std::string(kURIProp), uri}});
}

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::serviceInfoWithURI(std::string_view uri,
                                                                   std::shared_ptr<ADMIOProvider> ioProvider) {
    if (uri.empty()) return nullptr;
    // Sets the skip entry itself because it goes straight to initWithSpec. With a non-null
    // provider, a URI that cannot be parsed still gives a record.
    return ADMServiceInfoImp::initWithSpec(Dictionary{{std::string(kDMSkipReachabilityCheckProp), true},
                                                      {std::string(kDeviceClassProp), kPrinterDeviceClass},
                                                      {std::string(kURIProp), uri}},
                                           std::move(ioProvider));
}

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::serviceInfoWithURIDeviceClass(std::string_view uri,
                                                                              std::optional<std::string> deviceClass) {
    if (uri.empty()) return nullptr;
    Dictionary spec{{std::string(kURIProp), uri}};
    // Without a class, initWithSpec picks its default before it parses the URI, when this
    // specification has no service name yet.
    if (deviceClass) spec.set(std::string(kDeviceClassProp), *deviceClass);
    return serviceInfoWithSpec(spec);
}

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::serviceInfoWithData(const platform::Data& data) {
    if (data.empty()) return nullptr;
    auto spec = platform::archive::unarchive(data, nullptr, ADMServiceInfoImp::kMaxArchiveSize);
    if (!spec) return nullptr;
    // The archived entries go through sanitizedSpec() before a record is made from them.
    return serviceInfoWithSpec(dmservices::sanitizedSpec(*spec));
}

// The comparison is exact, so letter case counts, and a type outside these four gives false.
bool ADMServiceInfo::isNetworkConnectionType(std::string_view type) {
    return type == kLPDConnectionType || type == kSocketConnectionType || type == kIPPConnectionType ||
           type == kRendezvousConnectionType;
}

std::shared_ptr<ADMServiceInfo> ADMServiceInfo::create() { return ADMServiceInfoImp::makeEmpty(); }

bool ADMServiceInfo::shouldForceLegacyDeviceIDPath() {
    // The text may stand anywhere in the URI, in upper or lower case; if it is missing, the
    // connection type decides.
    if (const auto u = uri(); u && dmservices::findIgnoreCase(*u, "vantuprint") != std::string_view::npos) return true;
    const auto type = connectionType();
    return type && *type == kBluetoothConnectionType;
}

// Returns this same object with shared ownership, so changes show through both pointers.
// ADMServiceInfoImp::copy() makes a separate record instead.
std::shared_ptr<ADMServiceInfo> ADMServiceInfo::copy() {
    return std::static_pointer_cast<ADMServiceInfo>(shared_from_this());
}
