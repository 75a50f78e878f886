// Socket services and connections between processes: starting on demand, one instance,
// peers of other users, a service killed mid-call, garbage from one peer, socket activation.
// labels: concurrency
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/SocketConnection.h"
#include "platform/ipc/SocketService.h"

using namespace platform;
using namespace platform::ipc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kEventBound = 20s;  // generous: the suite runs under sanitizers, eight at a time

class SocketServiceTest : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = testing::TempDir() + "socket test XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        runtime_ = root_ + "/run";
        ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("ORVANE_PREFIX", (root_ + "/prefix").c_str(), 1);
        // The service program in its installed place, <libexec>/echo.
        fs::create_directories(paths::libexec());
        fs::create_symlink(ECHO_SERVICE, paths::libexec() + "/echo");
    }
    void TearDown() override {
        for (pid_t pid : servicePids_) ::kill(pid, SIGKILL);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string socketPath(const std::string& name = "echo") const { return runtime_ + "/orvane/" + name + ".sock"; }

    // Asks the service its pid and remembers it for clean-up.
    pid_t servicePid(SocketConnection& c, bool* activated = nullptr) {
        auto reply = c.sendSync("pid", {}, Clock::now() + kEventBound);
        if (!reply || reply->empty()) return -1;
        const auto pid = static_cast<pid_t>(reply->at(0).toInt());
        servicePids_.push_back(pid);
        if (activated) *activated = reply->at(1).toBool();
        return pid;
    }

    std::string root_;
    std::string runtime_;
    std::vector<pid_t> servicePids_;
};

// Waits for a future with the suite's bound; true when it became ready.
template <class T>
bool arrives(std::future<T>& f) {
    return f.wait_for(kEventBound) == std::future_status::ready;
}

SocketConnection::Handlers handlersWith(std::function<void(const SocketMessage&)> callback,
                                       std::function<void()> interrupted = {}, std::function<void()> invalidated = {}) {
    SocketConnection::Handlers h;
    h.callback = std::move(callback);
    h.interrupted = std::move(interrupted);
    h.invalidated = std::move(invalidated);
    return h;
}

SocketConnection::Options options(std::string program, bool startService = true) {
    SocketConnection::Options o;
    o.program = std::move(program);
    o.startService = startService;
    return o;
}

int rawConnect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST_F(SocketServiceTest, RacingClientsStartOneInstance) {
    constexpr int kClients = 8;
    std::vector<std::thread> threads;
    std::vector<pid_t> pids(kClients, -1);
    std::vector<std::shared_ptr<SocketConnection>> connections(kClients);
    std::atomic<int> ready{0};
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kClients) std::this_thread::yield();
            Error error;
            connections[i] = SocketConnection::connect("echo", {}, &error);
            if (!connections[i]) return;
            auto reply = connections[i]->sendSync("pid", {}, Clock::now() + kEventBound);
            if (reply) pids[i] = static_cast<pid_t>(reply->at(0).toInt());
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_GT(pids[0], 0);
    servicePids_.push_back(pids[0]);
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(pids[i], pids[0]) << "client " << i;
    for (auto& c : connections) {
        if (c) c->invalidate();
    }
}

TEST_F(SocketServiceTest, SecondInstanceExitsZeroAndLeavesTheFirstServing) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    const pid_t first = servicePid(*c);
    auto second = process::spawn(ECHO_SERVICE, {ECHO_SERVICE, "serve", "echo"});
    ASSERT_TRUE(second);
    EXPECT_EQ(process::wait(*second), 0);
    EXPECT_EQ(servicePid(*c), first);
    auto other = SocketConnection::connect("echo", {}, options("", false));
    ASSERT_TRUE(other);
    EXPECT_EQ(servicePid(*other), first);
    c->invalidate();
    other->invalidate();
}

