// labels: e2e
// The simulator as a program: started on test-chosen free ports of 127.0.0.1 in a folder
// of its own, driven through simprinterctl, spoken to over TCP, HTTP and SNMP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Scenario.h"
#include "TreeReader.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each wait takes its own deadline from this. Loops that poll in slices of one second can overrun
// it by about that much.
constexpr auto kBound = std::chrono::seconds(30);  // generous upper bound for every wait

// A file that cannot be opened reads as an empty string, which lets waitForLog start looking
// before the log exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output of a program run to its end (no shell).
struct Run {
    // Stays -1 when the pipe, the start or the wait fails, so a test that expects a particular
    // exit status also catches a program that never ran.
    int status = -1;
    std::string out;
};

// Runs argv[0] with its standard output on a pipe, collects that output until end of file, then
// waits for the exit status. Entries in env are added to the inherited environment; standard error
// is not captured.
Run runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    platform::process::SpawnOptions options;
    options.stdoutFd = pipeFds[1];
    if (!env.empty()) {
        std::vector<std::string> e;
        for (char** p = environ; *p; ++p) e.emplace_back(*p);
        e.insert(e.end(), env.begin(), env.end());
        options.environment = e;
    }
    const auto pid = platform::process::spawn(argv[0], argv, options);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, otherwise the read loop would never see end of
    // file. Reading comes before waiting because a program with more output than the pipe holds
    // would block and not exit.
    Run r;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (pid) r.status = platform::process::wait(*pid).value_or(-1);
    return r;
}

// Returns a connected blocking socket that the caller must close, or -1 with errno telling why.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // close may overwrite errno, and the offline test checks it for ECONNREFUSED after this
        // returns.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

struct HttpAnswer {
    // Remains 0 when no HTTP status line came back, which the tests use to mean that the
    // connection failed or was closed without an answer.
    int status = 0;
    std::string body;
};

// Sends raw bytes and reads the answer until the server closes.
HttpAnswer httpExchange(int port, const std::string& raw) {
    HttpAnswer answer;
    const int fd = connectTo(port);
    if (fd < 0) return answer;
    (void)platform::writeAll(fd, raw);
    ::shutdown(fd, SHUT_WR);
    // Just the sending side is shut down, so the server sees the end of the request while its
    // answer can still arrive.
    std::string all;
    char buffer[8192];
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, so a silent server
        // cannot hold the loop for good.
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is the server closing and a negative result an error such as a reset; either way
        // the bytes received so far are still evaluated.
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // In "HTTP/1.1 200 OK" the version and the blank take 9 characters, so the number starts at
    // offset 9 and atoi stops at the blank after 200.
    if (all.rfind("HTTP/1.", 0) == 0 && all.size() > 12) answer.status = std::atoi(all.c_str() + 9);
    // The first blank line ends the headers. What follows is returned as received, with no
    // transfer encoding undone.
    const auto split = all.find("\r\n\r\n");
    if (split != std::string::npos) answer.body = all.substr(split + 4);
    return answer;
}

// Asks for the connection to be closed because httpExchange reads until that happens. The target
// goes in as it stands, so percent-encoding is up to the caller.
HttpAnswer get(int port, const std::string& target) {
    return httpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: printer\r\nConnection: close\r\n\r\n");
}

