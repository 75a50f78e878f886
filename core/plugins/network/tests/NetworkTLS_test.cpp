// labels: e2e
// The TLS channel over the network bundle's "Print" channel against real TLS servers
// (gnutls-serv, openssl s_server) on free loopback ports, with a CA made by certtool for the
// run and brought in through the suite's "tls-anchors" folder of a test root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMSecureDuplexDataChannel.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/RunLoop.h"
#include "testing/CertTool.h"

namespace fs = std::filesystem;
using platform::Dictionary;

namespace {

// Bounds the test's own polling for a server's port, a server's output and runUntil. A loop that
// reaches it gives back what it has, so a hang shows up as a failed assertion.
constexpr auto kBound = std::chrono::seconds(20);

// Gives an empty string for a file that can't be opened, so a caller can't tell a missing file
// from an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using testing_certtool::run;

// A test root (a blank in its name) holding the certificates made for the run; the suite's
// settings folder of the root trusts the run's CA.
class PKI {
public:
    PKI() : certs_("tls e2e"), root(certs_.root), log(certs_.log) {
        if (root.empty()) return;
        // The chain stops at the first failure, and the CAs come first because the server
        // certificates are signed by them. "strangers-server" differs from "server" just in its
        // CA.
        ok = certs_.makeCA("ca", "Test CA") && certs_.makeCA("stranger", "Stranger CA") &&
             certs_.makeServer("server", "ca") && certs_.makeServer("strangers-server", "stranger");
        fs::create_directories(root + "/etc/orvane/tls-anchors");
        // The stranger's CA is left out on purpose: chains that end there must be rejected.
        fs::copy_file(root + "/ca.pem", root + "/etc/orvane/tls-anchors/test-ca.pem");
    }
    std::string file(const std::string& name) const { return certs_.file(name); }

private:
    // Declared ahead of root and log because members are initialized in declaration order and both
    // are read from it.
    testing_certtool::CertFolder certs_;

public:
    std::string root, log;
    bool ok = false;
};

// The IPv4 port a process listens on, from its socket descriptors and /proc/net/tcp; 0 until
// it listens.
int listeningPort(pid_t pid) {
    // /proc/net/tcp lists sockets of other processes too, so the process's own socket inodes are
    // gathered first and used as the filter.
    std::set<std::string> inodes;
    std::error_code ec;
    // The error_code forms keep a process that exits during the scan from throwing; the loop just
    // ends.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        // A link reads like "socket:[12345]", 14 characters: 8 go for the prefix and 1 for the
        // bracket, so substr(8, 5) leaves "12345".
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The send and receive queues form one blank-separated token, as do the timer and its
        // expiry, so the inode is the tenth token.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.find(':');
        // State 0A is a listening socket. The local address is hexadecimal: "0100007F:1F90" gives
        // "1F90" after the colon, which is port 8080.
        if (state == "0A" && inodes.count(inode) && colon != std::string::npos)
            return static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
}

// A TLS server program on port 0; its output goes to a file of the test root. Both servers
// work in lines: gnutls-serv echoes a line once it is whole.
class Server {
public:
    // Returns once the program listens, or at the bound. A failed start shows as port() == 0, so
    // tests assert the port before connecting.
    Server(const PKI& pki, const std::string& name, std::vector<std::string> argv) : output_(pki.file(name + ".out")) {
        // Truncating matters because servers of one kind share an output file: what a later test
        // case reads can't come from an earlier server.
        const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // s_server reads what to send from its input and ends a connection at its end: the
        // input stays open, and silent, while the server runs.
        int input[2] = {-1, -1};
        // Close-on-exec keeps the write end out of the child. A copy there would hold the child's
        // input open even after stop() closes this one.
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        input_ = input[1];
        platform::process::SpawnOptions options;
        options.stdinFd = input[0];
        options.stdoutFd = fd;
        options.stderrFd = devnull;
        // A failed spawn leaves -1, which skips the wait below and makes stop() send no signal.
        pid_ = platform::process::spawn(argv[0], argv, options).value_or(-1);
        ::close(input[0]);
        ::close(fd);
        ::close(devnull);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // With port 0 the kernel picks the port, so it has to be looked up from outside until the
        // listening socket appears.
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            port_ = listeningPort(pid_);
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Server() { stop(); }
    // gnutls-serv echoing every record.
    static std::unique_ptr<Server> echo(const PKI& pki, const std::string& cert) {
        // The base name selects both files: "server" gives server.pem and server.key. -a keeps the
        // server from asking for a client certificate.
        return std::make_unique<Server>(pki, "gnutls-serv",
                                        std::vector<std::string>{"gnutls-serv", "--echo", "-a", "-p", "0", "--x509certfile",
                                                                 pki.file(cert + ".pem"), "--x509keyfile",
                                                                 pki.file(cert + ".key")});
    }
    // openssl s_server printing the application data it receives, nothing else.
    static std::unique_ptr<Server> quiet(const PKI& pki, const std::string& cert) {
        // The explicit IPv4 address matters: listeningPort reads just the IPv4 table and would not
        // find an IPv6 socket.
        return std::make_unique<Server>(pki, "s_server",
                                        std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:0",
                                                                 "-cert", pki.file(cert + ".pem"), "-key",
                                                                 pki.file(cert + ".key")});
    }
    int port() const { return port_; }
    std::string output() const { return readFile(output_); }
    // Waits until the output holds at least count bytes; the output.
    std::string waitForOutput(std::size_t count) const {
        // At the bound the output is returned even if it is too short, so the caller must still
        // compare it.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::string out = output();
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out = output();
        }
        return out;
    }
    // Can be called twice, as happens when a test stops the server before the destructor runs.
    // Both members go back to -1, so no descriptor is closed twice and no signal goes to a reaped
    // process id that may be in use again.
    void stop() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting for the exit means the server can write nothing more and its sockets are closed,
        // which tests rely on after stop().
        platform::process::wait(pid_);
        pid_ = -1;
    }

