// ADMDataChannelFactory and ADMChannelFactoryImp: the public entry point that discovers
// devices by the names of the channels they offer and makes duplex data channels to them.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/discovery/ADMDiscoveringFactory.h"

class ADMServiceInfo;

using DMServiceRecords = std::vector<std::shared_ptr<ADMServiceInfo>>;

// The front. create() (the front's init) hands back an ADMChannelFactoryImp; the front's own
// instance operations do nothing and answer none, false or empty. Any thread.
class ADMDataChannelFactory : public ADMDiscovery {
public:
    ~ADMDataChannelFactory() override = default;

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

    // Discovery by channel name: the names replace the set to discover, then the call runs
    // like the one without names.
    virtual void scheduleDiscoveryForServiceNames(const std::vector<std::string>&) {}
    virtual void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes&, const std::vector<std::string>&) {}
    virtual DMServiceRecords performDiscoveryWithTimeout(double, const std::vector<std::string>&) { return {}; }
    virtual DMServiceRecords performDiscoveryForConnectionTypes(const DMConnectionTypes&, double,
                                                                const std::vector<std::string>&) {
        return {};
    }

    // ---- ADMDiscovery: nothing on the front itself ----
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) override {}
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>&, std::string_view) override {}
    void setParametersToResolve(DMParameterKeys, std::string_view) override {}
    void scheduleDiscovery() override {}
    void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes&) override {}
    void stop() override {}
    DMServiceRecords performDiscoveryWithTimeout(double) override { return {}; }
    DMServiceRecords performDiscoveryForConnectionTypes(const DMConnectionTypes&, double) override { return {}; }
    std::vector<std::string> availableConnectionTypes() override { return {}; }
    std::shared_ptr<ADMDiscoveryFilter> filter() override { return nullptr; }
    void setFilter(std::shared_ptr<ADMDiscoveryFilter>) override {}
    std::shared_ptr<ADMDiscoveryDelegate> delegate() override { return nullptr; }
    void setDelegate(std::weak_ptr<ADMDiscoveryDelegate>) override {}
    platform::Dictionary parameters() override { return {}; }
    void setParameters(const platform::Dictionary&) override {}

protected:
    ADMDataChannelFactory() = default;
};

// Contract:
// - The discovering half is ADMDiscoveringFactory: its engine is made for the current names
//   and every ADMDiscovery call goes to it.
// - channelNames is a set, made from supportedChannelNames() on first use, read and replaced
//   under namesLock_. Changing the names to an equal set does nothing, so the running
//   discovery stays; a different set is stored and the engine is rebuilt for it
//   (resetDiscoveryChannelNames). Events reach the delegate with the front (the object
//   callers hold) as the discovery, and are posted with it as the sender. namesLock_ is never taken on an event path, so holding it
//   while the old engine is invalidated cannot deadlock with its reports.
// - Always owned by a std::shared_ptr (create()). Any thread.
class ADMChannelFactoryImp : public ADMDiscoveringFactory, public ADMDataChannelFactory {
public:
    ADMChannelFactoryImp() = default;

    std::shared_ptr<IDMDuplexDataChannelBase> newDuplexDataChannelWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& serviceInfo, std::string_view channelName) override;
    // The seven default names, in their order.
    std::vector<std::string> supportedChannelNames() const override;
    void setServiceNamesToDiscover(const std::vector<std::string>& names) override;

    std::set<std::string> channelNames();
    void setChannelNames(std::set<std::string> names);
    // The current names as a list (order not fixed); what the engine is made for.
    std::optional<std::vector<std::string>> channelNamesToDiscover() override;
    void resetChannelNamesToDiscover(const std::vector<std::string>& names);

    void scheduleDiscoveryForServiceNames(const std::vector<std::string>& names) override;
    void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                             const std::vector<std::string>& names) override;
    DMServiceRecords performDiscoveryWithTimeout(double timeout, const std::vector<std::string>& names) override;
    DMServiceRecords performDiscoveryForConnectionTypes(const DMConnectionTypes& types, double timeout,
                                                        const std::vector<std::string>& names) override;

    // ---- ADMDiscovery, served by the discovering half ----
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode) override;
    void setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) override;
    void scheduleDiscovery() override;
    void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) override;
    void stop() override;
    DMServiceRecords performDiscoveryWithTimeout(double timeout) override;
    DMServiceRecords performDiscoveryForConnectionTypes(const DMConnectionTypes& types, double timeout) override;
    std::vector<std::string> availableConnectionTypes() override;
    std::shared_ptr<ADMDiscoveryFilter> filter() override;
    void setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) override;
    std::shared_ptr<ADMDiscoveryDelegate> delegate() override;
    void setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) override;
    platform::Dictionary parameters() override;
    void setParameters(const platform::Dictionary& parameters) override;

    // ---- From the engine: reported with the front as the discovery and as the sender ----
    void discoveryWillStart(const std::shared_ptr<ADMDiscovery>& discovery) override;
    void discoveryDidStop(const std::shared_ptr<ADMDiscovery>& discovery) override;
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const std::shared_ptr<ADMServiceInfo>& record) override;
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>& discovery,
                                   const std::shared_ptr<ADMServiceInfo>& record) override;
    void discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const platform::Dictionary& error) override;
    void discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>& discovery) override;

protected:
    // Replaces the engine by one for names; called under namesLock_, only when the set
    // changed. Tests count it.
    virtual void resetDiscoveryChannelNames(const std::vector<std::string>& names);

private:
    // The object callers hold (the front), empty while being destroyed.
    std::shared_ptr<ADMDataChannelFactory> front();
    // The delegate when it answers flag.
    std::shared_ptr<ADMDiscoveryDelegate> delegateFor(unsigned flag);
    void post(std::string_view name, platform::Dictionary userInfo = {});

    std::recursive_mutex namesLock_;  // guards channelNames_
    std::unique_ptr<std::set<std::string>> channelNames_;
};

DM_EXPORT_END