TEST_F(SocketServiceTest, CallbacksArriveOnTheQueueBeforeTheReply) {
    std::vector<long long> ticks;  // connection's queue only until the reply is in
    auto c = SocketConnection::connect(
        "echo", handlersWith([&](const SocketMessage& m) { ticks.push_back(m.arguments.at(0).toInt()); }));
    ASSERT_TRUE(c);
    servicePid(*c);
    const Array args{Value("a b"), Value(Data(1u << 20, 0x5a)), Value(3.5), Value(false)};
    auto echoed = c->sendSync("echo", args, Clock::now() + kEventBound);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, args);
    auto reply = c->sendSync("callbacks", {Value(50)}, Clock::now() + kEventBound);
    ASSERT_TRUE(reply);
    ASSERT_EQ(ticks.size(), 50u);
    for (long long i = 0; i < 50; ++i) EXPECT_EQ(ticks[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(c->sendOneWay("sleep", {Value(0)}));
    c->invalidate();
}

// The calling thread reads for the queue while it waits: a callback that invalidates the
// connection or calls back into it neither deadlocks nor outlives the call, and the
// invalidation handler still runs once.
TEST_F(SocketServiceTest, CallbackOnTheReadingCallerMayInvalidateOrCallBack) {
    std::atomic<int> invalidated{0};
    std::shared_ptr<SocketConnection> c;
    std::vector<long long> nestedCodes;  // the queue's only
    c = SocketConnection::connect("echo", handlersWith(
                                              [&](const SocketMessage& m) {
                                                  if (m.member != "tick") return;
                                                  Error nested;
                                                  if (m.arguments.at(0).toInt() == 0) {
                                                      EXPECT_FALSE(c->sendSync("echo", {}, Clock::now() + 1s, &nested));
                                                      nestedCodes.push_back(nested.code());
                                                  }
                                                  if (m.arguments.at(0).toInt() == 2) c->invalidate();
                                              },
                                              {}, [&] { ++invalidated; }));
    ASSERT_TRUE(c);
    servicePid(*c);
    Error error;
    EXPECT_FALSE(c->sendSync("callbacks", {Value(10)}, Clock::now() + kEventBound, &error));
    EXPECT_EQ(error.code(), kSocketInvalidatedError);
    ASSERT_EQ(nestedCodes, std::vector<long long>{kSocketInvalidatedError});
    c->invalidate();  // from outside: returns once the handler has run
    EXPECT_EQ(invalidated.load(), 1);
    EXPECT_FALSE(c->isValid());
}

// Several callers on one connection, whoever reads: each gets its own reply, callbacks keep
// their order and run one at a time. The second call is sent while the first one's thread
// reads; the third starts after the first returned and may read the second's reply.
TEST_F(SocketServiceTest, EveryCallerGetsItsOwnReplyWhoeverReadsIt) {
    std::mutex lock;
    std::condition_variable seen;
    std::vector<std::string> holding;  // tags in the order the service took them
    std::atomic<int> inHandler{0};
    std::atomic<bool> overlapped{false};
    auto c = SocketConnection::connect("echo", handlersWith([&](const SocketMessage& m) {
        if (inHandler.fetch_add(1) != 0) overlapped = true;
        if (m.member == "holding") {
            std::lock_guard g(lock);
            holding.push_back(m.arguments.at(0).stringOr());
            seen.notify_all();
        }
        inHandler.fetch_sub(1);
    }));
    ASSERT_TRUE(c);
    servicePid(*c);
    const auto heldBy = [&](const char* tag) {
        std::unique_lock g(lock);
        return seen.wait_for(g, kEventBound, [&] { return std::find(holding.begin(), holding.end(), tag) != holding.end(); });
    };
    const auto call = [&](const char* tag, int ms) {
        return std::async(std::launch::async, [&c, tag, ms] {
            auto reply = c->sendSync("hold", {Value(ms), Value(tag)}, Clock::now() + kEventBound);
            return reply && reply->size() == 1 ? reply->at(0).stringOr() : std::string("(none)");
        });
    };
    auto first = call("first", 300);
    ASSERT_TRUE(heldBy("first"));
    auto second = call("second", 300);
    ASSERT_TRUE(arrives(first));
    EXPECT_EQ(first.get(), "first");
    auto third = call("third", 0);
    ASSERT_TRUE(arrives(second));
    ASSERT_TRUE(arrives(third));
    EXPECT_EQ(second.get(), "second");
    EXPECT_EQ(third.get(), "third");
    std::lock_guard g(lock);
    EXPECT_EQ(holding, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(overlapped.load());
    c->invalidate();
}

// invalidate() from another thread ends a call whose thread is reading, at once.
TEST_F(SocketServiceTest, InvalidateEndsACallWhoseThreadReads) {
    std::promise<void> held;
    std::atomic<int> invalidated{0};
    auto c = SocketConnection::connect("echo", handlersWith([&](const SocketMessage& m) {
        if (m.member == "holding") held.set_value();
    }, {}, [&] { ++invalidated; }));
    ASSERT_TRUE(c);
    servicePid(*c);
    auto call = std::async(std::launch::async, [&] {
        Error error;
        auto reply = c->sendSync("hold", {Value(60000), Value("long")}, Clock::now() + 120s, &error);
        return std::make_pair(reply.has_value(), error.code());
    });
    auto f = held.get_future();
    ASSERT_TRUE(arrives(f));
    c->invalidate();
    ASSERT_TRUE(arrives(call));
    const auto [ok, code] = call.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, kSocketInvalidatedError);
    EXPECT_EQ(invalidated.load(), 1);
}

// A data value sent from an attachment arrives as the attachment's bytes, wherever it
// sits in the arguments and whatever its size (in place, copied into the frame, empty);
// the placeholder's own bytes never travel.
TEST_F(SocketServiceTest, AttachmentBytesTravelInPlaceOfTheirPlaceholder) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    struct Case {
        const char* name;
        std::size_t size;
    };
    for (const Case& t : {Case{"large", (1u << 20) + 3}, Case{"small", 100}, Case{"empty", 0}}) {
        SCOPED_TRACE(t.name);
        Data bytes(t.size);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
        const Array args{Value("before"), Value(Dictionary{{"Data", Data(5, 0xee)}, {"Deadline", 1.5}}), Value(7)};
        const SocketAttachment attachment{args[1].dictionary()->find("Data"), bytes.data(), bytes.size()};
        auto echoed = c->sendSync("echo", args, attachment, Clock::now() + kEventBound);
        ASSERT_TRUE(echoed);
        const Array expected{Value("before"), Value(Dictionary{{"Data", bytes}, {"Deadline", 1.5}}), Value(7)};
        EXPECT_EQ(*echoed, expected);
    }
    c->invalidate();
}

