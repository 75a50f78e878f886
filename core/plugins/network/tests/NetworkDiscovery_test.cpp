// labels: e2e
// SNMP discovery of the network bundle against simulated printers on free loopback ports.
#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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
#include "../../common/tests/BundleDiscoverySession.h"
#include "SimPrinterProcess.h"

using platform::Dictionary;

namespace {

// Real-time limit for snmpd to start and for events to arrive. The clock scaling in the tests does
// not shorten it, because both waits use the standard library's clocks.
constexpr auto kBound = std::chrono::seconds(60);


// snmpd on a free loopback port, answering as a printer of the given maker through "override"
// lines; stopped by its pid.
class Snmpd {
public:
    // Any early return leaves ready_ false, so a test has to check ready() before it relies on the
    // agent.
    explicit Snmpd(const std::string& maker) {
        // mkdtemp needs the six trailing X's and overwrites them in this very string, which is why
        // the pattern is a writable std::string.
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/net snmpd XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        // Set only once the directory exists, so the destructor removes nothing that was not made
        // here.
        root_ = pattern;
        // A free port: bound once here, then given to snmpd.
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Bound to loopback with port 0, like a client of no fixed port; the kernel's choice is
        // read back below. The probe is a datagram socket because snmpd is told to listen on UDP.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::close(probe);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before snmpd is started to read it. For the maker "Orvane" the first override
        // answers "MFG:Orvane;MDL:QX90;SN:SNMPD0001;".
        std::ofstream(root_ + "/snmpd.conf") << "agentaddress udp:127.0.0.1:" << port_ << "\n"
                                              << "rocommunity public 127.0.0.1\n"
                                              << "override 1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"MFG:" << maker
                                              << ";MDL:QX90;SN:SNMPD0001;\"\n"
                                              << "override 1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"SNMPD0001\"\n"
                                              << "override 1.3.6.1.2.1.1.5.0 octet_str \"qx90-snmpd\"\n";
        platform::process::SpawnOptions options;
        std::vector<std::string> env;
        // The child gets a copy of this process's environment plus one variable that puts snmpd's
        // persistent files under root_, so they are removed with it.
        for (char** p = environ; *p; ++p) env.emplace_back(*p);
        env.push_back("SNMP_PERSISTENT_DIR=" + root_ + "/persistent");
        options.environment = env;
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.stdoutFd = devnull;
        options.stderrFd = devnull;
        // With -f snmpd stays in the foreground, so pid_ is the agent itself and not a parent that
        // has already exited. -C with -c makes it read this configuration alone and not the
        // system's. The paths contain spaces, which is fine as the arguments go as a list.
        pid_ = platform::process::spawn("/usr/sbin/snmpd",
                                        {"snmpd", "-f", "-Lf", root_ + "/snmpd.log", "-C", "-c", root_ + "/snmpd.conf"},
                                        options)
                   .value_or(-1);
        ::close(devnull);
        // snmpd names its version in the log once it listens.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // Skipped when the spawn failed, as pid_ is then -1. Otherwise the whole log is read again
        // every 50 ms until the version line appears; without it ready_ stays false.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream log(root_ + "/snmpd.log");
            std::stringstream text;
            text << log.rdbuf();
            if (text.str().find("NET-SNMP version") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Snmpd() {
        // The agent has to be gone before its directory is removed, since it keeps its log and
        // persistent files there.
        stop();
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    void stop() {
        // Makes a second call harmless, as when a test stops the agent and the destructor follows.
        // The check also matters because kill with -1 would signal every process it may reach.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waits for the exit, so the agent no longer answers when stop() returns.
        platform::process::wait(pid_);
        pid_ = -1;
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    std::string root_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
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
        // The condition is tested before sleeping, so events that came before the call count too.
        // On time-out the shorter list is returned, and callers therefore check its size.
        changed_.wait_for(guard, kBound, [&] { return events_.size() >= count; });
        // Copied while the lock is held, so the caller can read it while more events arrive.
        return events_;
    }
    std::shared_ptr<ADMServiceInfo> first() {
        std::lock_guard guard(lock_);
        return records_.empty() ? nullptr : records_.front();
    }

private:
    void add(std::string event, const std::shared_ptr<ADMServiceInfo>& record) {
        {
            // The inner scope releases the lock before notify_all, so a woken waiter can take it
            // at once. Both vectors grow together under it, which keeps an event and its record at
            // the same index.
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
    // Rounds of 0.2 s at a scale of 0.02 stand for 10 s unscaled. Without the scale the test would
    // have to sit through several full rounds before the loss is reported.
    platform::TestClock::ScopedScale fast(0.02);  // rounds every 0.2 s
    SimPrinter ours("Orvane"), theirs("Acme");
    ASSERT_GT(ours.port("SNMPPort"), 0);
    ASSERT_GT(theirs.port("SNMPPort"), 0);

    // The other maker's printer is a target as well, so its absence from the events comes from
    // being rejected and not from being left unasked.
    const platform::Array targets{"127.0.0.1:" + std::to_string(ours.port("SNMPPort")),
                                  "127.0.0.1:" + std::to_string(theirs.port("SNMPPort"))};
    auto events = std::make_shared<Events>();
    std::shared_ptr<IDMServiceDiscovery> session;
    // A fatal failure inside the helper would merely return from the helper. The macro ends the
    // test here, before session is used.
    ASSERT_NO_FATAL_FAILURE(
        startBundleSession(std::string(kSocketConnectionType), "PRINT", Dictionary{{"Targets", targets}}, events, session));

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
    // Exactly two events: rounds that found the same printer again added no second "found", and
    // the other maker added nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "gone socket://127.0.0.1/?bidi");
    session->stop();

}

TEST(NetworkDiscovery, TheEnginesSynchronousDiscoveryLoadsTheBundle) {
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    SimPrinter ours("Orvane");
    ASSERT_GT(ours.port("SNMPPort"), 0);
    // The engine is given a channel name rather than a bundle, and the connection type follows in
    // the discovery call.
    auto engine = ADMBaseDiscovery::create(std::vector<std::string>{std::string(kDMPrintChannelName)});
    engine->setParameters(Dictionary{{"Targets", platform::Array{"127.0.0.1:" + std::to_string(ours.port("SNMPPort"))}}});
    engine->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    // Hands back the records as its result, so this test needs no delegate or event list.
    const auto found = engine->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 3.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uri().value_or(""), "socket://127.0.0.1/?bidi");
    engine->stop();
}

TEST(NetworkDiscovery, SnmpdAsAQX90IsFoundOnceAndLostWhenStoppedAsAnotherMakerNever) {
    // Skips rather than fails on a machine without the agent, before any of the setup is done.
    if (::access("/usr/sbin/snmpd", X_OK) != 0) GTEST_SKIP() << "snmpd is not installed";
    platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
    ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    platform::TestClock::ScopedScale fast(0.02);  // rounds every 0.2 s
    Snmpd ours("Orvane"), theirs("Acme");
    ASSERT_TRUE(ours.ready());
    ASSERT_TRUE(theirs.ready());

    const platform::Array targets{"127.0.0.1:" + std::to_string(ours.port()), "127.0.0.1:" + std::to_string(theirs.port())};
    auto events = std::make_shared<Events>();
    std::shared_ptr<IDMServiceDiscovery> session;
    ASSERT_NO_FATAL_FAILURE(
        startBundleSession(std::string(kSocketConnectionType), "PRINT", Dictionary{{"Targets", targets}}, events, session));

    auto seen = events->waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "found socket://127.0.0.1/?bidi");
    const auto record = events->first();
    EXPECT_EQ(record->vendorName(), "Orvane");
    EXPECT_EQ(record->modelName(), "QX90");
    const auto params = record->connectionParams().value_or(Dictionary{});
    // This serial number is set in the override lines of Snmpd and differs from the simulator's,
    // so the record was filled from the real agent's answers.
    EXPECT_EQ(params.find(kSerialNumberParam) ? params.find(kSerialNumberParam)->stringOr() : "", "SNMPD0001");
    // The port is kept as text in the parameters; later queries to the agent need it because it is
    // not the standard one.
    EXPECT_EQ(params.find("SNMPPort") ? params.find("SNMPPort")->stringOr() : "", std::to_string(ours.port()));

    ours.stop();
    seen = events->waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "gone socket://127.0.0.1/?bidi");
    session->stop();
    // Returns at once, since two events are already there, and would show a third that had come in
    // meanwhile.
    EXPECT_EQ(events->waitFor(2).size(), 2u);  // the other maker's agent was never reported
}

}  // namespace
