// labels: e2e
// A real Relaybox started on demand in a private runtime folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ProxyTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/services/ADMServiceInfo.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "platform/ipc/SocketConnection.h"

using namespace proxytest;
using platform::Dictionary;

namespace {

// The Relaybox serving our private runtime folder, found by its environment.
pid_t relayboxPid() {
    const std::string wanted = "XDG_RUNTIME_DIR=" + privateRuntimeDir();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "Relaybox") continue;
        std::ifstream environ(entry.path() / "environ");
        std::stringstream all;
        all << environ.rdbuf();
        std::string item;
        while (std::getline(all, item, '\0'))
            if (item == wanted) return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

class RelayboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(privateRuntimeDir().empty()); }
    static void TearDownTestSuite() {
        if (const pid_t pid = relayboxPid()) ::kill(pid, SIGKILL);
    }
    void TearDown() override { unsetenv("KPW_USE_TRANSPORT_PROXY"); }
};

}  // namespace

TEST_F(RelayboxTest, ChannelsPassThroughARelayboxStartedOnDemand) {
    auto record = ADMServiceInfo::serviceInfoWithURI("socket://127.0.0.1:9/");
    ASSERT_TRUE(record);
    setenv("KPW_USE_TRANSPORT_PROXY", "YES", 1);
    auto channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, "Print");
    ASSERT_TRUE(channel);
    auto proxy = std::dynamic_pointer_cast<ADMDataChannelProxy>(channel);
    ASSERT_TRUE(proxy);
    // Relaybox has no channel for this record: the open fails and leaves no connection.
    EXPECT_FALSE(proxy->open());
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_NE(relayboxPid(), 0);

    setenv("KPW_USE_TRANSPORT_PROXY", "NO", 1);
    auto direct = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, "Print");
    EXPECT_FALSE(std::dynamic_pointer_cast<ADMDataChannelProxy>(direct));
}

TEST_F(RelayboxTest, KilledServiceFailsTheWaitingCallAndLaterCallsWithoutContact) {
    platform::ipc::SocketConnection::Options options;
    options.program = RELAYBOX_PATH;
    std::atomic<bool> interrupted{false};
    platform::ipc::SocketConnection::Handlers handlers;
    handlers.interrupted = [&] { interrupted = true; };
    platform::Error error;
    auto link = platform::ipc::SocketConnection::connect("Relaybox", handlers, options, &error);
    ASSERT_TRUE(link) << error.localizedDescription();
    const pid_t pid = relayboxPid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(runUntil([&] { return interrupted.load(); }));
    EXPECT_FALSE(link->sendSync("closeWithCompletion:", {platform::Value(Dictionary{})},
                                platform::Clock::now() + std::chrono::seconds(5)));
    link->invalidate();
}

TEST_F(RelayboxTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0 ||
        std::system("test -x /usr/bin/python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, setpriv and python3";
    platform::ipc::SocketConnection::Options options;
    options.program = RELAYBOX_PATH;
    auto link = platform::ipc::SocketConnection::connect("Relaybox", {}, options);
    ASSERT_TRUE(link);
    // Let the other user reach the socket; the service must still refuse it.
    const std::string folder = privateRuntimeDir() + "/orvane";
    const std::string socket = folder + "/Relaybox.sock";
    ASSERT_EQ(::chmod(privateRuntimeDir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    // The frame: a close request; a served peer would get a reply, a refused one end of stream.
    // A close request; a served peer gets its reply (exit 3), a refused one end of stream (exit 0).
    const std::string script =
        "import plistlib,socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.settimeout(10)\n"
        "s.connect(sys.argv[1])\n"
        "body=plistlib.dumps({'Kind':'request','Serial':1,'Member':'closeWithCompletion:','Arguments':[{}]},"
        "fmt=plistlib.FMT_BINARY)\n"
        "try:\n"
        "    s.sendall(len(body).to_bytes(4,'big')+body)\n"
        "    sys.exit(0 if s.recv(4)==b'' else 3)\n"
        "except OSError:\n"
        "    sys.exit(0)\n";
    std::ofstream(privateRuntimeDir() + "/peer.py") << script;
    ::chmod((privateRuntimeDir() + "/peer.py").c_str(), 0644);
    const std::string own = "/usr/bin/python3 \"" + privateRuntimeDir() + "/peer.py\" \"" + socket + "\"";
    const int served = std::system(own.c_str());
    EXPECT_TRUE(WIFEXITED(served) && WEXITSTATUS(served) == 3) << served;  // the frame itself is sound
    const std::string run = "setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 \"" + privateRuntimeDir() +
                            "/peer.py\" \"" + socket + "\"";
    const int status = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::chmod(privateRuntimeDir().c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    link->invalidate();
}