// One running simulator with a folder of its own. The constructor starts the program and waits for
// its first line of output, and the destructor ends it and removes the folder. Constructors cannot
// report failure through a test assertion, so tests check ready() before they use ports or ctl.
class SimPrinter {
public:
    explicit SimPrinter(const std::string& scenario = SIMPRINTER_SCENARIO) {
        // A folder with a blank in its name, as a checkout anywhere may have.
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/sim printer XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern holds the real path
        // afterwards. An empty root_ marks failure and keeps the destructor from removing
        // anything.
        root_ = ::mkdtemp(pattern.data()) ? pattern : "";
        state_ = root_ + "/state";
        int pipeFds[2];
        // Returning here leaves pid_ at -1 and ready_ false, so the destructor has no process to
        // stop.
        if (root_.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = pipeFds[1];
        // The inherited bus address is dropped while copying, which makes the one appended below
        // the sole entry. The 24 compared characters include the equals sign, so a variable with a
        // longer name is not caught.
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        // No bus answers here, so the machine's avahi-daemon is never reached.
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");
        options.environment = env;
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", scenario, "--state", state_, "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(pipeFds[1]);
        // With the parent's write end closed, a program that dies during start-up shows as end of
        // file, and the loop ends at once instead of running to the deadline.
        std::string out;
        const auto deadline = Clock::now() + kBound;
        // Looks for a whole line because a single read may return just part of it.
        while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        // The ready text must open the output; any other first line, or none, counts as a failed
        // start.
        ready_ = out.rfind("simprinter: ready", 0) == 0;
        // The endpoints are read after the ready line because the automatically chosen ports are
        // not known to the test before that.
        if (ready_) endpoints_ = *platform::PropertyList::readFile(state_ + "/endpoints.plist")->dictionary();
    }
    ~SimPrinter() {
        if (pid_ > 0) {
            // Asks for an orderly end first and falls back to SIGTERM when the control program
            // reports failure, for instance because the simulator no longer answers.
            if (ctl({"quit"}).status != 0) ::kill(pid_, SIGTERM);
            // Reaps the process, and comes before the removal so that the simulator is not still
            // writing into a folder being deleted.
            platform::process::wait(pid_);
        }
        if (!root_.empty()) runProgram({"/bin/rm", "-rf", root_});
    }

    bool ready() const { return ready_; }
    int port(const char* key) const { return static_cast<int>(simprinter::lookup(endpoints_, key).toInt()); }
    const platform::Dictionary& endpoints() const { return endpoints_; }
    const std::string& state() const { return state_; }
    // Runs the control program to its end with the given words. The state folder selects the
    // instance, so simulators of several tests can run side by side. The words are taken by value
    // because the program name and the folder are inserted in front of them.
    Run ctl(std::vector<std::string> words) const {
        words.insert(words.begin(), {SIMPRINTERCTL_PROGRAM, "--state", state_});
        return runProgram(words);
    }
    // Waits until the action log holds text.
    bool waitForLog(const std::string& text) const {
        const auto deadline = Clock::now() + kBound;
        while (Clock::now() < deadline) {
            // Reads the whole log anew each round and matches anywhere in it, so an older entry
            // satisfies the wait too. Callers need text specific to the event, such as "job 2:
            // receiving".
            if (readFile(state_ + "/actions.log").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    pid_t pid() const { return pid_; }

private:
    std::string root_, state_;
    // Also the value after a failed start; the destructor signals and waits for positive ids
    // alone.
    pid_t pid_ = -1;
    bool ready_ = false;
    platform::Dictionary endpoints_;
};

TEST(SimPrinter, EndpointsNameTheChosenPortsAndTheFolderIsPrivate) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const int ip = sim.port("IPPort"), http = sim.port("HTTPPort"), snmp = sim.port("SNMPPort");
    EXPECT_GT(ip, 0);
    // These are the customary ports for raw printing, HTTP and SNMP; automatic choice must stay
    // off them so that a test does not depend on what else the machine runs.
    EXPECT_NE(ip, 9100);
    EXPECT_NE(http, 80);
    EXPECT_NE(snmp, 161);
    const std::string uri = simprinter::lookup(sim.endpoints(), "DeviceURI").stringOr();
    EXPECT_EQ(uri.rfind("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1", 0), 0u) << uri;
    // Searched as one string, so the order of the three parameters is fixed along with their
    // values.
    EXPECT_NE(uri.find("&IPPort=" + std::to_string(ip) + "&HTTPPort=" + std::to_string(http) +
                       "&SNMPPort=" + std::to_string(snmp)), std::string::npos) << uri;
    EXPECT_EQ(simprinter::lookup(sim.endpoints(), "PrintURI").stringOr(), "socket://127.0.0.1:" + std::to_string(ip));
    EXPECT_EQ(simprinter::lookup(sim.endpoints(), "DNSSD"), platform::Value(false));  // no avahi-daemon answers here
    struct stat st {};
    ASSERT_EQ(::stat(sim.state().c_str(), &st), 0);
    // Masking with 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((sim.state() + "/control.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 covers group and others, so the owner's bits may differ without failing the
    // test.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SimPrinter, RefusesWildcardAddressesAndBadScenarios) {
    const auto wildcard = runProgram({SIMPRINTER_PROGRAM, "--scenario", SIMPRINTER_SCENARIO, "--state", "/nonexistent/x",
                                      "--address", "0.0.0.0", "--ports", "auto"});
    // Status 2 is expected for the refused address and 1 for the refused scenario below, so the
    // two exit codes must stay distinct.
    EXPECT_EQ(wildcard.status, 2);
    char dir[] = "/tmp/simprinter-bad-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string bad = std::string(dir) + "/bad.plist";
    // Identity is a string here where a dict is required; the property list itself is well-formed.
    std::ofstream(bad) << "<plist><dict><key>Identity</key><string>x</string></dict></plist>";
    const auto refused = runProgram({SIMPRINTER_PROGRAM, "--scenario", bad, "--state", std::string(dir) + "/s", "--ports", "auto"});
    EXPECT_EQ(refused.status, 1);
    runProgram({"/bin/rm", "-rf", dir});
}

TEST(SimPrinter, ControlChangeReachesTreeAndWaitingFeed) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const int http = sim.port("HTTPPort");
    HttpAnswer feed;
    // The request may reach the simulator before or after the change is made. Asking for what came
    // after 0 makes both orders work: an early request waits, a late one finds the change already
    // recorded.
    std::thread poll([&] { feed = get(http, "/xdm/feed/changes?after=0&wait=30"); });
    ASSERT_EQ(sim.ctl({"set", "Supplies/K/level", "7"}).status, 0);
    // The thread writes feed, so it must not be read before the join.
    poll.join();
    ASSERT_EQ(feed.status, 200);
    const auto changes = treereader::read(feed.body);
    ASSERT_TRUE(changes);
    // One set must yield exactly one entry, not one per tree or per level of the path.
    ASSERT_EQ(changes->children.size(), 1u);
    EXPECT_EQ(simprinter::lookup(changes->children[0].attributes, "path").stringOr(), "Supplies/K/level");

    const auto tree = get(http, "/xdm/trees/Supplies");
    ASSERT_EQ(tree.status, 200);
    EXPECT_EQ(treereader::read(tree.body)->content["K"]["level"], platform::Value(7));

    // The level is an integer, so a word is refused; the control program passes the refusal on as
    // status 1.
    const auto refused = sim.ctl({"set", "Supplies/K/level", "empty"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(readFile(sim.state() + "/actions.log").find("control: set Supplies/K/level 7"), std::string::npos);
}

TEST(SimPrinter, PanelEventArrivesAndItsAckIsLogged) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const int http = sim.port("HTTPPort");
    HttpAnswer feed;
    std::thread poll([&] { feed = get(http, "/xdm/feed/panel?after=0&wait=30"); });
    ASSERT_EQ(sim.ctl({"raise", "panel", "Scan", "destination=Desk"}).status, 0);
    poll.join();
    const auto events = treereader::read(feed.body);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->children.size(), 1u);
    // The sequence number is taken from the feed and sent back in the acknowledgement, as a client
    // would do it, rather than assumed to be 1.
    const std::string seq = simprinter::lookup(events->children[0].attributes, "seq").stringOr();
    EXPECT_EQ(httpExchange(http, "POST /xdm/panel/ack?seq=" + seq + " HTTP/1.1\r\nHost: p\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").status, 200);
    EXPECT_TRUE(sim.waitForLog("http: ack panel Scan sequence " + seq));
}

// The fixed seed gives the same bytes on each call, so a failure can be repeated. The bytes cover
// the full range including zero and line breaks, so treating the job as text would show up.
std::string pattern(std::size_t size) {
    std::mt19937 random(90);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

TEST(SimPrinter, OneMebibyteJobIsCapturedIntact) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const std::string job = pattern(1 << 20);
    const int fd = connectTo(sim.port("IPPort"));
    ASSERT_GE(fd, 0);
    // 1 << 20 is 1048576, the count the log entry must state.
    ASSERT_TRUE(platform::writeAll(fd, job));
    ::close(fd);
    // The capture is compared after the log reports it, since closing the socket does not mean the
    // simulator has read all the data yet.
    ASSERT_TRUE(sim.waitForLog("job 1: 1048576 bytes captured"));
    EXPECT_EQ(readFile(sim.state() + "/captures/job-0001.prn"), job);
    struct stat st {};
    ::stat((sim.state() + "/captures/job-0001.prn").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SimPrinter, JobsAreReadAsTheDeviceReadsThem) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    // Each file gets its own connection, and each connection is one job, so the order of this list
    // decides which is job 1 and which is job 2.
    for (const char* fixture : {"two-pages.prn", "truncated.prn"}) {
        const int fd = connectTo(sim.port("IPPort"));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(platform::writeAll(fd, readFile(std::string(TEST_DATA_DIR) + "/" + fixture)));
        ::close(fd);
    }
    EXPECT_TRUE(sim.waitForLog("job 1: read as printer data: language TESSEL, 2 pages (16x4, 16x8 pixels) rebuilt"));
    ASSERT_TRUE(sim.waitForLog("job 2: framing fault: "));
    // The truncated job must still be reported, with the count of pages completed before the
    // fault.
    EXPECT_NE(readFile(sim.state() + "/actions.log").find("0 pages rebuilt before it"), std::string::npos);
}

TEST(SimPrinter, StallBlocksTheSenderUntilReleased) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(sim.ctl({"stall", "on"}).status, 0);
    // 16 << 20 is 16777216 bytes, chosen larger than the socket buffers on both ends can absorb,
    // so a stalled reader has to block the sender.
    const std::string job = pattern(16 << 20);
    const int fd = connectTo(sim.port("IPPort"));
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // The socket is non-blocking from here on, so a full buffer comes back as EAGAIN instead of
    // hanging the test.
    std::size_t sent = 0;
    // Write until the socket refuses more: the device reads nothing, so that comes long before the end.
    while (sent < job.size()) {
        const ssize_t n = ::send(fd, job.data() + sent, job.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // A full buffer may be a passing state while the kernel still moves data, so the stall
            // counts as proven after 300 ms without room.
            if (::poll(&p, 1, 300) == 0) break;  // still blocked: the stall holds
            continue;
        }
        // An error other than EAGAIN, such as a reset, fails the test: a stall must hold the
        // connection open.
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, job.size());
    ASSERT_EQ(sim.ctl({"stall", "off"}).status, 0);
    const auto deadline = Clock::now() + kBound;
    // Resumes at the first unsent byte. The comparison with the capture at the end then shows that
    // nothing was lost or repeated across the stall.
    while (sent < job.size() && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::send(fd, job.data() + sent, job.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ASSERT_EQ(sent, job.size());
    ASSERT_TRUE(sim.waitForLog("job 1: 16777216 bytes captured"));
    EXPECT_EQ(readFile(sim.state() + "/captures/job-0001.prn"), job);
}

TEST(SimPrinter, SlowPortStillTakesTheWholeJobAndCloseCutsIt) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(sim.ctl({"stall", "slow", "200000"}).status, 0);
    // 256 << 10 is 262144 bytes. The job has to be fully captured within the bound of waitForLog,
    // so a larger job or a slower rate may need a longer wait.
    const std::string job = pattern(256 << 10);
    int fd = connectTo(sim.port("IPPort"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::writeAll(fd, job));
    ::close(fd);
    ASSERT_TRUE(sim.waitForLog("job 1: 262144 bytes captured"));
    EXPECT_EQ(readFile(sim.state() + "/captures/job-0001.prn"), job);

    // A job cut by the device is logged as cut, and the sender's writes fail.
    ASSERT_EQ(sim.ctl({"stall", "on"}).status, 0);
    fd = connectTo(sim.port("IPPort"));
    ASSERT_GE(fd, 0);
    // A thousand bytes fit into the socket buffers, so this blocking write returns although the
    // device is reading nothing.
    ASSERT_TRUE(platform::writeAll(fd, job.substr(0, 1000)));
    // Makes sure the simulator has taken the connection before it is told to close it; otherwise
    // there might be no job to cut.
    ASSERT_TRUE(sim.waitForLog("job 2: receiving"));
    ASSERT_EQ(sim.ctl({"stall", "close"}).status, 0);
    ASSERT_TRUE(sim.waitForLog("(connection closed by the device)"));
    bool failed = false;
    // The first send after the peer closes can still succeed, since the kernel learns of the reset
    // later, hence several tries. MSG_NOSIGNAL turns the broken pipe into an error return instead
    // of a signal that would end the test program.
    for (int i = 0; i < 64 && !failed; ++i) failed = ::send(fd, job.data(), job.size(), MSG_NOSIGNAL) < 0;
    EXPECT_TRUE(failed);
    ::close(fd);
}

TEST(SimPrinter, OfflineRefusesJobsAndRequests) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(sim.ctl({"offline", "on"}).status, 0);
    EXPECT_EQ(connectTo(sim.port("IPPort")), -1);
    // Reads the errno that connectTo preserved, so no other call may come between the two checks.
    EXPECT_EQ(errno, ECONNREFUSED);
    // The two ports behave differently when offline: the print port refuses the connection, while
    // the HTTP port accepts it and answers 503.
    EXPECT_EQ(get(sim.port("HTTPPort"), "/xdm/discovery").status, 503);
    ASSERT_EQ(sim.ctl({"offline", "off"}).status, 0);
    const int fd = connectTo(sim.port("IPPort"));
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(get(sim.port("HTTPPort"), "/xdm/discovery").status, 200);
}

TEST(SimPrinter, BadHttpIsRefused) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const int http = sim.port("HTTPPort");
    // Computes the length from the body, so these requests are well framed and are refused for
    // their type or content.
    const auto post = [](const std::string& type, const std::string& body) {
        return "POST /xdm/command HTTP/1.1\r\nHost: p\r\nContent-Type: " + type + "\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string raw;
        int status;
    } const cases[] = {
        {"garbage", "GARBAGE\r\n\r\n", 0},
        {"no host", "GET /xdm/discovery HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"header too large", "GET /xdm/discovery HTTP/1.1\r\nHost: p\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", 431},
        {"body too large", "POST /xdm/command HTTP/1.1\r\nHost: p\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                           "Content-Length: 70000\r\n\r\n" + std::string(70000, 'a'), 413},
        {"traversal", "GET /xdm/trees/../../../etc/passwd HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", 404},
        {"entity", post("application/xml", "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                           "<command xmlns=\"urn:orvane:device-tree:1\" name=\"a\">&x;</command>"), 400},
        {"json command", post("application/json", "{}"), 415},
        {"wrong method", "PUT /xdm/trees/Supplies HTTP/1.1\r\nHost: p\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
    };
    // One simulator takes all the cases in turn, each on a new connection, so damage done by one
    // bad request would show in those after it.
    for (const auto& c : cases) {
        const auto answer = httpExchange(http, c.raw);
        // 0: the server closed the connection without an answer.
        EXPECT_EQ(answer.status, c.status) << c.what;
    }
    EXPECT_EQ(get(http, "/xdm/discovery").status, 200);  // still serving
}

// The request log names what reached the device, one line per request, even for a path
// that carries a line break or is refused.
TEST(SimPrinter, RequestLogHasOneLinePerRequest) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const std::string logPath = simprinter::lookup(sim.endpoints(), "HTTPLog").stringOr();
    ASSERT_EQ(logPath, sim.state() + "/http.log");
    const int http = sim.port("HTTPPort");
    EXPECT_EQ(get(http, "/xdm/discovery").status, 200);
    EXPECT_EQ(get(http, "/xdm/trees/Supplies").status, 200);
    get(http, "/xdm/trees/a%0AGET%20/xdm/trees/forged");
    httpExchange(http, "PUT /xdm/trees/Supplies HTTP/1.1\r\nHost: p\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The log is split at line breaks, so a decoded %0A in the third request would give five lines
    // instead of four.
    std::vector<std::string> lines;
    std::istringstream in(readFile(logPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << readFile(logPath);
    EXPECT_EQ(lines[0], "GET /xdm/discovery");
    EXPECT_EQ(lines[1], "GET /xdm/trees/Supplies");
    EXPECT_EQ(lines[2].rfind("GET /xdm/trees/a%", 0), 0u) << lines[2];
    // "GET " is 4 characters, so the search starts at the path. A blank found there would mean
    // that %20 was written decoded, making the path look like further fields.
    EXPECT_EQ(lines[2].find(' ', 4), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "PUT /xdm/trees/Supplies");
}

TEST(SimPrinter, SnmpGetAndSetWithTheScenarioCommunities) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    const std::string agent = "127.0.0.1:" + std::to_string(sim.port("SNMPPort"));
    // The tools read and write only the test's folder: no machine configuration, MIBs or state.
    const std::vector<std::string> env = {"SNMPCONFPATH=" + sim.state(), "SNMP_PERSISTENT_DIR=" + sim.state(),
                                          "MIBS=", "HOME=" + sim.state()};
    // The options give numeric object names and a short timeout with one retry. The caller's
    // arguments follow, so the cases that expect silence can pass their own -t and -r and give up
    // sooner.
    const auto snmp = [&](const char* tool, std::vector<std::string> args) {
        std::vector<std::string> argv = {std::string("/usr/bin/") + tool, "-v2c", "-On", "-t", "2", "-r", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, env);
    };
    auto r = snmp("snmpget", {"-c", "public", agent, "1.3.6.1.2.1.43.5.1.1.17.1", "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"SIMQX90000001\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MFG:Orvane;MDL:QX90;"), std::string::npos) << r.out;

    // Supplies follow the tree: a control change shows in the Printer-MIB level of the fourth supply.
    ASSERT_EQ(sim.ctl({"set", "Supplies/K/level", "12"}).status, 0);
    // Both object names end in 1.4, which picks the fourth supply; its description confirms that
    // the level belongs to the black cartridge that was changed.
    r = snmp("snmpget", {"-c", "public", agent, "1.3.6.1.2.1.43.11.1.1.9.1.4", "1.3.6.1.2.1.43.11.1.1.6.1.4"});
    EXPECT_NE(r.out.find("= INTEGER: 12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Black ink cartridge"), std::string::npos) << r.out;

    // Writes with one community and reads back with the other, so the value must have been stored
    // and not merely echoed. The log names the object relative to the scenario's own branch:
    // 1.3.6.1.4.1.32473.1.4.1.0 appears as 1.4.1.0.
    r = snmp("snmpset", {"-c", "private", agent, "1.3.6.1.4.1.32473.1.4.1.0", "s", "archive-host"});
    ASSERT_EQ(r.status, 0) << r.out;
    r = snmp("snmpget", {"-c", "public", agent, "1.3.6.1.4.1.32473.1.4.1.0"});
    EXPECT_NE(r.out.find("\"archive-host\""), std::string::npos) << r.out;
    EXPECT_TRUE(sim.waitForLog("snmp: set mgl FaxArchiveHostName (1.4.1.0) archive-host"));

    // The read community cannot write; a read-only object refuses; a wrong community gets no answer.
    EXPECT_NE(snmp("snmpset", {"-t", "1", "-r", "0", "-c", "public", agent, "1.3.6.1.4.1.32473.1.4.1.0", "s", "x"}).status, 0);
    // Uses the community that may write, so the refusal comes from the object itself.
    r = snmp("snmpset", {"-c", "private", agent, "1.3.6.1.4.1.32473.1.1.1.0", "s", "x"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(snmp("snmpget", {"-t", "1", "-r", "0", "-c", "guess", agent, "1.3.6.1.2.1.43.5.1.1.17.1"}).status, 0);
    r = snmp("snmpwalk", {"-c", "public", agent, "1.3.6.1.4.1.32473"});
    EXPECT_NE(r.out.find(".1.3.6.1.4.1.32473.1.1.1.0 = STRING: \"QX90.2026.11\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.4.1.32473.1.4.1.0 = STRING: \"archive-host\""), std::string::npos) << r.out;
}

TEST(SimPrinter, TimedStepsRunInOrder) {
    char dir[] = "/tmp/simprinter-steps-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    auto scenario = platform::PropertyList::readFile(SIMPRINTER_SCENARIO);
    ASSERT_TRUE(scenario);
    platform::Dictionary s = *scenario->dictionary();
    // Replaces the steps in a copy of the default scenario. The later one is listed first, so
    // running them in file order would fail the comparison below.
    s.set("Steps", platform::Array{
        platform::Dictionary{{"At", 0.2}, {"Command", platform::Array{"raise", "alert", "CoverOpen"}}},
        platform::Dictionary{{"At", 0.1}, {"Command", platform::Array{"set", "Covers/TopCover/state", "1"}}},
    });
    const std::string path = std::string(dir) + "/steps.plist";
    ASSERT_TRUE(platform::PropertyList::writeFile(path, s, platform::PropertyList::Format::XML));
    {
        // The inner scope ends the simulator before the folder that holds its scenario is removed.
        SimPrinter sim(path);
        ASSERT_TRUE(sim.ready());
        // Waiting for the later step is enough, as the earlier one must be in the log by then.
        ASSERT_TRUE(sim.waitForLog("step: raise alert CoverOpen"));
        const std::string log = readFile(sim.state() + "/actions.log");
        // If the set entry were absent, find would return npos, the largest value, and the
        // comparison would fail as it should.
        EXPECT_LT(log.find("step: set Covers/TopCover/state 1"), log.find("step: raise alert CoverOpen"));
        const auto alerts = treereader::read(get(sim.port("HTTPPort"), "/xdm/trees/Alerts").body);
        EXPECT_EQ(alerts->content["CoverOpen"]["sequenceNumber"], platform::Value(1));
    }
    runProgram({"/bin/rm", "-rf", dir});
}

}  // namespace
