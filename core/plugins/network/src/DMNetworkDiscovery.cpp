// SNMP discovery of the network bundle: the device-ID request goes to each target in every
// round; a QX90 that answers is announced once, and removed after three missed rounds.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/plugins/common/DMSNMPBroadcast.h"
#include "core/plugins/common/DMSNMPIdentity.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURIGenerator.h"
#include "core/services/DMDeviceID.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using platform::Dictionary;

namespace {

constexpr double kRoundInterval = 10.0;  // seconds between rounds
constexpr double kAnswerTime = 2.0;      // seconds a target has to answer in a round
constexpr int kMissedRounds = 3;         // rounds without answer before a removal

struct Target {
    std::string host;
    int port = kDMSNMPDefaultPort;
    bool broadcast = false;  // every device that answers is kept, under its own address
    bool operator<(const Target& o) const { return std::tie(host, port) < std::tie(o.host, o.port); }
};

// Without "Targets": the broadcast address of each up, non-loopback IPv4 link. Under a private
// ORVANE_ROOT (tests, staging) nothing is probed unasked, so no test reaches a real network.
std::vector<Target> defaultTargets() {
    std::vector<Target> targets;
    const char* root = std::getenv("ORVANE_ROOT");
    if (root && *root) return targets;
    for (auto& address : DMIPv4BroadcastAddresses()) targets.push_back(Target{std::move(address), kDMSNMPDefaultPort, true});
    return targets;
}

// "Targets": an array of "address" or "address:port" texts (IPv6 in brackets). A target that is
// the broadcast address of one of our links is asked as a broadcast.
std::vector<Target> targetsIn(const Dictionary& parameters) {
    std::vector<Target> targets;
    const platform::Value* list = parameters.find("Targets");
    if (!list || !list->isArray()) return defaultTargets();
    const auto broadcasts = DMIPv4BroadcastAddresses();
    for (const auto& item : *list->array()) {
        const std::string* text = item.string();
        if (!text || text->empty()) continue;
        Target t;
        std::string_view rest = *text;
        if (rest.front() == '[') {
            const auto close = rest.find(']');
            if (close == std::string_view::npos) continue;
            t.host = std::string(rest.substr(1, close - 1));
            rest.remove_prefix(close + 1);
        } else {
            const auto colon = rest.find(':');
            t.host = std::string(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
        }
        if (!rest.empty()) {
            if (rest.front() != ':') continue;
            t.port = DMPortParameter(Dictionary{{"p", std::string(rest.substr(1))}}, "p", -1);
            if (t.port < 0) continue;
        }
        t.broadcast = std::find(broadcasts.begin(), broadcasts.end(), t.host) != broadcasts.end();
        targets.push_back(std::move(t));
    }
    return targets;
}

bool isOurs(const DMSNMPIdentity& identity) {
    if (!identity.deviceID) return false;
    std::optional<std::string> vendor;
    ParseDeviceStatusCFString(*identity.deviceID, nullptr, &vendor, nullptr);
    if (!vendor || vendor->size() != kDMSupportedVendorName.size()) return false;
    for (std::size_t i = 0; i < vendor->size(); ++i)
        if (std::tolower(static_cast<unsigned char>((*vendor)[i])) !=
            std::tolower(static_cast<unsigned char>(kDMSupportedVendorName[i])))
            return false;
    return true;
}

// The record of a device that answered: the generated socket URI, then the rest merged in.
std::shared_ptr<ADMServiceInfo> recordFor(const Target& target, const DMSNMPIdentity& identity) {
    Dictionary params{{std::string(kIPAddressParam), target.host}};
    auto draft = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{std::string(kConnectionTypeProp), std::string(kSocketConnectionType)}, {std::string(kParamsProp), params}});
    const auto uri = draft ? ADMServiceURIGenerator().generateURIForServiceInfo(draft) : std::nullopt;
    auto record = uri ? std::dynamic_pointer_cast<ADMServiceInfoImp>(ADMServiceInfo::serviceInfoWithURI(*uri)) : nullptr;
    if (!record) return nullptr;
    if (target.port != kDMSNMPDefaultPort) params.set("SNMPPort", std::to_string(target.port));
    std::optional<std::string> model, vendor;
    ParseDeviceStatusCFString(*identity.deviceID, &model, &vendor, nullptr);
    if (identity.serialNumber) params.set(std::string(kSerialNumberParam), *identity.serialNumber);
    if (identity.macAddress) params.set(std::string(kMACAddressParam), *identity.macAddress);
    record->setConnectionParams(params);
    record->setVendorName(vendor);
    if (model) record->setModelName(model);
    if (identity.sysName) record->setDeviceName(identity.sysName);
    return record;
}

}  // namespace