TEST_F(SocketServiceTest, OneConnectionsRequestsAreServedOneAtATime) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            if (c->sendSync("sleep", {Value(50)}, Clock::now() + kEventBound)) ++answered;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), 4);
    auto stats = c->sendSync("stats", {}, Clock::now() + kEventBound);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->at(0), Value(1));
    c->invalidate();
}

TEST_F(SocketServiceTest, PeerOfAnotherUserIsDroppedUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534";
    std::atomic<int> messages{0};
    auto service = SocketService::listen("guarded");
    ASSERT_TRUE(service);
    SocketService::Handlers handlers;
    handlers.message = [&](const std::shared_ptr<SocketPeer>&, const SocketMessage&) {
        ++messages;
        return Array{Value("answer")};
    };
    service->resume(std::move(handlers));
    // Our own user gets an answer from the bare client.
    auto own = process::spawn(ECHO_SERVICE, {ECHO_SERVICE, "raw", socketPath("guarded")});
    ASSERT_TRUE(own);
    ASSERT_EQ(process::wait(*own), 0);
    ASSERT_EQ(messages.load(), 1);
    // uid 65534, allowed past the folder's mode (so only the peer check stands in its way).
    auto other = process::spawn("setpriv", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
                                            ECHO_SERVICE, "raw", socketPath("guarded")});
    ASSERT_TRUE(other);
    const auto status = process::wait(*other);
    if (status == 5 || status == 1) GTEST_SKIP() << "cannot run a peer as uid 65534 here (status " << *status << ")";
    EXPECT_EQ(status, 3) << "the service must hang up on another user";
    EXPECT_EQ(messages.load(), 1);
    service->invalidate();
}

