// labels: e2e
// A real Relaybox started on demand in a private runtime folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

#include "ProxyTestSupport.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/DMChannelConstants.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/transport/ADMDataChannelProxy.h"
#include "platform/foundation/Bundle.h"
#include "platform/ipc/SocketConnection.h"

#ifndef CORE_PLUGINS_BUILD_DIR
#define CORE_PLUGINS_BUILD_DIR ""  // built without the network bundle
#endif
// The tests that drive network channels through Relaybox need the network bundle.
#define NEEDS_NETWORK_BUNDLE()                                                     \
    if (std::string_view(CORE_PLUGINS_BUILD_DIR).empty()) GTEST_SKIP() << "built without the network bundle"

using namespace proxytest;
using platform::Data;
using platform::Dictionary;

namespace {

std::set<std::string> environmentOf(pid_t pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    std::stringstream all;
    all << environ.rdbuf();
    std::set<std::string> items;
    std::string item;
    while (std::getline(all, item, '\0')) items.insert(item);
    return items;
}

// The Relaybox serving our private runtime folder.
pid_t relayboxPid() {
    const auto found = relayboxesServing(privateRuntimeDir());
    return found.empty() ? 0 : found.front();
}

// A TCP listener on a free loopback port: the printer's end of network channels.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Everything the peer sends until it closes.
std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

void sendText(int fd, std::string_view text) { sendAll(fd, Data(text.begin(), text.end())); }

// Bytes waiting unread in the receive queue of the loopback connection whose far end is
// port (the channel's socket inside Relaybox), from /proc/net/tcp; -1 when there is none.
long unreadFrom(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || std::stol(remote.substr(colon + 1), nullptr, 16) != port) continue;
        const auto split = queues.find(':');
        if (split == std::string::npos) continue;
        return std::stol(queues.substr(split + 1), nullptr, 16);
    }
    return -1;
}

std::shared_ptr<ADMServiceInfo> networkRecord(int port) {
    return ADMServiceInfo::serviceInfoWithURI("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" +
                                              std::to_string(port));
}

// A "Print" channel to port from the factory: a proxy exactly when proxied.
std::shared_ptr<IDMDuplexDataChannelBase> channelTo(int port, bool proxied) {
    if (proxied) setenv("KPW_USE_TRANSPORT_PROXY", "YES", 1);
    else unsetenv("KPW_USE_TRANSPORT_PROXY");
    auto record = networkRecord(port);
    if (!record) return nullptr;
    auto channel = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName);
    EXPECT_EQ(std::dynamic_pointer_cast<ADMDataChannelProxy>(channel) != nullptr, proxied);
    return channel;
}

class RelayboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(privateRuntimeDir().empty());
        if (!std::string_view(CORE_PLUGINS_BUILD_DIR).empty()) {
            platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
            ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
        }
    }
    static void TearDownTestSuite() {
        // Gone for good before anything else connects: a dying one still accepts.
        if (const pid_t pid = relayboxPid()) {
            ::kill(pid, SIGKILL);
            runUntil([] { return relayboxPid() == 0; });
        }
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

namespace {

// What one case of the network table gave: the caller's results, the printer's bytes and
// the delegate calls per direction (repeated progress calls folded into one).
struct Outcome {
    bool opened = false;
    bool ok = false;
    std::string data;
    long long code = 0;
    long long processed = -1;
    std::string captured;
    std::vector<std::string> readCalls, writeCalls;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "{opened " << o.opened << ", ok " << o.ok << ", data " << o.data.size() << " bytes, code " << o.code
        << ", processed " << o.processed << ", captured " << o.captured.size() << " bytes, read calls";
    for (const auto& c : o.readCalls) out << ' ' << c;
    out << ", write calls";
    for (const auto& c : o.writeCalls) out << ' ' << c;
    return out << '}';
}

void noteFailure(Outcome& out, const Dictionary& error) {
    out.code = code(error);
    out.processed = code(error, kDMDataChannelProcessedDataLength);
}

void fold(std::vector<std::string>& calls, const std::string& call) {
    if (calls.empty() || calls.back() != call) calls.push_back(call);
}

struct NetworkCase {
    const char* what;
    // The printer's side, on its own thread, with the accepted connection; done is set
    // once the caller has finished (before the channel closes).
    std::function<void(int fd, const std::atomic<bool>& done, std::string& captured)> printer;
    std::function<void(IDMDuplexDataChannelBase& channel, Outcome& out)> caller;
};

void waitUntilDone(const std::atomic<bool>& done) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

const std::string kJob = [] {
    std::string job(1 << 20, '\0');
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 131 + (i >> 9));
    return job;
}();

const std::vector<NetworkCase>& networkTable() {
    static const std::vector<NetworkCase> table = {
        {"1 MiB write arrives whole",
         [](int fd, const std::atomic<bool>&, std::string& captured) { captured = drain(fd); },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             const Data data(kJob.begin(), kJob.end());
             Dictionary error;
             out.ok = channel.writeData(&data, 30, &error);
             if (!out.ok) noteFailure(out, error);
         }},
        {"partial read then time-out",
         [](int fd, const std::atomic<bool>& done, std::string&) {
             sendText(fd, "abcd");
             waitUntilDone(done);
         },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             Data data;
             Dictionary error;
             out.ok = channel.readDataOfLength(&data, 10, 2.0, &error);
             out.data.assign(data.begin(), data.end());
             if (!out.ok) noteFailure(out, error);
         }},
        {"4 + 6 bytes finish an exact read",
         [](int fd, const std::atomic<bool>& done, std::string&) {
             sendText(fd, "abcd");
             std::this_thread::yield();
             sendText(fd, "efghij");
             waitUntilDone(done);
         },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             Data data;
             Dictionary error;
             out.ok = channel.readDataOfLength(&data, 10, 10.0, &error);
             out.data.assign(data.begin(), data.end());
             if (!out.ok) noteFailure(out, error);
         }},
        {"peer close before the length",
         [](int fd, const std::atomic<bool>& done, std::string&) {
             sendText(fd, "ab");
             ::shutdown(fd, SHUT_WR);
             waitUntilDone(done);
         },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             Data data;
             Dictionary error;
             out.ok = channel.readDataOfLength(&data, 10, 10.0, &error);
             out.data.assign(data.begin(), data.end());
             if (!out.ok) noteFailure(out, error);
         }},
        {"up-to read takes what came",
         [](int fd, const std::atomic<bool>& done, std::string&) {
             sendText(fd, "abc");
             waitUntilDone(done);
         },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             Dictionary error;
             out.ok = true;
             while (out.ok && out.data.size() < 3) {  // the bytes may come in two segments
                 Data data;
                 out.ok = channel.readDataUpToLength(&data, 100, 10.0, &error);
                 out.data.append(data.begin(), data.end());
             }
             if (!out.ok) noteFailure(out, error);
         }},
        {"stalled sink: the write times out with a partial count",
         [](int, const std::atomic<bool>& done, std::string&) { waitUntilDone(done); },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             const Data data(64 << 20, 'x');
             Dictionary error;
             // Room for the trip to Relaybox on a loaded machine: the deadline must not pass
             // before the service's channel starts.
             out.ok = channel.writeData(&data, 3.0, &error);
             if (!out.ok) noteFailure(out, error);
             // How far it got depends on socket buffers; that it got part of the way does not.
             out.processed = out.processed > 0 && out.processed < static_cast<long long>(data.size()) ? 1 : out.processed;
         }},
        {"scheduled read and write run together",
         [](int fd, const std::atomic<bool>&, std::string& captured) {
             sendText(fd, "status: ready");
             captured = drain(fd);
         },
         [](IDMDuplexDataChannelBase& channel, Outcome& out) {
             auto recorder = std::make_shared<RecordingDelegate>();
             auto loop = platform::RunLoop::current();
             channel.setDelegate(recorder);
             channel.scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
             const std::string answer = "status: ready";
             out.ok = channel.scheduleReadDataOfLength(answer.size(), 30) &&
                      channel.scheduleWriteData(std::make_shared<const Data>(kJob.begin(), kJob.end()), 30);
             EXPECT_TRUE(runUntil([&] {
                 return recorder->count("fail") > 0 ||
                        (recorder->count("finishRead") == 1 && recorder->count("finishWrite") == 1);
             }));
             channel.removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
             std::lock_guard guard(recorder->lock);
             out.data.assign(recorder->received.begin(), recorder->received.end());
             for (const auto& call : recorder->events) {
                 if (call == "block" || call == "finishRead") fold(out.readCalls, call);
                 else if (call == "wrote" || call == "finishWrite") fold(out.writeCalls, call);
                 else out.readCalls.push_back(call), out.writeCalls.push_back(call);
             }
             if (recorder->written != kJob.size()) out.writeCalls.push_back("short by " + std::to_string(kJob.size() - recorder->written));
         }},
    };
    return table;
}