private:
    std::string output_;
    int input_ = -1;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback listener that accepts and then says nothing.
class SilentServer {
public:
    // accept() is not called at all. The kernel completes connections into the backlog, so a
    // client connects normally and then gets no answer to its TLS handshake.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still 0, so bind picks a free one and getsockname reads it
        // back. On failure port() stays 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Collects what the channel reports to its delegate, along with the threads it reports on, so a
// test can run its loop first and check everything afterwards.
class Recorder : public ADMDuplexDataChannelDelegate {
public:
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        // note() takes and releases the lock itself, so it has to run before the guard: std::mutex
        // can't be locked twice by one thread. The event is therefore visible shortly before its
        // bytes are.
        note("block");
        std::lock_guard guard(lock);
        received.insert(received.end(), block->begin(), block->end());
    }
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t n) override {
        note("wrote");
        std::lock_guard guard(lock);
        written += n;
    }
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) override { note("finishRead"); }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override { note("finishWrite"); }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&, const Dictionary& error) override {
        note("fail");
        std::lock_guard guard(lock);
        errors.push_back(error);
    }
    // Takes the lock, so a caller that already holds it would deadlock.
    int count(const std::string& what) {
        std::lock_guard guard(lock);
        int n = 0;
        for (const auto& e : events) n += e == what;
        return n;
    }

    std::mutex lock;  // guards everything below
    std::vector<std::string> events;
    // A set, so callbacks that all arrive on one thread leave a single entry however many there
    // are.
    std::set<std::thread::id> threads;
    platform::Data received;
    std::uint64_t written = 0;
    std::vector<Dictionary> errors;

private:
    void note(const char* what) {
        std::lock_guard guard(lock);
        events.emplace_back(what);
        threads.insert(std::this_thread::get_id());
    }
};

// An error without the code gives -99, so an expectation prints a mismatch instead of following a
// null pointer.
std::int64_t code(const Dictionary& error) {
    const platform::Value* v = error.find(kDMErrorCode);
    return v ? v->toInt(-99) : -99;
}
// Tells whether the failed operation was a read or a write, with the same -99 when the key is
// absent.
std::int64_t state(const Dictionary& error) {
    const platform::Value* v = error.find(kDMDataChannelState);
    return v ? v->toInt(-99) : -99;
}

// Lines of 80 bytes, the last one cut short by count but still ended.
platform::Data lines(std::size_t count) {
    platform::Data data(count);
    // Letters repeat every 26 bytes and lines every 80, so neighbouring lines differ: the first
    // starts with "a", the second, at index 80, with "c" (80 % 26 = 2). Swapped or lost lines then
    // break the comparison.
    for (std::size_t i = 0; i < count; ++i) data[i] = i % 80 == 79 ? '\n' : static_cast<std::uint8_t>('a' + i % 26);
    // lines(64) has no index 79, so this gives it its one newline, after 63 letters. The check
    // keeps back() off an empty block.
    if (count) data.back() = '\n';
    return data;
}