TEST_F(SocketServiceTest, ServiceKilledMidCallFailsTheCallAndRunsInterrupted) {
    std::promise<void> interrupted;
    std::atomic<bool> invalidated{false};
    auto c = SocketConnection::connect("echo", handlersWith({}, [&] { interrupted.set_value(); }, [&] { invalidated = true; }));
    ASSERT_TRUE(c);
    const pid_t pid = servicePid(*c);
    ASSERT_GT(pid, 0);
    auto call = std::async(std::launch::async, [&] {
        Error error;
        auto reply = c->sendSync("sleep", {Value(60000)}, Clock::now() + 120s, &error);
        return std::make_pair(reply.has_value(), error.code());
    });
    std::this_thread::sleep_for(100ms);  // lets the request leave; the outcome is the same if it did not
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(arrives(call));
    const auto [ok, code] = call.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, kSocketInterruptedError);
    auto f = interrupted.get_future();
    ASSERT_TRUE(arrives(f));
    EXPECT_FALSE(c->isValid());
    Error later;
    EXPECT_FALSE(c->sendSync("echo", {}, Clock::now() + 1s, &later));
    EXPECT_EQ(later.code(), kSocketInterruptedError);
    c->invalidate();
    EXPECT_FALSE(invalidated.load());
}

// A memory file of size bytes, or -1.
int memoryFile(std::size_t size) {
    const int fd = ::memfd_create("socket test", MFD_CLOEXEC);
    if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A descriptor reaches the service with the frame it was sent with, and with no other;
// the sender keeps its own.
TEST_F(SocketServiceTest, PassedDescriptorArrivesWithItsOwnFrame) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    const int file = memoryFile(12345);
    ASSERT_GE(file, 0);
    // Between plain frames, with and without a large attached value beside it.
    const Data large((1u << 20) + 5, 0x42);
    const Array withData{Value(Dictionary{{"Data", Data{}}})};
    struct Case {
        const char* name;
        int descriptor;
        bool attach;
        long long expected;
    } cases[] = {{"none", -1, false, -1},          {"passed", file, false, 12345}, {"none after", -1, false, -1},
                 {"passed beside data", file, true, 12345}, {"data alone", -1, true, -1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SocketAttachment attachment;
        attachment.descriptor = t.descriptor;
        if (t.attach) {
            attachment.placeholder = withData[0].dictionary()->find("Data");
            attachment.bytes = large.data();
            attachment.size = large.size();
        }
        auto reply = c->sendSync("descriptor", withData, attachment, Clock::now() + kEventBound);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), 1u);
        EXPECT_EQ(reply->at(0).toInt(), t.expected);
    }
    struct stat st {};
    EXPECT_EQ(::fstat(file, &st), 0);
    ::close(file);
    c->invalidate();
}

// More than one descriptor with a frame breaks the protocol: the service hangs up on that peer.
TEST_F(SocketServiceTest, SeveralDescriptorsWithOneFrameCloseThatPeer) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    const int fd = rawConnect(socketPath());
    ASSERT_GE(fd, 0);
    SocketMessage m;
    m.serial = 1;
    m.member = "descriptor";
    auto frame = encodeSocketMessage(m);
    ASSERT_TRUE(frame);
    const int files[2] = {memoryFile(1), memoryFile(2)};
    ASSERT_GE(files[0], 0);
    ASSERT_GE(files[1], 0);
    iovec v{frame->data(), frame->size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof files)] = {};
    msghdr msg{};
    msg.msg_iov = &v;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof files);
    std::memcpy(CMSG_DATA(cm), files, sizeof files);
    ASSERT_EQ(::sendmsg(fd, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(frame->size()));
    // The frame is left unread, so the hang-up may come as a reset.
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the service must hang up, got " << got;
    ::close(fd);
    ::close(files[0]);
    ::close(files[1]);
    auto reply = c->sendSync("echo", {Value("still here")}, Clock::now() + kEventBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), Value("still here"));
    c->invalidate();
}

