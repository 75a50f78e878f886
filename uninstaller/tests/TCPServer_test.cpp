// The loopback listener: ports, errors, and peers told apart by uid.
#include "TCPServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "platform/foundation/Process.h"

namespace {

// Opens a blocking connection to the loopback address. The caller owns the descriptor; a refused
// connection gives -1 and leaves nothing open.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons() and htonl().
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or an error comes. It blocks while the other end stays open, so call
// it only when the close has been made to happen.
std::string readAll(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
}

}  // namespace

// The port is passed in and out: 0 lets the kernel choose a free one, and the chosen number is
// written back. getsockname() checks that number against the socket itself.
TEST(TCPServerTest, PortZeroReportsThePortAndAPortInUseIsAPosixError) {
    std::uint16_t port = 0;
    platform::Error error;
    const int fd = listeningSocketOnLocalPort(&port, &error);
    ASSERT_GE(fd, 0) << error.localizedDescription();
    EXPECT_NE(port, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohs(bound.sin_port), port);
    // The socket must be bound to the loopback address alone, so other machines can't reach it.
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // A copy, because the call may write to its port argument. The first listener stays open
    // meanwhile, which is what makes the port taken.
    std::uint16_t same = port;
    platform::Error inUse;
    EXPECT_EQ(listeningSocketOnLocalPort(&same, &inUse), -1);
    EXPECT_EQ(inUse.domain(), platform::kPOSIXErrorDomain);
    EXPECT_EQ(inUse.code(), EADDRINUSE);
    testsupport::application();
    // The variant with a handle reports the same failure by an empty handle. It works with the
    // event loop, so the application object is made first.
    EXPECT_FALSE(listeningHandleOnLocalPort(&same, [](int) {}, std::nullopt));
    ::close(fd);
}

TEST(TCPServerTest, BothWaysOfTellingThePeerAgree) {
    std::uint16_t port = 0;
    const int listener = listeningSocketOnLocalPort(&port);
    ASSERT_GE(listener, 0);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    int accepted = -1;
    // An accept that finds nothing answers -1 at once on a non-blocking listener. A hundred tries
    // 10 ms apart allow about one second.
    for (int i = 0; i < 100 && accepted < 0; ++i) {
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) ::usleep(10000);
    }
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(loopbackPeerUidFromProcNetTcp(accepted), ::geteuid());
    // Socket diagnostics may be missing on a system, so no answer here is only noted. The lookup
    // through /proc/net/tcp above and the combined one below must succeed regardless.
    if (const auto uid = loopbackPeerUidFromSockDiag(accepted)) {
        EXPECT_EQ(*uid, ::geteuid());
    }
    else std::fprintf(stderr, "socket diagnostics unavailable here; /proc/net/tcp answered\n");
    EXPECT_EQ(loopbackPeerUid(accepted), ::geteuid());
    // A listening socket is connected to nobody, so there is no uid to find.
    EXPECT_FALSE(loopbackPeerUid(listener)) << "no peer";
    ::close(client);
    ::close(accepted);
    ::close(listener);
}

TEST(TCPServerTest, APeerThatClosedItsSocketHasNoOwner) {
    // Closed before it was accepted: its end lingers ownerless, reported as uid 0 by the
    // kernel, which must not pass for root.
    std::uint16_t port = 0;
    const int listener = listeningSocketOnLocalPort(&port);
    ASSERT_GE(listener, 0);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    // The kernel completes the connection before it is accepted, so the client can write and close
    // while it still waits in the listener's queue.
    ASSERT_EQ(::write(client, "DONE\n", 5), 5);
    ::close(client);
    ::usleep(100000);
    // The queued connection can still be accepted after its client is gone. A descriptor alone
    // therefore proves nothing about who is at the other end.
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(loopbackPeerUidFromSockDiag(accepted));
    EXPECT_FALSE(loopbackPeerUidFromProcNetTcp(accepted));
    EXPECT_FALSE(loopbackPeerUid(accepted));
    ::close(accepted);
    ::close(listener);
}

TEST(TCPServerTest, APeerOfAnotherUidIsClosedAndTheRightOneRead) {
    testsupport::application();
    std::uint16_t port = 0;
    std::vector<int> accepted;
    // As root a peer of uid 65534 connects first; unprivileged, our own peer is the wrong one
    // when the listener expects root.
    const bool root = ::geteuid() == 0;
    // Run as root, the listener expects uid 0 and the peer of uid 65534 is the wrong one.
    // Otherwise it expects 12345, which the test's own uid is taken not to be.
    auto handle = listeningHandleOnLocalPort(&port, [&](int fd) { accepted.push_back(fd); }, root ? 0u : 12345u);
    ASSERT_TRUE(handle);

    int intruder = -1;
    pid_t intruderPid = -1;
    if (root) {
        // setpriv's child connects, writes "DONE" and waits for the close.
        const std::string script =
            "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " || exit 7; echo DONE >&3; cat <&3; exit 0";
        // /dev/tcp is a redirection bash performs itself, not a real file, so the script needs
        // bash. A failed connection exits with 7, which keeps it apart from the 0 that follows a
        // hang-up.
        auto pid = platform::process::spawn(
            "/usr/bin/setpriv", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c", script});
        ASSERT_TRUE(pid);
        intruderPid = *pid;
    } else {
        intruder = connectTo(port);
        ASSERT_GE(intruder, 0);
    }
    if (root) {
        // The intruder's end is closed by the listener: its cat ends and so does the process.
        int status = -1;
        bool ended = false;
        EXPECT_TRUE(testsupport::runUntil([&] {
            // waitpid() gives the process only once and fails afterwards. runUntil() asks again
            // after its loop, so the result has to be remembered in ended.
            ended = ended || ::waitpid(intruderPid, &status, WNOHANG) == intruderPid;
            return ended;
        }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it connected and was hung up on";
    } else {
        // Accepting and closing happen on the event loop. It must be served before readAll(),
        // which would otherwise wait for a close that never comes.
        testsupport::runFor(std::chrono::milliseconds(200));
        EXPECT_EQ(readAll(intruder), "") << "closed without a word";
        ::close(intruder);
    }
    EXPECT_TRUE(accepted.empty());
    // Without root the test can't make a peer of the expected uid, so the accepting half runs as
    // root only.
    if (!root) return;

    const int real = connectTo(port);
    ASSERT_GE(real, 0);
    ASSERT_EQ(::write(real, "DONE\n", 5), 5);
    EXPECT_TRUE(testsupport::runUntil([&] { return !accepted.empty(); }));
    ASSERT_EQ(accepted.size(), 1u);
    char buf[8] = {};
    // The peer check must not consume any data: all five bytes are still there. The zeroed buffer
    // of eight leaves a terminator for the string comparison.
    EXPECT_EQ(::read(accepted[0], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "DONE\n");
    ::close(real);
    ::close(accepted[0]);
}

TEST(TCPServerTest, AcceptPendingTakesWhatAlreadyWaits) {
    testsupport::application();
    std::uint16_t port = 0;
    std::vector<int> accepted;
    auto handle = listeningHandleOnLocalPort(&port, [&](int fd) { accepted.push_back(fd); }, ::geteuid());
    ASSERT_TRUE(handle);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    // The connection already waits in the queue, so a direct call takes it before returning. The
    // second call finds the queue empty and must return without blocking or repeating the
    // callback.
    handle->acceptPending();  // without serving the event loop
    ASSERT_EQ(accepted.size(), 1u);
    handle->acceptPending();
    EXPECT_EQ(accepted.size(), 1u) << "nothing else waits";
    ::close(client);
    ::close(accepted[0]);
}
