// DMRendezvousChannel: the data channels of a DNS-SD printer, one TCP connection each.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "DMBonjourLookup.h"
#include "DMRendezvousRecord.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/plugins/common/DMSocketConnect.h"
#include "core/plugins/common/DMStreamProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// A missing key and a value that is not a string both give an empty string, so callers need only
// test for empty.
std::string textParam(const platform::Dictionary& params, std::string_view key) {
    const platform::Value* value = params.find(key);
    return value && value->string() ? *value->string() : std::string();
}

}  // namespace

// Initialization only settles the protocol, host and port; the look-up and the connection happen
// in the closure that createAndOpenProviderWithTimeout hands to the stream provider.
class DMRendezvousChannel : public ADMDuplexDataChannelBase {
public:
    static constexpr double kLongestConnect = 30.0;  // seconds

    // Names the table does not serve, and records without a Bonjour name, are refused.
    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override {
        if (!serviceInfo) return false;
        const platform::Dictionary params = serviceInfo->connectionParams().value_or(platform::Dictionary{});
        name_ = textParam(params, kBonjourServiceNameParam);
        type_ = textParam(params, kBonjourServiceTypeParam);
        domain_ = textParam(params, kBonjourServiceDomainParam);
        if (name_.empty() || type_.empty()) return false;
        ippOverUSB_ = textParam(params, kURISchemeParam) == kDMIPPUSBScheme;
        const auto protocol = DMChannelProtocolFor(channelName);
        if (!protocol) return false;
        const auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(serviceInfo);
        // The model name can be read only from an ADMServiceInfoImp; with other service infos the
        // table is asked without a model.
        const auto entries = DMNetworkTransportEntries(imp ? DMStoredModelName(imp->spec()) : std::nullopt);
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.protocol == *protocol; });
        if (entry == entries.end()) return false;
        protocol_ = entry->protocol;
        if (ippOverUSB_) {
            // The local daemon serves IPP and the web pages on the service's one port; there is
            // no raw print port behind it.
            if (protocol_ == "raw") return false;
            // Zero marks the port as unknown, and the look-up fills it in at connect time.
            port_ = 0;
        } else {
            // The service's own port is that of the entry of the service's type.
            const bool ownType = entry->dnssdService && DMWithoutFinalPoint(*entry->dnssdService) == DMWithoutFinalPoint(type_);
            // The IPPort parameter describes the record's own service. A record of type
            // "_ipp._tcp." matches an entry "_ipp._tcp" once the final point is dropped, so the
            // parameter is consulted; an entry of another type uses its table port.
            port_ = ownType && !entry->portOverrideAlways ? DMPortParameter(params, kIPPortParam, entry->port) : entry->port;
        }
        // The numeric address is preferred to the host name. If both are empty, the service is
        // looked up when connecting.
        host_ = textParam(params, kIPAddressParam);
        if (host_.empty()) host_ = textParam(params, kHostNameParam);
        if (ippOverUSB_) {
            host_.clear();  // always looked up again: the daemon's port changes with each plug-in
        }
        return ADMDuplexDataChannelBase::initWithServiceInfo(std::move(serviceInfo), channelName);
    }

    std::int32_t createAndOpenProviderWithTimeout(double seconds) override {
        // The closure owns copies and does not read the channel's fields. Being mutable, it keeps
        // a host and port it has found, so calling it again skips the look-up.
        auto connect = [name = name_, type = type_, domain = domain_, host = host_, port = port_,
                        ippOverUSB = ippOverUSB_](double limit, const std::function<bool()>& canceled) mutable {
            const auto start = std::chrono::steady_clock::now();
            if (host.empty() || port <= 0) {
                const int interface = ippOverUSB ? DMLoopbackInterfaceIndex() : 0;
                // Without a loopback interface the look-up is skipped: index 0 would mean any
                // interface and could find a network printer of the same name.
                const auto service = (ippOverUSB && interface <= 0)
                                         ? std::nullopt
                                         : DMLookUpBonjourService(name, type, domain, interface, limit, canceled);
                if (!service || service->addresses.empty()) {
                    // The closure returns -1 and gives the reason in errno. Without a
                    // cancellation, every failed look-up counts as a time-out, even one that ended
                    // early.
                    errno = canceled() ? ECANCELED : ETIMEDOUT;
                    return -1;
                }
                const auto reachable = DMReachableAddress(service->addresses);
                // Addresses were found, but none can be connected to, for example only a
                // link-local one without its interface.
                if (!reachable) {
                    errno = EHOSTUNREACH;
                    return -1;
                }
                host = *reachable;
                // A port from the table or the parameters is kept; the service's port only
                // replaces an unknown one.
                if (port <= 0) port = service->port;
            }
            // Look-up and connection share one limit: of 10 seconds, a look-up of 4 leaves 6 for
            // DMConnectTCP.
            const double left = limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            return DMConnectTCP(host, port, left, canceled);
        };
        // shared_from_this requires the channel to be owned by a shared_ptr already. For the
        // protocol "raw" the type text is "DMChannelTyperaw".
        auto provider = DMMakeStreamProvider(std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this()),
                                             "DMChannelType" + protocol_, seconds, kLongestConnect, std::move(connect));
        if (!provider) return -1;
        // The channel holds the provider before it is opened, and still holds it when open()
        // reports a failure.
        setProvider(provider);
        return provider->open();
    }

private:
    std::string name_, type_, domain_, host_, protocol_;
    int port_ = 0;
    bool ippOverUSB_ = false;
};

PLATFORM_REGISTER_CLASS(DMRendezvousChannel, "ADMDuplexDataChannelBase", "ADMDuplexDataChannel");