TEST_F(SocketServiceTest, GarbageClosesOnlyThatPeer) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    const std::string garbage[] = {std::string("\x00\x00\x00\x05hello", 9), std::string("\xff\xff\xff\xff", 4),
                                   std::string("\x00\x00\x00\x08notplist", 12)};
    for (const auto& g : garbage) {
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, g.data(), g.size(), MSG_NOSIGNAL), static_cast<ssize_t>(g.size()));
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the service must hang up";
        ::close(fd);
        auto reply = c->sendSync("echo", {Value("still here")}, Clock::now() + kEventBound);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->at(0), Value("still here"));
    }
    c->invalidate();
}

TEST_F(SocketServiceTest, HungServiceEndsTheCallAtItsDeadline) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    servicePid(*c);
    Error error;
    const auto start = Clock::now();
    EXPECT_FALSE(c->sendSync("sleep", {Value(30000)}, start + 200ms, &error));
    EXPECT_EQ(error.code(), kSocketTimedOutError);
    EXPECT_LT(Clock::now() - start, 25s);  // ended by the deadline, not by the service
    c->invalidate();
}

TEST_F(SocketServiceTest, InvalidateRunsTheHandlerOnceAndLaterCallsFail) {
    std::atomic<int> invalidated{0};
    auto c = SocketConnection::connect("echo", handlersWith({}, {}, [&] { ++invalidated; }));
    ASSERT_TRUE(c);
    servicePid(*c);
    c->invalidate();
    c->invalidate();
    EXPECT_EQ(invalidated.load(), 1);
    Error error;
    EXPECT_FALSE(c->sendOneWay("echo", {}, &error));
    EXPECT_EQ(error.code(), kSocketInvalidatedError);
}

