// labels: cupsd
// Print queues from a private cupsd of the test's own, on a free loopback port.
#include "device-model/ADMPrintQueueManager.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FreePort.h"
#include "platform/foundation/Process.h"

namespace {

using devicetest::freePort;

// A connection that is accepted is enough; nothing is sent, and the socket is closed at once.
bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class PrivateCupsd {
public:
    PrivateCupsd() {
        std::string pattern = (std::filesystem::temp_directory_path() / "device model cupsd XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) ? pattern : "";
        if (root_.empty()) return;
        // mkdtemp makes the folder for its owner alone, while the configuration below names lp as
        // the user, who must be able to pass through it.
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        for (const char* d : {"conf", "spool/tmp", "log", "cache", "state"}) std::filesystem::create_directories(root_ + "/" + d);
        port_ = freePort();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before cupsd is started. The same holds for the two files that follow.
        std::ofstream(root_ + "/conf/cupsd.conf") << "Listen 127.0.0.1:" << port_
                                                   << "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        // Everything cupsd writes goes under the test's own folder; only its helper programs are
        // taken from the system.
        std::ofstream(root_ + "/conf/cups-files.conf")
            << "ServerRoot " << root_ << "/conf\nServerBin /usr/lib/cups\nRequestRoot " << root_ << "/spool\nTempDir " << root_
            << "/spool/tmp\nCacheDir " << root_ << "/cache\nStateDir " << root_ << "/state\nErrorLog " << root_
            << "/log/error_log\nAccessLog " << root_ << "/log/access_log\nPageLog " << root_
            << "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n";
        // Raw queues, read by cupsd at its start.
        std::ofstream(root_ + "/conf/printers.conf")
            << "<Printer QX90_Desk>\nDeviceURI socket://127.0.0.1:9100\nState Idle\nAccepting Yes\n</Printer>\n"
               "<Printer QX90_Lab>\nDeviceURI simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.2\nState Idle\nAccepting Yes\n</Printer>\n";
        // The -f option keeps cupsd in the foreground, so this process id is the server itself and
        // the destructor's signal and wait reach it.
        pid_ = platform::process::spawn(CUPSD_PROGRAM, {"cupsd", "-f", "-c", root_ + "/conf/cupsd.conf", "-s", root_ + "/conf/cups-files.conf"})
                   .value_or(-1);
        // The port is tried every 50 milliseconds for up to 30 seconds. A failed start leaves the
        // id at -1 and skips the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && !answers(port_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivateCupsd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting for the exit comes before the removal, since a running server could still
            // write to its spool and logs.
            platform::process::wait(pid_);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The port is tried again here, so a server that did not come up in time, or has gone since,
    // is not reported as ready.
    bool ready() const { return pid_ > 0 && answers(port_); }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::string root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST(PrintQueuesTest, PrivateCupsdQueuesWithTheirDeviceURIs) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.ready());
    // The library's default server has to be changed before the queues are asked for, or the list
    // would come from the machine's usual one.
    cupsSetServer(cupsd.server().c_str());
    const auto queues = ADMPrintQueueManager::sharedManager()->printQueues();
    // A wrong count ends the test here, because the lines below index both entries. They also
    // expect QX90_Desk ahead of QX90_Lab.
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_EQ(queues[0]->name(), "QX90_Desk");
    EXPECT_EQ(queues[0]->uri(), "socket://127.0.0.1:9100");
    EXPECT_EQ(queues[1]->name(), "QX90_Lab");
    EXPECT_EQ(queues[1]->uri(), "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.2");
}

TEST(PrintQueuesTest, NoServerNoQueues) {
    // The port was bound and closed again a moment ago, so nothing should be listening on it.
    // Setting the server here also keeps the result free of what the other test left behind. An
    // unreachable server has to give an empty list.
    cupsSetServer(("127.0.0.1:" + std::to_string(freePort())).c_str());
    EXPECT_TRUE(ADMPrintQueueManager::sharedManager()->printQueues().empty());
}

}  // namespace
