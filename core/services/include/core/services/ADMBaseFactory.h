// ADMBaseFactory: the base of Core's factories; keeps the blocks that make service providers
// for a protocol, and finds the mock implementer of an interface by URI scheme.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/ADMBaseObject.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Object.h"

class ADMServiceInfo;

// Contract:
// - One maker table per process; registration and snapshots are serialised on the class,
//   makers run outside that lock.
// - Before the first lookup, kDMRegisterServiceProviderMakersNotification is posted once on
//   the default notification centre (synchronously). A lookup racing that first one waits
//   until the posting has returned; lookups from inside the posting do not wait.
// - Any thread.
class ADMBaseFactory : public ADMBaseObject {
public:
    using ProviderMaker = std::function<std::shared_ptr<platform::Object>(const std::shared_ptr<ADMServiceInfo>&)>;

    // Stores maker under protocol (a later maker replaces an earlier); ignored unless both given.
    static void registerProviderMaker(ProviderMaker maker, std::string_view protocol);
    // The provider the maker of protocol makes for record, or empty.
    [[nodiscard]] static std::shared_ptr<platform::Object> serviceProviderForProtocol(
        std::string_view protocol, const std::shared_ptr<ADMServiceInfo>& record);
    static std::map<std::string, ProviderMaker> registeredServiceProviderMakers();
    // protocol + "-Provider"; nullopt for an empty protocol.
    static std::optional<std::string> providerRegisterationNameForProtocol(std::string_view protocol);
    // Does nothing.
    static void registerProviderClass(const platform::ClassRef&) {}

    // A new instance of the mock class of protocol for record's URI scheme, initialised with
    // initWithServiceInfo(record); empty without protocol, record, scheme or class.
    [[nodiscard]] std::shared_ptr<platform::Object> implementerWithInterface(
        std::string_view protocol, const std::shared_ptr<ADMServiceInfo>& record);
};

DM_EXPORT_END
