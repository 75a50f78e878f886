// ADMDiscoveringFactory: the discovery facade programs use. It owns one engine made for the
// current channel names, forwards the calls, and reports every event to its delegate and as
// a local notification on the default centre with the facade as object.
//
// Contract:
// - The engine is made on first need (discoveryModel) with channelNamesToDiscover and
//   discoveryParameters; subclasses supply both.
// - Each event calls the delegate (when it answers that method, as respondsTo said when it
//   was set) with the facade as the discovery, then posts the matching notification, also
//   when no delegate answers. Both happen where the engine delivers (its run loop and modes).
// - The facade's lock guards engine, delegate and flags; it is never held while the engine or
//   the delegate is called (the engine reports under its own lock). Any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/discovery/ADMBaseDiscovery.h"
#include "core/discovery/ADMDiscovery.h"
#include "core/services/ADMBaseFactory.h"

class ADMDiscoveringFactory : public ADMBaseFactory, public ADMDiscovery, public ADMDiscoveryDelegate {
public:
    ADMDiscoveringFactory() = default;
    ~ADMDiscoveringFactory() override;

    // The engine, made on first call; empty while channelNamesToDiscover gives none.
    std::shared_ptr<ADMBaseDiscovery> discoveryModel();
    // The factory's parameters; a subclass may add defaults here.
    virtual platform::Dictionary discoveryParameters();
    // None in this class.
    virtual std::optional<std::vector<std::string>> channelNamesToDiscover() { return std::nullopt; }
    // A new engine for names, carrying over filter, schedule, parameters to resolve and
    // parameters; the old one is invalidated. An empty array leaves no engine.
    void resetChannelNamesToDiscover(const std::vector<std::string>& names);
    // The recursive lock's results, for callers that must hold the facade still.
    int lock();
    int unlock();

    // ---- ADMDiscovery ----
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void removeFromRunLoop(const std::shared_ptr<platform::RunLoop>& runLoop, std::string_view mode) override;
    void setParametersToResolve(DMParameterKeys keys, std::string_view connectionType) override;
    void scheduleDiscovery() override;
    void scheduleDiscoveryForConnectionTypes(const DMConnectionTypes& types) override;
    void stop() override;
    std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryWithTimeout(double timeout) override;
    std::vector<std::shared_ptr<ADMServiceInfo>> performDiscoveryForConnectionTypes(const DMConnectionTypes& types,
                                                                                    double timeout) override;
    std::vector<std::string> availableConnectionTypes() override;
    std::shared_ptr<ADMDiscoveryFilter> filter() override;
    void setFilter(std::shared_ptr<ADMDiscoveryFilter> filter) override;
    std::shared_ptr<ADMDiscoveryDelegate> delegate() override;
    void setDelegate(std::weak_ptr<ADMDiscoveryDelegate> delegate) override;
    platform::Dictionary parameters() override;
    // Keeps parameters; the engine gets discoveryParameters with them added over.
    void setParameters(const platform::Dictionary& parameters) override;

    // ---- From the engine ----
    void discoveryWillStart(const std::shared_ptr<ADMDiscovery>& discovery) override;
    void discoveryDidStop(const std::shared_ptr<ADMDiscovery>& discovery) override;
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const std::shared_ptr<ADMServiceInfo>& record) override;
    void discoveryDidRemoveService(const std::shared_ptr<ADMDiscovery>& discovery,
                                   const std::shared_ptr<ADMServiceInfo>& record) override;
    void discoveryDidNotDiscover(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const platform::Dictionary& error) override;
    void discoveryFilterDidChange(const std::shared_ptr<ADMDiscovery>& discovery) override;

private:
    std::shared_ptr<ADMDiscoveringFactory> self();
    std::weak_ptr<ADMDiscoveryDelegate> weakSelf();
    // The delegate when flag is set; nullptr otherwise.
    std::shared_ptr<ADMDiscoveryDelegate> delegateFor(unsigned flag);
    void post(std::string_view name, platform::Dictionary userInfo = {});
    platform::Dictionary engineParametersLocked();

    std::recursive_mutex lock_;  // guards engine_, delegate_, flags_, parameters_
    std::shared_ptr<ADMBaseDiscovery> engine_;
    std::weak_ptr<ADMDiscoveryDelegate> delegate_;
    unsigned flags_ = 0;  // ADMDiscoveryDelegate::kRespondsTo* of delegate_
    platform::Dictionary parameters_;
};

DM_EXPORT_END