class DMNetworkDiscoveryProvider : public ADMDiscoveryProvider {
public:
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope) override {
        auto session = parent();
        if (!session || initDiscovery(service, scope) != kDMDiscoveryStatusSuccess) return kDMDiscoveryStatusNotBrowsing;
        auto loop = session->runloop();
        if (!loop) return kDMDiscoveryStatusNotBrowsing;
        session->lock();
        targets_ = targetsIn(session->parameters());
        // Links come and go: the default targets are taken again each round.
        const platform::Value* given = session->parameters().find("Targets");
        defaultTargets_ = !given || !given->isArray();
        running_ = true;
        ++generation_;
        timer_ = platform::Timer::createWithDelay(
            platform::TestClock::scaled(platform::secondsToDuration(kRoundInterval)), true,
            [weak = weakSelf()](platform::Timer&) {
                if (auto self = weak.lock()) self->startRound();
            });
        loop->addTimer(timer_, platform::kDefaultRunLoopMode);
        loop->perform([weak = weakSelf()] {
            if (auto self = weak.lock()) self->startRound();
        });
        session->unlock();
        return kDMDiscoveryStatusSuccess;
    }

    int stopDiscovery() override {
        auto session = parent();
        if (session) session->lock();
        running_ = false;
        ++generation_;
        if (timer_) timer_->invalidate();
        timer_.reset();
        known_.clear();
        if (session) session->unlock();
        resetDiscovery();
        return kDMDiscoveryStatusSuccess;
    }

private:
    struct Known {
        std::shared_ptr<ADMServiceInfo> record;
        int missed = 0;
    };
    // Who answered this round, under the address each answered from.
    using Answers = std::map<Target, DMSNMPIdentity>;

    std::weak_ptr<DMNetworkDiscoveryProvider> weakSelf() {
        return std::static_pointer_cast<DMNetworkDiscoveryProvider>(shared_from_this());
    }

    // On the shared thread: the probes run on a thread of their own, so the shared thread
    // never waits for the network; a round still running skips this one.
    void startRound() {
        auto session = parent();
        if (!session) return;
        session->lock();
        const bool start = running_ && !roundRunning_;
        if (start) roundRunning_ = true;
        if (start && defaultTargets_) targets_ = defaultTargets();
        const auto targets = targets_;
        const auto generation = generation_;
        auto loop = session->runloop();
        session->unlock();
        if (!start || !loop) return;
        std::thread([weak = weakSelf(), targets, generation, loop] {
            Answers answers;
            for (const auto& t : targets) {
                if (!t.broadcast) {
                    if (auto identity = DMReadSNMPIdentity(t.host, t.port, kAnswerTime)) answers[t] = std::move(*identity);
                    continue;
                }
                for (auto& answer : DMBroadcastSNMPIdentity(t.host, t.port, kAnswerTime)) {
                    Target device{std::move(answer.address), t.port, false};
                    if (!answers.count(device)) answers[device] = std::move(answer.identity);
                }
            }
            loop->perform([weak, answers = std::move(answers), generation] {
                if (auto self = weak.lock()) self->finishRound(answers, generation);
            });
        }).detach();
    }

    // On the shared thread; the session lock makes a stop wait for announcements under way.
    void finishRound(const Answers& answers, unsigned long generation) {
        auto session = parent();
        if (!session) return;
        session->lock();
        roundRunning_ = false;
        if (running_ && generation == generation_) {
            for (const auto& [target, identity] : answers) {
                if (!isOurs(identity)) continue;
                if (auto known = known_.find(target); known != known_.end()) {
                    known->second.missed = 0;
                } else if (auto record = recordFor(target, identity)) {
                    known_[target] = Known{record, 0};
                    session->announceService(record, false);
                }
            }
            for (auto known = known_.begin(); known != known_.end();) {
                const auto answer = answers.find(known->first);
                if ((answer != answers.end() && isOurs(answer->second)) || ++known->second.missed < kMissedRounds) {
                    ++known;
                    continue;
                }
                auto record = known->second.record;
                known = known_.erase(known);
                session->announceService(record, true);
            }
        }
        session->unlock();
    }

    // Guarded by the shared thread's lock.
    std::vector<Target> targets_;
    bool defaultTargets_ = false;
    std::map<Target, Known> known_;
    std::shared_ptr<platform::Timer> timer_;
    bool running_ = false;
    bool roundRunning_ = false;
    unsigned long generation_ = 0;
};

class DMNetworkServiceDiscovery : public ADMServiceDiscoveryBase {
public:
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const Dictionary& parameters) override {
        if (!ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters)) return false;
        auto provider = ADMDiscoveryProvider::makeWithParent<DMNetworkDiscoveryProvider>(
            std::static_pointer_cast<ADMServiceDiscoveryBase>(shared_from_this()));
        if (!provider) return false;
        setDiscovery(provider);
        return true;
    }
};

PLATFORM_REGISTER_CLASS(DMNetworkServiceDiscovery, "ADMServiceDiscoveryBase", "IDMServiceDiscovery");