Outcome runNetworkCase(const NetworkCase& c, bool proxied) {
    Outcome out;
    Listener listener;
    std::atomic<bool> done{false};
    std::thread printer([&] {
        const int fd = listener.accept();
        if (fd < 0) return;
        c.printer(fd, done, out.captured);
        ::close(fd);
    });
    auto channel = channelTo(listener.port(), proxied);
    out.opened = channel && channel->open();
    if (out.opened) c.caller(*channel, out);
    done = true;
    if (channel) channel->close();
    if (!out.opened) {
        // Nobody connected: let the printer's accept return.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }
    printer.join();
    return out;
}

}  // namespace

// The network channel table, run directly and through a Relaybox the first proxy starts:
// the same results, bytes and delegate calls either way.
TEST_F(RelayboxTest, NetworkChannelTableGivesTheDirectResultsThroughRelaybox) {
    NEEDS_NETWORK_BUNDLE();
    // A Relaybox of this test's own, started by the first proxy with proxying on in its
    // environment too: its channels must be direct all the same.
    if (const pid_t pid = relayboxPid()) {
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(runUntil([] { return relayboxPid() == 0; }));
    }
    for (const auto& c : networkTable()) {
        SCOPED_TRACE(c.what);
        const Outcome direct = runNetworkCase(c, false);
        const Outcome proxied = runNetworkCase(c, true);
        EXPECT_TRUE(direct.opened);
        EXPECT_EQ(proxied, direct);
    }
    const pid_t pid = relayboxPid();
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(environmentOf(pid).count("KPW_USE_TRANSPORT_PROXY=YES"));

    // Spot checks of the direct results themselves, so both sides cannot agree on nonsense.
    const auto& table = networkTable();
    const Outcome write = runNetworkCase(table[0], true);
    EXPECT_TRUE(write.ok);
    EXPECT_TRUE(write.captured == kJob);
    const Outcome partial = runNetworkCase(table[1], true);
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(partial.data, "abcd");
    EXPECT_EQ(partial.processed, 4);
    const Outcome stalled = runNetworkCase(table[5], true);
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.processed, 1);
    const Outcome scheduled = runNetworkCase(table[6], true);
    EXPECT_EQ(scheduled.data, "status: ready");
    EXPECT_EQ(scheduled.readCalls, (std::vector<std::string>{"block", "finishRead"}));
    EXPECT_EQ(scheduled.writeCalls, (std::vector<std::string>{"wrote", "finishWrite"}));
    EXPECT_TRUE(scheduled.captured == kJob);
}

TEST_F(RelayboxTest, RefusedPortFailsTheOpenAndLeavesNoConnection) {
    NEEDS_NETWORK_BUNDLE();
    int port;
    {
        Listener gone;
        port = gone.port();
    }
    auto direct = channelTo(port, false);
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->open());
    auto channel = channelTo(port, true);
    auto proxy = std::dynamic_pointer_cast<ADMDataChannelProxy>(channel);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->open());
    EXPECT_FALSE(proxy->isConnected());
}

