// DNS-SD discovery of the Bonjour bundle: one browser per DNS-SD type of the session channel's
// transport entries, on the shared discovery thread. A QX90 is announced once when resolved
// and once when its last instance goes; another maker's service is never announced.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "DMBonjourLookup.h"
#include "DMDNSSDBrowser.h"
#include "DMRendezvousRecord.h"
#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"

using platform::Dictionary;

namespace {

// The DNS-SD types of the entries of the channel's protocol, without duplicates.
std::vector<std::string> typesForChannel(const std::string& channelName) {
    std::vector<std::string> types;
    const auto protocol = DMChannelProtocolFor(channelName);
    if (!protocol) return types;
    for (const auto& entry : DMNetworkTransportEntries()) {
        if (entry.protocol != *protocol || !entry.dnssdService || entry.dnssdService->empty()) continue;
        const std::string type = DMWithoutFinalPoint(*entry.dnssdService);
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    return types;
}

}  // namespace

class DMRendezvousDiscoveryProvider : public ADMDiscoveryProvider {
public:
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope) override {
        auto session = parent();
        if (!session || initDiscovery(service, scope) != kDMDiscoveryStatusSuccess) return kDMDiscoveryStatusNotBrowsing;
        const auto types = typesForChannel(*service);
        if (types.empty() || !session->runloop()) return kDMDiscoveryStatusNotBrowsing;
        Start start{this, types};
        // The browser is made, used and destroyed on the shared thread only.
        session->performAction(&DMRendezvousDiscoveryProvider::startOnThread, &start);
        return start.started ? kDMDiscoveryStatusSuccess : kDMDiscoveryStatusNotBrowsing;
    }

    int stopDiscovery() override {
        auto session = parent();
        if (session) {
            session->lock();
            running_ = false;
            known_.clear();
            session->unlock();
            session->performAction(&DMRendezvousDiscoveryProvider::stopOnThread, this);
        }
        resetDiscovery();
        return kDMDiscoveryStatusSuccess;
    }

    ~DMRendezvousDiscoveryProvider() override {
        // A provider dropped without a stop: its browser must still go on the shared thread.
        if (browser_) {
            if (auto loop = loop_.lock()) {
                loop->perform([browser = std::shared_ptr<DMDNSSDBrowser>(std::move(browser_))] {});
            } else {
                browser_.release();  // the loop is gone with its thread: nothing can run it any more
            }
        }
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    struct Start {
        DMRendezvousDiscoveryProvider* self;
        std::vector<std::string> types;
        bool started = false;
    };

    static void startOnThread(void* argument) {
        auto* start = static_cast<Start*>(argument);
        auto* self = start->self;
        auto session = self->parent();
        if (!session) return;
        auto loop = session->runloop();
        if (!loop) return;
        self->loop_ = loop;
        self->loopbackInterface_ = DMLoopbackInterfaceIndex();
        self->running_ = true;
        if (!self->browser_) {
            std::weak_ptr<DMRendezvousDiscoveryProvider> weak =
                std::static_pointer_cast<DMRendezvousDiscoveryProvider>(self->shared_from_this());
            self->browser_ = std::make_unique<DMDNSSDBrowser>(
                loop, start->types,
                [weak](const DMDNSSDService& s) {
                    if (auto me = weak.lock()) me->found(s);
                },
                [weak](const DMDNSSDService& s) {
                    if (auto me = weak.lock()) me->gone(s);
                });
        }
        start->started = true;
    }

    static void stopOnThread(void* argument) {
        auto* self = static_cast<DMRendezvousDiscoveryProvider*>(argument);
        if (!self->browser_) return;
        if (self->inCallback_) {
            // Stopped from inside one of the browser's own callbacks: it goes once that returns.
            if (auto loop = self->loop_.lock()) {
                loop->perform([browser = std::shared_ptr<DMDNSSDBrowser>(std::move(self->browser_))] {});
                return;
            }
        }
        self->browser_.reset();
    }

    // On the shared thread, from the browser.
    void found(const DMDNSSDService& s) {
        auto session = parent();
        if (!session) return;
        session->lock();
        inCallback_ = true;
        const Key key{s.name, s.type, s.domain};
        if (running_ && !known_.count(key) && DMIsSupportedVendor(DMIdentityFromTXT(s.txt).vendor)) {
            if (auto record = DMRecordOfService(s, DMIsIPPOverUSB(s, loopbackInterface_))) {
                known_[key] = record;
                session->announceService(record, false);
            }
        }
        inCallback_ = false;
        session->unlock();
    }

    void gone(const DMDNSSDService& s) {
        auto session = parent();
        if (!session) return;
        session->lock();
        inCallback_ = true;
        auto it = known_.find(Key{s.name, s.type, s.domain});
        if (running_ && it != known_.end()) {
            auto record = it->second;
            known_.erase(it);
            session->announceService(record, true);
        }
        inCallback_ = false;
        session->unlock();
    }

    // Guarded by the shared thread's lock; browser_ is touched on the shared thread only.
    std::unique_ptr<DMDNSSDBrowser> browser_;
    std::weak_ptr<platform::RunLoop> loop_;
    std::map<Key, std::shared_ptr<ADMServiceInfo>> known_;
    int loopbackInterface_ = 0;
    bool running_ = false;
    bool inCallback_ = false;
};

class DMRendezvousServiceDiscovery : public ADMServiceDiscoveryBase {
public:
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const Dictionary& parameters) override {
        if (!ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters)) return false;
        auto provider = ADMDiscoveryProvider::makeWithParent<DMRendezvousDiscoveryProvider>(
            std::static_pointer_cast<ADMServiceDiscoveryBase>(shared_from_this()));
        if (!provider) return false;
        setDiscovery(provider);
        return true;
    }
};

PLATFORM_REGISTER_CLASS(DMRendezvousServiceDiscovery, "ADMServiceDiscoveryBase", "IDMServiceDiscovery");
