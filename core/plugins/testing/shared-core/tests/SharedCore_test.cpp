// Two plug-in bundles and the program share one Core: channels opened in each bundle are
// counted by the one tracker the program asks, and all three see one discovery thread.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "core/channels/ADMChannelsTrackerImp.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {

constexpr const char* kType = "DMChannelTypeSharedCoreTest";

struct Probe {
    void* handle = nullptr;
    bool (*open)(const char*) = nullptr;
    void (*closeAll)() = nullptr;
    unsigned long long (*openedCount)(const char*) = nullptr;
    const void* (*tracker)(const char*) = nullptr;
    const void* (*discoveryThread)() = nullptr;

    explicit Probe(const std::string& name) {
        const std::string path =
            std::string(SHARED_CORE_BUNDLES_DIR) + "/" + name + ".bundle/Contents/Linux/" + name + ".so";
        // Local binding, as plug-ins are loaded: nothing of one bundle serves another.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        open = reinterpret_cast<decltype(open)>(::dlsym(handle, "sharedCoreProbeOpen"));
        closeAll = reinterpret_cast<decltype(closeAll)>(::dlsym(handle, "sharedCoreProbeCloseAll"));
        openedCount = reinterpret_cast<decltype(openedCount)>(::dlsym(handle, "sharedCoreProbeOpenedCount"));
        tracker = reinterpret_cast<decltype(tracker)>(::dlsym(handle, "sharedCoreProbeTracker"));
        discoveryThread = reinterpret_cast<decltype(discoveryThread)>(::dlsym(handle, "sharedCoreProbeDiscoveryThread"));
    }
    bool ok() const { return handle && open && closeAll && openedCount && tracker && discoveryThread; }
};

}  // namespace

TEST(SharedCore, TwoBundlesAndTheProgramShareOneTrackerAndOneDiscoveryThread) {
    Probe a("SharedCoreProbeA"), b("SharedCoreProbeB");
    ASSERT_TRUE(a.ok()) << ::dlerror();
    ASSERT_TRUE(b.ok()) << ::dlerror();
    auto tracker = ADMChannelsTrackerImp::channelsTrackerWithChannelType(kType);
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);

    ASSERT_TRUE(a.open(kType));
    ASSERT_TRUE(b.open(kType));
    ASSERT_TRUE(b.open(kType));
    auto record = DMSocketPairIOProvider::recordWithSpec(platform::Dictionary{{"TestChannelType", std::string(kType)}});
    auto mine = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
    ASSERT_TRUE(mine && mine->open());

    // One count of every opening, whoever asks.
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 4u);
    EXPECT_EQ(a.openedCount(kType), 4u);
    EXPECT_EQ(b.openedCount(kType), 4u);
    EXPECT_EQ(a.tracker(kType), tracker.get());
    EXPECT_EQ(b.tracker(kType), tracker.get());

    // One discovery thread, whoever makes it first.
    const void* fromA = a.discoveryThread();
    ASSERT_NE(fromA, nullptr);
    EXPECT_EQ(b.discoveryThread(), fromA);
    EXPECT_EQ(ADMServiceDiscoveryBase::sharedThread().get(), fromA);

    a.closeAll();
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 3u);
    b.closeAll();
    mine->close();
    EXPECT_EQ(tracker->numberOfOpenedChannels(), 0u);
    EXPECT_TRUE(tracker->waitForAllChannelsClosed());
}