// Must run on the thread whose loop the channel is scheduled in, since callbacks are delivered
// while that loop runs. Slices of 10 ms let the condition and the deadline be checked again even
// when nothing arrives.
bool runUntil(const std::function<bool()>& done) {
    auto loop = platform::RunLoop::current();
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    }
    return true;
}

// The certificates are made once and shared by the suite, while each test that needs a server
// starts its own.
class NetworkTLS : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
        // Has to exist before ORVANE_ROOT is set, because the variable points at the folder it
        // creates.
        pki_ = new PKI();
        // The suite's settings folder, and with it "tls-anchors", moves into the test root.
        ::setenv("ORVANE_ROOT", pki_->root.c_str(), 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("ORVANE_ROOT");
        // The pointer is dropped after the variable is unset, so no settings lookup is directed at
        // a root that is going away.
        delete pki_;
        pki_ = nullptr;
    }
    // A fatal failure here skips the test body, and the certtool log goes into the message.
    void SetUp() override { ASSERT_TRUE(pki_->ok) << readFile(pki_->log); }

    // A TLS channel over the "Print" channel of a record for port, opened; hostName, when
    // given, is the record's "HostName" (the name the certificate is checked against).
    static std::shared_ptr<ADMSecureDuplexDataChannel> channelTo(int port, const std::string& hostName = "") {
        std::string uri = "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&IPPort=" + std::to_string(port);
        if (!hostName.empty()) uri += "&HostName=" + hostName;
        auto record = ADMServiceInfo::serviceInfoWithURI(uri);
        if (!record) return nullptr;
        auto plain = ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName);
        auto secure = ADMSecureDuplexDataChannel::create(plain);
        // Opening succeeds for silent and untrusted servers as well; their failures come out of
        // the first write, where the handshake takes place.
        if (secure && !secure->open()) return nullptr;
        return secure;
    }

    static PKI* pki_;
};

PKI* NetworkTLS::pki_ = nullptr;

}  // namespace

TEST_F(NetworkTLS, AnchorsOfTheSettingsFolderAreFound) {
    const auto files = DMSSLAnchorFiles();
    // Asserted rather than expected because files[0] is read next. A count of one also shows that
    // the stranger's CA is not an anchor.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename(), "test-ca.pem");
}

TEST_F(NetworkTLS, SynchronousEchoThroughGnutlsServ) {
    auto server = Server::echo(*pki_, "server");
    ASSERT_GT(server->port(), 0);
    for (const std::string host : {"", "localhost"}) {  // checked against the address, then the name
        SCOPED_TRACE(host);
        auto secure = channelTo(server->port(), host);
        ASSERT_TRUE(secure);
        // A TLS record carries at most 16384 bytes, so 40000 need at least three (2 * 16384 +
        // 7232). The closing newline matters too: without it the server would hold back the last
        // line and the read would time out.
        const platform::Data payload = lines(40000);  // more than one record
        Dictionary error;
        ASSERT_TRUE(secure->writeData(&payload, 10.0, &error)) << code(error);
        platform::Data echoed;
        ASSERT_TRUE(secure->readDataOfLength(&echoed, payload.size(), 10.0, &error)) << code(error);
        EXPECT_TRUE(echoed == payload);
        secure->close();
    }
}

