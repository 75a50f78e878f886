/*
 * Chooses the class that implements an I/O protocol for a service described by a spec dictionary.
 * The spec is reduced to a connection type, which the plug-in manager uses to pick the class,
 * except that the duplex data channel can be diverted to a proxy class by an environment variable.
 */
#include <unistd.h>

#include <cstdlib>

#include "DMServiceText.h"
#include "core/foundation/ADMClassLoader.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMIOProvider.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Process.h"

using platform::Dictionary;

ADMDefaultIOProvider::ADMDefaultIOProvider(std::shared_ptr<const DMServiceSpec> spec) : spec_(std::move(spec)) {
    // A missing spec becomes an empty one, so the other methods can take spec_->lock without a
    // null check.
    if (!spec_) spec_ = std::make_shared<DMServiceSpec>();
}

ADMDefaultIOProvider::ADMDefaultIOProvider(const Dictionary& dictionary) {
    auto spec = std::make_shared<DMServiceSpec>();
    spec->dictionary = dictionary;
    spec_ = std::move(spec);
}

Dictionary ADMDefaultIOProvider::serviceSpec() const {
    std::lock_guard guard(spec_->lock);
    return spec_->dictionary;
}

// The IPP-over-USB scheme wins over a connection type stated in the spec. With neither present the
// dictionary is empty and sets no condition.
Dictionary ADMDefaultIOProvider::matchingDictionary() const {
    std::lock_guard guard(spec_->lock);
    const Dictionary& spec = spec_->dictionary;
    const std::string* scheme = dmservices::stringIn(dmservices::valueIn(spec, kParamsProp).dictionary(), kURISchemeParam);
    if (scheme && *scheme == kDMIPPUSBScheme)
        return Dictionary{{std::string(kDMServiceConnectionType), kRendezvousConnectionType}};
    if (const std::string* type = dmservices::valueIn(spec, kConnectionTypeProp).string())
        return Dictionary{{std::string(kDMServiceConnectionType), *type}};
    return Dictionary{};
}

// The variable must be exactly YES. The transport proxy process itself is excluded, since it would
// otherwise be given the proxy class instead of the real channel.
bool ADMDefaultIOProvider::shouldPassToTransportProxy() {
    const char* value = std::getenv(std::string(kDMUseTransportProxyVariable).c_str());
    if (!value || std::string_view(value) != "YES") return false;
    return platform::process::name(getpid()) != kDMTransportProxyXPC;
}

platform::ClassRef ADMDefaultIOProvider::implementorClassForProtocolWithName(std::string_view protocolName) {
    if (protocolName.empty()) return nullptr;
    const Dictionary matching = matchingDictionary();
    if (protocolName == kDMDuplexDataChannelInterface && shouldPassToTransportProxy())
        return DMClassFromString(kDMDataChannelProxyClass);
    return ADMPlugInManager::sharedManager()->implementorForProtocol(protocolName, matching);
}