// Relaybox killed with -9 while it runs a proxied read: the read returns the link failure
// with the caller's earlier bytes untouched, a scheduled read in flight on another channel
// fails once, and the next call answers 3 without starting anything.
TEST_F(RelayboxTest, KilledDuringAProxiedReadFailsTheReadAndKeepsTheBytesBefore) {
    NEEDS_NETWORK_BUNDLE();
    Listener readSide, scheduledSide;
    auto proxy = std::dynamic_pointer_cast<ADMDataChannelProxy>(channelTo(readSide.port(), true));
    auto scheduled = std::dynamic_pointer_cast<ADMDataChannelProxy>(channelTo(scheduledSide.port(), true));
    ASSERT_TRUE(proxy && scheduled);
    ASSERT_TRUE(proxy->open());
    ASSERT_TRUE(scheduled->open());
    const int printer = readSide.accept();
    const int quiet = scheduledSide.accept();
    ASSERT_GE(printer, 0);
    ASSERT_GE(quiet, 0);

    const std::string first(50, 'f');
    sendText(printer, first);
    Data data;
    Dictionary error;
    ASSERT_TRUE(proxy->readDataOfLength(&data, first.size(), 10.0, &error)) << code(error);

    auto recorder = std::make_shared<RecordingDelegate>();
    scheduled->setDelegate(recorder);
    scheduled->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    ASSERT_TRUE(scheduled->scheduleReadDataWithTimeout(60.0));
    EXPECT_TRUE(scheduled->isOpened());  // answered after the scheduled read was handed on

    // 100 of the 200 bytes wanted: Relaybox takes them and waits for the rest.
    sendText(printer, std::string(100, 's'));
    bool ok = true;
    std::thread reader([&] { ok = proxy->readDataOfLength(&data, 200, 60.0, &error); });
    EXPECT_TRUE(runUntil([&] { return unreadFrom(readSide.port()) == 0; }));
    const pid_t pid = relayboxPid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(code(error, "State"), 1);
    const platform::Value* underlying = error.find(kDMUnderlyingErrorKey);
    ASSERT_TRUE(underlying && underlying->dictionary());
    EXPECT_EQ((*underlying)["Domain"].stringOr(), kDMTransportProxyErrorDomain);
    EXPECT_EQ((*underlying)["NSLocalizedDescription"].stringOr(), "NSXPCConnection interrupted");
    EXPECT_EQ(std::string(data.begin(), data.end()), first);  // the bytes read before are kept

    ASSERT_TRUE(runUntil([&] { return recorder->count("fail") >= 1; }));
    runUntil([] { return false; }, 0.2);  // room for a wrong second report
    ASSERT_EQ(recorder->count("fail"), 1u);
    EXPECT_EQ(code(recorder->failures[0]), 3);
    EXPECT_EQ(code(recorder->failures[0], "State"), 1);
    EXPECT_TRUE(recorder->failures[0].find(kDMUnderlyingErrorKey));

    // Later calls fail at once and contact nobody: no Relaybox is started again.
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_FALSE(proxy->readDataUpToLength(&data, 10, 1.0, &error));
    EXPECT_EQ(code(error), 3);
    EXPECT_EQ(error.find(kDMUnderlyingErrorKey), nullptr);
    EXPECT_FALSE(proxy->isOpened());
    EXPECT_EQ(relayboxPid(), 0);
    scheduled->removeFromRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    ::close(printer);
    ::close(quiet);
}

// An operation sent in the other form than its own (a write without waiting for its reply,
// a scheduled write as a request) closes the connection before anything reaches the printer.
TEST_F(RelayboxTest, OperationSentInTheWrongFormClosesTheConnection) {
    NEEDS_NETWORK_BUNDLE();
    struct Case {
        const char* what;
        std::string_view member;
        bool asOneWay;
    } cases[] = {
        {"a write sent one-way", kDMProxyWrite, true},
        {"a synchronous read sent one-way", kDMProxyReadOf, true},
        {"a scheduled write sent as a request", kDMProxyScheduleWrite, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        std::string captured;
        std::thread printer([&] {
            const int fd = listener.accept();
            if (fd < 0) return;
            captured = drain(fd);
            ::close(fd);
        });
        platform::ipc::SocketConnection::Options options;
        options.program = RELAYBOX_PATH;
        std::atomic<bool> ended{false};
        platform::ipc::SocketConnection::Handlers handlers;
        handlers.interrupted = [&] { ended = true; };
        handlers.invalidated = [&] { ended = true; };
        platform::Error failure;
        auto link = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), handlers, options, &failure);
        ASSERT_TRUE(link) << failure.localizedDescription();
        const auto archive = networkRecord(listener.port())->dataRepresentation();
        ASSERT_TRUE(archive);
        const auto far = platform::Clock::now() + std::chrono::seconds(30);
        auto reply = link->sendSync(kDMProxyCreateAndOpen,
                                    {platform::Value(Dictionary{{std::string(kDMWireServiceInfoData), *archive},
                                                                {std::string(kDMWireChannelName), "Print"}})},
                                    far);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(DMDecodeProxyReply(kDMProxyCreateAndOpen, *reply)->opened);

        Dictionary arguments{{std::string(kDMWireDeadline), DMMonotonicSeconds() + 10}};
        if (c.member == kDMProxyReadOf) arguments.set(std::string(kDMWireLength), 10);
        else arguments.set(std::string(kDMWireData), Data{'n', 'o'});
        if (c.asOneWay) EXPECT_TRUE(link->sendOneWay(c.member, {platform::Value(arguments)}));
        else EXPECT_FALSE(link->sendSync(c.member, {platform::Value(arguments)}, far));
        EXPECT_TRUE(runUntil([&] { return ended.load(); }));
        link->invalidate();
        printer.join();  // the channel closed with its connection
        EXPECT_EQ(captured, "");
    }
    // Relaybox itself carries on for other connections.
    platform::ipc::SocketConnection::Options options;
    options.startService = false;
    auto link = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), {}, options);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->sendSync(kDMProxyClose, {platform::Value(Dictionary{})},
                               platform::Clock::now() + std::chrono::seconds(30)));
    link->invalidate();
}