TEST_F(SocketServiceTest, SocketActivatedServiceUsesThePassedSocket) {
    fs::create_directories(runtime_ + "/orvane");
    fs::permissions(runtime_ + "/orvane", fs::perms::owner_all);
    // Tied to the test (setpriv --pdeathsig), so a crash leaves no activator waiting.
    auto activator = process::spawn("setpriv", {"setpriv", "--pdeathsig", "KILL", "systemd-socket-activate", "-E",
                                                "XDG_RUNTIME_DIR", "-l", socketPath(), ECHO_SERVICE, "serve", "echo"});
    ASSERT_TRUE(activator);
    servicePids_.push_back(*activator);  // it becomes the service on the first connection
    std::shared_ptr<SocketConnection> c;
    const auto giveUp = Clock::now() + kEventBound;
    // The activator binds the socket soon after it starts; nobody must be spawned meanwhile.
    while (!(c = SocketConnection::connect("echo", {}, options("/bin/false"))) && Clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(c);
    bool activated = false;
    EXPECT_EQ(servicePid(*c, &activated), *activator);
    EXPECT_TRUE(activated);
    c->invalidate();
}

TEST_F(SocketServiceTest, RuntimeFolderMustBeSetAndPrivate) {
    Error error;
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(SocketService::listen("echo", &error));
    EXPECT_EQ(error.code(), kSocketNoRuntimeDirError);
    EXPECT_FALSE(SocketConnection::connect("echo", {}, &error));
    EXPECT_EQ(error.code(), kSocketNoRuntimeDirError);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    fs::create_directories(runtime_ + "/orvane");
    ::chmod((runtime_ + "/orvane").c_str(), 0755);
    EXPECT_FALSE(SocketService::listen("echo", &error));
    EXPECT_EQ(error.code(), kSocketNoRuntimeDirError);
    EXPECT_FALSE(SocketService::listen("../x", &error));
}

namespace {

// CPU seconds a process has used (user and system).
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How a bare client's well-formed request fares: 0 answered, 3 refused (hung up), 4 no answer.
int rawRequest(const std::string& path) {
    auto pid = process::spawn(ECHO_SERVICE, {ECHO_SERVICE, "raw", path});
    return pid ? process::wait(*pid).value_or(-1) : -1;
}

}  // namespace

// At a descriptor limit of 64 with 100 clients holding connections: a new client's request
// is answered or refused at once, and the accept thread does not spin.
TEST_F(SocketServiceTest, AtTheDescriptorLimitNewClientsAreAnsweredOrRefusedAtOnce) {
    auto service = process::spawn("sh", {"sh", "-c", "ulimit -n 64 && exec \"$0\" serve echo", ECHO_SERVICE});
    ASSERT_TRUE(service);
    servicePids_.push_back(*service);
    int probe = -1;
    for (int i = 0; i < 500 && (probe = rawConnect(socketPath())) < 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(probe, 0) << "the service did not listen";
    ::close(probe);
    std::vector<int> clients;
    for (int i = 0; i < 100; ++i) {
        const int fd = rawConnect(socketPath());
        if (fd >= 0) clients.push_back(fd);
    }
    std::this_thread::sleep_for(300ms);
    const double before = cpuSeconds(*service);
    const auto start = Clock::now();
    const int answer = rawRequest(socketPath());
    EXPECT_TRUE(answer == 0 || answer == 3) << "status " << answer;
    EXPECT_LT(Clock::now() - start, 3s);
    std::this_thread::sleep_for(1s);
    const double used = cpuSeconds(*service) - before;
    EXPECT_LT(used, 0.5) << "CPU seconds while idle at the limit";
    for (int fd : clients) ::close(fd);
    // With the clients gone the service serves again.
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        served = rawRequest(socketPath()) == 0;
        if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served);
}

// Beyond the cap, clients are hung up on at once; below it they are served.
TEST_F(SocketServiceTest, ConnectionsBeyondTheCapAreRefusedAtOnce) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    const pid_t pid = servicePid(*c);
    ASSERT_GT(pid, 0);
    std::vector<int> clients;
    for (std::size_t i = 0; i < kSocketServiceMaxPeers + 20; ++i) clients.push_back(rawConnect(socketPath()));
    auto countRefused = [&] {
        std::size_t n = 0;
        for (int fd : clients) {
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (fd >= 0 && ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++n;
        }
        return n;
    };
    // "At once" is the service's own pace: a loaded or instrumented run may take a while to
    // reach the last ones, so the count is waited for, boundedly.
    std::size_t refused = 0;
    for (auto until = Clock::now() + 20s; (refused = countRefused()) < 20 && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    refused = countRefused();
    EXPECT_GE(refused, 20u);
    EXPECT_LE(refused, 21u);  // the first connection is one of the served
    auto reply = c->sendSync("echo", {Value("still served")}, Clock::now() + kEventBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), Value("still served"));
    for (int fd : clients) ::close(fd);
    c->invalidate();
}

// Peers that each start a large frame and never finish it: the service holds a bounded
// amount for all of them together, dropping the peers past it.
TEST_F(SocketServiceTest, HalfReceivedFramesHoldABoundedAmount) {
    auto c = SocketConnection::connect("echo", {});
    ASSERT_TRUE(c);
    const pid_t pid = servicePid(*c);
    ASSERT_GT(pid, 0);
    constexpr std::size_t kEach = 12u << 20;
    const std::string chunk(1u << 20, 'x');
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        const std::uint32_t length = htonl(60u << 20);
        ::send(fd, &length, sizeof length, MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent < kEach; sent += chunk.size())
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;  // dropped: the service hung up
        clients.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    std::size_t kept = 0;
    for (int fd : clients) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        const bool hungUp = ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        if (!hungUp) ++kept;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept * kEach, kSocketServiceMaxBuffered) << kept << " peers kept with " << kEach << " bytes each";
    for (int fd : clients) ::close(fd);
    auto reply = c->sendSync("echo", {Value("after")}, Clock::now() + kEventBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), Value("after"));
    c->invalidate();
}
