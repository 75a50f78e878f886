// ADMDataChannelFactory and ADMChannelFactoryImp: the public entry point that makes duplex
// data channels to a service and keeps the set of channel names to discover.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/foundation/ADMBaseObject.h"

class ADMServiceInfo;

// The front. create() (the front's init) hands back an ADMChannelFactoryImp; the front's own
// instance operations do nothing and answer none, false or empty. Any thread.
class ADMDataChannelFactory : public ADMBaseObject {
public:
    // "DATA_CHANNEL".
    static std::string interfaceID() { return "DATA_CHANNEL"; }
    // The process's tracker of type (see ADMChannelsTrackerImp); not owned by the caller.
    [[nodiscard]] static std::shared_ptr<IDMChannelsTracker> channelsTrackerWithChannelType(std::string_view type);
    // A new ADMChannelFactoryImp.
    [[nodiscard]] static std::shared_ptr<ADMDataChannelFactory> create();

    // newDuplexDataChannelWithServiceInfo:channelName: - a new channel owned by the caller,
    // neither opened nor scheduled; empty when none can be made.
    [[nodiscard]] virtual std::shared_ptr<IDMDuplexDataChannelBase> newDuplexDataChannelWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>&, std::string_view) {
        return nullptr;
    }
    virtual std::vector<std::string> supportedChannelNames() const { return {}; }
    virtual void setServiceNamesToDiscover(const std::vector<std::string>&) {}

protected:
    ADMDataChannelFactory() = default;
};

// Contract:
// - channelNames is a set, made from supportedChannelNames() on first use and read and
//   replaced under the factory's recursive lock.
// - Changing the names to an equal set does nothing; a different set is stored and handed
//   to the discovering half (resetDiscoveryChannelNames), which rebuilds its discovery.
class ADMChannelFactoryImp : public ADMDataChannelFactory {
public:
    ADMChannelFactoryImp() = default;

    std::shared_ptr<IDMDuplexDataChannelBase> newDuplexDataChannelWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& serviceInfo, std::string_view channelName) override;
    // The seven default names, in their order.
    std::vector<std::string> supportedChannelNames() const override;
    void setServiceNamesToDiscover(const std::vector<std::string>& names) override;

    std::set<std::string> channelNames();
    void setChannelNames(std::set<std::string> names);
    // The current names as a list (order not fixed).
    std::vector<std::string> channelNamesToDiscover();
    void resetChannelNamesToDiscover(const std::vector<std::string>& names);

protected:
    // The discovering half: replaces its discovery by one for names. Called under the lock,
    // only when the set changed.
    virtual void resetDiscoveryChannelNames(const std::vector<std::string>&) {}

private:
    std::recursive_mutex lock_;  // guards channelNames_
    std::unique_ptr<std::set<std::string>> channelNames_;
};