TEST_F(NetworkTLS, AsynchronousEchoThroughGnutlsServOnTheDeliveryThread) {
    auto server = Server::echo(*pki_, "server");
    ASSERT_GT(server->port(), 0);
    auto secure = channelTo(server->port());
    ASSERT_TRUE(secure);
    auto recorder = std::make_shared<Recorder>();
    // Delegate and run loop are set before anything is scheduled, so the first callback already
    // has somewhere to go.
    secure->setDelegate(recorder);
    secure->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    // 102400 bytes, which is 1280 whole lines.
    const auto payload = std::make_shared<const platform::Data>(lines(100 * 1024));
    ASSERT_TRUE(secure->scheduleWriteData(payload, 10.0));
    ASSERT_TRUE(secure->scheduleReadDataOfLength(payload->size(), 10.0));  // starts once the write ends
    // A failure ends the wait as well, so the checks below report it at once instead of after the
    // full bound.
    ASSERT_TRUE(runUntil([&] { return recorder->count("finishRead") == 1 || recorder->count("fail") > 0; }));
    // Held to the end of the test, so recorder->count() must not be called below this point.
    std::lock_guard guard(recorder->lock);
    EXPECT_TRUE(recorder->errors.empty());
    EXPECT_EQ(recorder->written, payload->size());  // reported once, whole
    EXPECT_TRUE(recorder->received == *payload);
    // This thread ran the loop, so the sets match just when no callback came from a worker thread.
    EXPECT_EQ(recorder->threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// The first write fails in the handshake; the server receives no application data. The
// good certificate is the control: the same server prints what a trusted channel sends.
TEST_F(NetworkTLS, UncheckedServersGetNothing) {
    // The rejected cases each break one thing: the second keeps the trusted chain and changes the
    // name, the third keeps the address and changes the CA. An empty host leaves "HostName" out of
    // the record.
    struct Case {
        const char* what;
        const char* cert;
        const char* host;
        bool trusted;
    } cases[] = {
        {"trusted chain, address checked", "server", "", true},
        {"wrong host name", "server", "printer.invalid", false},
        {"CA not among the anchors", "strangers-server", "", false},
    };
    const std::string secret = "application data that must not leave\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case starts with an empty output file, so the check for no output can't
        // see the bytes printed in the trusted case.
        auto server = Server::quiet(*pki_, c.cert);
        ASSERT_GT(server->port(), 0);
        auto secure = channelTo(server->port(), c.host);
        ASSERT_TRUE(secure);
        const platform::Data payload(secret.begin(), secret.end());
        Dictionary error;
        EXPECT_EQ(secure->writeData(&payload, 10.0, &error), c.trusted);
        if (c.trusted) {
            // A finished write doesn't mean the server has printed the data yet, hence the wait
            // for all its bytes.
            EXPECT_EQ(server->waitForOutput(secret.size()), secret);
        } else {
            EXPECT_EQ(code(error), kDMDataChannelFailure);
            EXPECT_EQ(state(error), kDMDataChannelStateWrite);
            EXPECT_FALSE(secure->writeData(&payload, 10.0, &error));  // refused for good
            secure->close();
            server->stop();  // its output is complete
            EXPECT_EQ(server->output(), "");
        }
    }
}

// Each part has a block of its own, so its channel and server are gone before the next part
// starts.
TEST_F(NetworkTLS, TimeOutsClosesAndAServerThatGoesAway) {
    const platform::Data payload = lines(64);
    Dictionary error;
    {
        SCOPED_TRACE("0 s is refused");
        auto server = Server::echo(*pki_, "server");
        ASSERT_GT(server->port(), 0);
        auto secure = channelTo(server->port());
        ASSERT_TRUE(secure);
        EXPECT_FALSE(secure->writeData(&payload, 0.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);
        platform::Data data;
        EXPECT_FALSE(secure->readDataUpToLength(&data, 10, 0.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelInvalidArgument);

        // The earlier trace is still in scope, so a failure below is reported under both texts.
        SCOPED_TRACE("after close");
        // Success here shows that the two refusals left the channel usable, and that the errors
        // after close() come from closing.
        ASSERT_TRUE(secure->writeData(&payload, 10.0, &error)) << code(error);
        secure->close();
        EXPECT_FALSE(secure->writeData(&payload, 10.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelNotOpen);
        EXPECT_FALSE(secure->readDataUpToLength(&data, 10, 10.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelNotOpen);
        EXPECT_FALSE(secure->isOpened());
    }
    {
        SCOPED_TRACE("a silent server");
        SilentServer silent;
        ASSERT_GT(silent.port(), 0);
        auto secure = channelTo(silent.port());
        ASSERT_TRUE(secure);
        // The server is connected but silent, so the half second runs out in the handshake: a
        // write's time-out covers that too.
        EXPECT_FALSE(secure->writeData(&payload, 0.5, &error));
        EXPECT_EQ(code(error), kDMDataChannelTimedOut);
        EXPECT_EQ(state(error), kDMDataChannelStateWrite);
    }
    {
        SCOPED_TRACE("the server goes away");
        auto server = Server::echo(*pki_, "server");
        ASSERT_GT(server->port(), 0);
        auto secure = channelTo(server->port());
        ASSERT_TRUE(secure);
        // A full round trip first completes the handshake and takes the whole echo, so the later
        // read can meet nothing but the end of the connection.
        ASSERT_TRUE(secure->writeData(&payload, 10.0, &error)) << code(error);
        platform::Data echoed;
        ASSERT_TRUE(secure->readDataOfLength(&echoed, payload.size(), 10.0, &error)) << code(error);
        server->stop();
        // Must fail as not open rather than timed out: the end of the connection is noticed
        // without using up the 10 s.
        EXPECT_FALSE(secure->readDataUpToLength(&echoed, 10, 10.0, &error));
        EXPECT_EQ(code(error), kDMDataChannelNotOpen);
        EXPECT_EQ(state(error), kDMDataChannelStateRead);
    }
}
