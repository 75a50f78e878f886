// Host address and reachability inside a network namespace of the test (unshare -rn).
#include "platform/system/Network.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/foundation/Process.h"

using namespace platform;
using namespace platform::system;

namespace {

bool insideNamespace() { return std::getenv("ORVANE_TEST_NETNS") != nullptr; }

}  // namespace

// Runs the Inside tests in a private network namespace: loopback, a veth pair with an IPv6
// address listed before the IPv4 one, and an unreachable route.
TEST(NetworkTest, InAPrivateNamespace) {
    if (insideNamespace()) GTEST_SKIP();
    const std::string script =
        "set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
        "ip -6 addr add 2001:db8::5/64 dev v0 nodad; ip addr add 192.0.2.5/24 dev v0; "
        "ip link set v0 up; ip link set v1 up; ip route add unreachable 203.0.113.0/24; "
        "exec \"$0\" --gtest_filter='NetworkInside*'";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("ORVANE_TEST_NETNS=1");
    process::SpawnOptions options;
    options.environment = env;
    auto probe = process::spawn("unshare", {"unshare", "-rn", "true"});
    if (!probe || process::wait(*probe) != 0) GTEST_SKIP() << "no network namespace here";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto pid = process::spawn("unshare", {"unshare", "-rn", "/bin/sh", "-c", script, self}, options);
    ASSERT_TRUE(pid);
    EXPECT_EQ(process::wait(*pid), 0);
}

TEST(NetworkInsideTest, PrimaryAddressSkipsLoopbackAndIPv6) {
    if (!insideNamespace()) GTEST_SKIP();
    EXPECT_EQ(Network::primaryIPv4Address(), "192.0.2.5");
}

TEST(NetworkInsideTest, ReachableMeansResolvedAndRouted) {
    if (!insideNamespace()) GTEST_SKIP();
    const struct {
        const char* host;
        bool reachable;
    } cases[] = {
        {"192.0.2.77", true},          // on the veth's subnet
        {"192.0.2.5", true},           // our own address
        {"127.0.0.1", true},
        {"2001:db8::9", true},
        {"198.51.100.1", false},       // no default route in the namespace
        {"203.0.113.9", false},        // an unreachable route
        {"printer.invalid", false},    // does not resolve
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Network::isReachable(c.host, std::chrono::milliseconds(2000)), c.reachable) << c.host;
}
