// labels: e2e
// SNMP discovery of the network bundle against simulated printers on free loopback ports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/discovery/ADMBaseDiscovery.h"
#include "core/discovery/IDMServiceDiscovery.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestClock.h"

using platform::Dictionary;

namespace {

constexpr auto kBound = std::chrono::seconds(60);

// The simulator with the given maker, on free ports; its SNMP port.
class SimPrinter {
public:
    explicit SimPrinter(const std::string& manufacturer) {
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/net discovery XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        root_ = pattern;
        std::ifstream in(SIMPRINTER_SCENARIO);
        std::stringstream text;
        text << in.rdbuf();
        std::string scenario = text.str();
        for (std::size_t at = 0; (at = scenario.find("Orvane", at)) != std::string::npos; at += manufacturer.size())
            scenario.replace(at, 6, manufacturer);
        std::ofstream(root_ + "/scenario.plist") << scenario;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");
        options.environment = env;
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", root_ + "/scenario.plist", "--state",
                                         root_ + "/state", "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(fds[1]);
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        const auto endpoints = platform::PropertyList::readFile(root_ + "/state/endpoints.plist");
        if (out.rfind("simprinter: ready", 0) == 0 && endpoints && endpoints->dictionary())
            if (const platform::Value* v = endpoints->dictionary()->find("SNMPPort")) snmpPort_ = static_cast<int>(v->toInt());
    }
    ~SimPrinter() {
        stop();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        platform::process::wait(pid_);
        pid_ = -1;
    }
    int snmpPort() const { return snmpPort_; }

private:
    std::string root_;
    pid_t pid_ = -1;
    int snmpPort_ = 0;
};

// Finds and losses as they arrive on the shared discovery thread.
class Events : public IDMServiceDiscoveryDelegate {
public:
    void serviceDiscoveryDidFindService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& record) override {
        add("found " + record->uri().value_or("?"), record);
    }
    void serviceDiscoveryDidDisappearService(IDMServiceDiscovery&, const std::shared_ptr<ADMServiceInfo>& record) override {
        add("gone " + record->uri().value_or("?"), record);
    }
    // Waits until count events arrived (or the bound passed); the events so far.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, kBound, [&] { return events_.size() >= count; });
        return events_;
    }
    std::shared_ptr<ADMServiceInfo> first() {
        std::lock_guard guard(lock_);
        return records_.empty() ? nullptr : records_.front();
    }

private:
    void add(std::string event, const std::shared_ptr<ADMServiceInfo>& record) {
        {
            std::lock_guard guard(lock_);
            events_.push_back(std::move(event));
            records_.push_back(record);
        }
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::shared_ptr<ADMServiceInfo>> records_;
};

TEST(NetworkDiscovery, AQX90IsFoundOnceAndLostAfterMissedRoundsAnotherMakerNever) {
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    platform::TestClock::ScopedScale fast(0.02);  // rounds every 0.2 s
    SimPrinter ours("Orvane"), theirs("Acme");
    ASSERT_GT(ours.snmpPort(), 0);
    ASSERT_GT(theirs.snmpPort(), 0);

    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        "IDMServiceDiscovery", Dictionary{{std::string("DMServiceConnectionType"), std::string(kSocketConnectionType)}});
    ASSERT_TRUE(cls);
    auto session = std::dynamic_pointer_cast<IDMServiceDiscovery>(cls->make());
    ASSERT_TRUE(session);
    const platform::Array targets{"127.0.0.1:" + std::to_string(ours.snmpPort()),
                                  "127.0.0.1:" + std::to_string(theirs.snmpPort())};
    ASSERT_TRUE(session->initWithServiceName("PRINT", std::string(kSocketConnectionType), Dictionary{{"Targets", targets}}));
    auto events = std::make_shared<Events>();
    session->setDelegate(events);
    ASSERT_TRUE(session->startServiceDiscovery());

    auto seen = events->waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "found socket://127.0.0.1/?bidi");
    const auto record = events->first();
    EXPECT_EQ(record->vendorName(), "Orvane");
    EXPECT_EQ(record->modelName(), "QX90");
    const auto params = record->connectionParams().value_or(Dictionary{});
    EXPECT_EQ(params.find(kSerialNumberParam) ? params.find(kSerialNumberParam)->stringOr() : "", "SIMQX90000001");

    ours.stop();
    seen = events->waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "gone socket://127.0.0.1/?bidi");
    session->stop();

}

TEST(NetworkDiscovery, TheEnginesSynchronousDiscoveryLoadsTheBundle) {
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    SimPrinter ours("Orvane");
    ASSERT_GT(ours.snmpPort(), 0);
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{std::string(kDMPrintChannelName)});
    engine->setParameters(Dictionary{{"Targets", platform::Array{"127.0.0.1:" + std::to_string(ours.snmpPort())}}});
    engine->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    const auto found = engine->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 3.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uri().value_or(""), "socket://127.0.0.1/?bidi");
    engine->stop();
}

}  // namespace
