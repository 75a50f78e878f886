// A test bundle that uses Core from inside a plug-in: it opens socket-pair channels of a type
// and answers what it sees of the process's channels tracker and discovery thread. Built
// twice (two bundles) to show that a program and its bundles share one Core.
#include <memory>
#include <string>
#include <vector>

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "platform/foundation/RunLoop.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {
std::vector<std::shared_ptr<DMSocketPairChannel>> opened;
}

// Opens one channel of type; true when it opened.
extern "C" bool sharedCoreProbeOpen(const char* type) {
    auto record = DMSocketPairIOProvider::recordWithSpec(platform::Dictionary{{"TestChannelType", std::string(type)}});
    auto channel = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
    if (!channel || !channel->open()) return false;
    opened.push_back(channel);
    return true;
}

extern "C" void sharedCoreProbeCloseAll() {
    for (auto& c : opened) c->close();
    opened.clear();
}

// What this bundle's Core says: the open channels of type and the tracker that counts them.
extern "C" unsigned long long sharedCoreProbeOpenedCount(const char* type) {
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType(type);
    return tracker ? tracker->numberOfOpenedChannels() : ~0ULL;
}
extern "C" const void* sharedCoreProbeTracker(const char* type) {
    return ADMChannelsTrackerImp::channelsTrackerWithChannelType(type).get();
}

// The shared discovery thread, made by the first session of the process that asks for it.
extern "C" const void* sharedCoreProbeDiscoveryThread() {
    auto session = std::make_shared<ADMServiceDiscoveryBase>();
    session->retainThread();
    return ADMServiceDiscoveryBase::sharedThread().get();
}
