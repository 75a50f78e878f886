// DMNetworkChannel: the data channels of a network device, one TCP connection each.
#include <algorithm>

#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/plugins/common/DMSocketConnect.h"
#include "core/plugins/common/DMStreamProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"

// Initialization settles the host and endpoint without touching the network; the connection is
// attempted through the stream provider made when the channel is opened.
class DMNetworkChannel : public ADMDuplexDataChannelBase {
public:
    static constexpr double kLongestConnect = 30.0;  // seconds

    // Names the table does not serve, and records without an address, are refused.
    bool initWithServiceInfo(std::shared_ptr<ADMServiceInfo> serviceInfo, std::string_view channelName) override {
        if (!serviceInfo) return false;
        const platform::Dictionary params = serviceInfo->connectionParams().value_or(platform::Dictionary{});
        // The record's own model document, when it names its model already; no device is asked.
        const auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(serviceInfo);
        // A record of another implementation class yields no model name, and the entries are then
        // looked up without one.
        const auto entries = DMNetworkTransportEntries(imp ? DMStoredModelName(imp->spec()) : std::nullopt);
        const auto endpoint = DMChannelEndpointFor(channelName, params, entries);
        if (!endpoint) return false;
        // The IP address wins over the host name. A value that is missing, not text or empty falls
        // through to the next key.
        for (std::string_view key : {kIPAddressParam, kHostNameParam}) {
            const platform::Value* value = params.find(key);
            if (value && value->string() && !value->string()->empty()) {
                host_ = *value->string();
                break;
            }
        }
        if (host_.empty()) return false;
        endpoint_ = *endpoint;
        return ADMDuplexDataChannelBase::initWithServiceInfo(std::move(serviceInfo), channelName);
    }

    std::int32_t createAndOpenProviderWithTimeout(double seconds) override {
        // The connect function captures copies of the host and port, so it does not read the
        // channel's members when it runs. shared_from_this requires that a shared_ptr already owns
        // the channel.
        auto provider = DMMakeStreamProvider(
            std::static_pointer_cast<ADMDuplexDataChannelBase>(shared_from_this()), "DMChannelType" + endpoint_.protocol,
            seconds, kLongestConnect, [host = host_, port = endpoint_.port](double limit, const auto& canceled) {
                return DMConnectTCP(host, port, limit, canceled);
            });
        if (!provider) return -1;
        // Set before opening, so the channel already has its provider while open() runs; the
        // result of open() is passed on as it is.
        setProvider(provider);
        return provider->open();
    }

private:
    std::string host_;
    DMChannelEndpoint endpoint_;
};

PLATFORM_REGISTER_CLASS(DMNetworkChannel, "ADMDuplexDataChannelBase", "ADMDuplexDataChannel");