namespace {

std::size_t taskCount(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        (void)entry;
        ++n;
    }
    return n;
}

// True once the peer has closed fd (whatever it sent before is dropped), within seconds.
bool endsWithin(int fd, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

}  // namespace

// A client killed with -9 while its channel runs a scheduled read: Relaybox closes the
// printer's connection and its threads return to where they were.
TEST_F(RelayboxTest, ClientKilledLeavesThePrinterAtEndOfStream) {
    NEEDS_NETWORK_BUNDLE();
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3";
    // Our own connection keeps Relaybox running (and idle-exit away) throughout.
    platform::ipc::SocketConnection::Options options;
    options.program = RELAYBOX_PATH;
    auto keeper = platform::ipc::SocketConnection::connect(std::string(kDMTransportProxyXPC), {}, options);
    ASSERT_TRUE(keeper);
    const pid_t service = relayboxPid();
    ASSERT_NE(service, 0);
    ASSERT_TRUE(keeper->sendSync(kDMProxyClose, {platform::Value(Dictionary{})},
                                 platform::Clock::now() + std::chrono::seconds(30)));
    const std::size_t threadsBefore = taskCount(service);

    Listener listener;
    const std::string folder = privateRuntimeDir();
    {
        const auto archive = networkRecord(listener.port())->dataRepresentation();
        ASSERT_TRUE(archive);
        std::ofstream(folder + "/network.archive", std::ios::binary)
            .write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
    }
    // Opens the channel, schedules a read, asks a question behind it (so the read was handed
    // on), prints its pid, then waits to be killed.
    std::ofstream(folder + "/network-client.py") <<
        "import os,plistlib,socket,sys,time\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1]+'/orvane/Relaybox.sock')\n"
        "def send(kind,serial,member,args):\n"
        "    b=plistlib.dumps({'Kind':kind,'Serial':serial,'Member':member,'Arguments':[args]},fmt=plistlib.FMT_BINARY)\n"
        "    s.sendall(len(b).to_bytes(4,'big')+b)\n"
        "def recv():\n"
        "    n=int.from_bytes(s.recv(4,socket.MSG_WAITALL),'big')\n"
        "    return plistlib.loads(s.recv(n,socket.MSG_WAITALL))\n"
        "send('request',1,'createAndOpenDataChannelWithServiceInfoData:channelName:completion:',"
        "{'ServiceInfoData':open(sys.argv[1]+'/network.archive','rb').read(),'ChannelName':'Print'})\n"
        "if not recv()['Arguments'][0]['Opened']: sys.exit(2)\n"
        "send('oneway',0,'scheduleReadDataOfLength:untilDate:',{'Length':100,'Deadline':time.monotonic()+60})\n"
        "send('request',2,'checkIsOpenedWithCompletion:',{})\n"
        "if not recv()['Arguments'][0]['Opened']: sys.exit(3)\n"
        "print(os.getpid(),flush=True)\n"
        "time.sleep(60)\n";
    const std::string command = "/usr/bin/python3 \"" + folder + "/network-client.py\" \"" + folder + "\"";
    FILE* client = ::popen(("exec " + command).c_str(), "r");
    ASSERT_TRUE(client);
    char line[32] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, client));
    const pid_t pid = static_cast<pid_t>(std::atol(line));
    ASSERT_GT(pid, 0);
    const int printer = listener.accept();
    ASSERT_GE(printer, 0);
    EXPECT_GT(taskCount(service), threadsBefore);  // the channel's loop thread and the peer's

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ::pclose(client);
    EXPECT_TRUE(endsWithin(printer, 20.0));
    EXPECT_TRUE(runUntil([&] { return taskCount(service) == threadsBefore; }));
    ::close(printer);
    keeper->invalidate();
}
