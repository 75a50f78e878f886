// labels: concurrency
// Bonjour discovery sessions started and stopped from several threads at once, with no daemon
// (the system bus points nowhere), so the browsers wait for one: every session starts, stops,
// and is destroyed while the shared thread runs their clients.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"

using platform::Dictionary;

namespace {

class Nothing : public IDMServiceDiscoveryDelegate {
public:
    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>&) override { ++calls; }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(RendezvousDiscovery, SessionsStartAndStopFromManyThreads) {
    std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/rendezvous sessions XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        "IDMServiceDiscovery", Dictionary{{std::string("DMServiceConnectionType"), std::string(kRendezvousConnectionType)}});
    ASSERT_TRUE(cls);
    auto delegate = std::make_shared<Nothing>();

    std::atomic<int> started{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                auto session = std::dynamic_pointer_cast<IDMServiceDiscovery>(cls->make());
                if (!session) return;
                // Every third session is of a channel no DNS-SD type serves: it browses nothing.
                const std::string channel = (t + round) % 3 == 0 ? "Scan" : std::string(kDMPrintChannelName);
                if (!session->initWithServiceName(channel, std::string(kRendezvousConnectionType), {})) return;
                session->setDelegate(delegate);
                if (session->startServiceDiscovery()) ++started;
                else ++refused;
                if (round % 2) session->stop();  // the others are stopped by their destruction
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(started + refused, 80);
    EXPECT_GT(started, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(delegate->calls, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
