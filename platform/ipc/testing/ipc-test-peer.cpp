// ipc-test-peer: the other process of the bus suites. One command per run:
//   post <session|all> <name> <object> <count> [immediate] [linger]
//                       posts count notices, prints "posted"; linger: stays until stdin ends
//   post-lines [all]    posts one notice per stdin line "name<TAB>object", then "end";
//                       stays until killed
//   probe <name>        observes name in its own session; after a line on stdin posts a
//                       closing notice to itself and prints "received <n>" once it is back
//   hold <busName>      calls Register on busName's "/test" object, prints "registered", waits
//   calls <busName> <tag> <n>   calls Record n times; prints each answer, then "done"
//   launch <busName> <log> <quitAfter>   serves launch requests, one log line per URL (and
//                       per string option of an Open); after quitAfter requests (or a Reopen)
//                       it stops serving and exits
//   forward <busName> [url...]   hands the URLs to a running owner; exit 0, or 3 when none runs
//   post-shared <session|all> <name> <object> <refs> <size>   posts, as a raw signal, user info
//                       whose array holds refs references to one size-byte data object;
//                       prints "posted"
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ipc/BusProxy.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/LaunchRequest.h"

using namespace platform;

namespace {

void appendLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string s = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, s.data(), s.size());
    ::fsync(fd);
    ::close(fd);
}

void runUntil(const std::atomic<bool>& flag, double seconds) {
    auto loop = RunLoop::main();
    auto keeper = Timer::create(kDistantFuture, std::chrono::hours(1), [](Timer&) {});
    loop->addTimer(keeper, kDefaultRunLoopMode);
    const auto end = Clock::now() + secondsToDuration(seconds);
    while (!flag && Clock::now() < end) loop->runMode(kDefaultRunLoopMode, 0.05, true);
    keeper->invalidate();
}

int post(const std::vector<std::string>& a) {
    if (a.size() < 6) return 2;
    unsigned options = a[2] == "all" ? unsigned(DistributedNotificationCenter::kPostToAllSessions) : 0u;
    bool linger = false;
    for (std::size_t i = 6; i < a.size(); ++i) {
        if (a[i] == "immediate") options |= DistributedNotificationCenter::kDeliverImmediately;
        if (a[i] == "linger") linger = true;
    }
    const int count = std::stoi(a[5]);
    for (int i = 0; i < count; ++i) {
        Dictionary info{{"Index", Value(i)}, {"Flag", Value(true)}, {"Current User Name", Value("root")}};
        Error e;
        if (!DistributedNotificationCenter::defaultCenter().post(a[3], a[4], info, options, &e)) {
            std::printf("error %s\n", e.localizedDescription().c_str());
            return 1;
        }
    }
    std::printf("posted\n");
    std::fflush(stdout);
    if (linger) {
        std::string line;
        std::getline(std::cin, line);  // stays connected until told
    }
    return 0;
}

// Posts one notice per stdin line "name<TAB>object", then "end" with object "".
int postLines(const std::vector<std::string>& a) {
    const unsigned options = a.size() > 2 && a[2] == "all" ? unsigned(DistributedNotificationCenter::kPostToAllSessions) : 0u;
    std::string line;
    int i = 0;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Dictionary info{{"Index", Value(i++)}, {"Flag", Value(true)}, {"Off", Value(false)}};
        if (!DistributedNotificationCenter::defaultCenter().post(line.substr(0, tab), line.substr(tab + 1), info, options))
            return 1;
    }
    if (!DistributedNotificationCenter::defaultCenter().post("end", "", {}, options)) return 1;
    std::printf("posted\n");
    std::fflush(stdout);
    // Stays connected until ended, so receivers can still ask the bus who it is.
    for (;;) ::pause();
}

int probe(const std::vector<std::string>& a) {
    if (a.size() < 3) return 2;
    auto& center = DistributedNotificationCenter::defaultCenter();
    int received = 0;
    std::atomic<bool> done{false};
    auto o1 = center.addObserver(a[2], std::nullopt, [&](const DistributedNotification&) { ++received; });
    auto o2 = center.addObserver("probe-end", std::nullopt, [&](const DistributedNotification&) { done = true; });
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    if (!center.post("probe-end", "", {}, 0)) return 1;
    runUntil(done, 20);
    std::printf("received %d\n", received);
    std::fflush(stdout);
    return done ? 0 : 1;
}

// A binary list {"List": [refs x one data object of size bytes]}: small as sent, huge once
// each reference is decoded on its own.
std::string sharedReferences(std::uint32_t refs, std::uint32_t size) {
    auto be = [](std::string& s, std::uint64_t v, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    };
    std::string b = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.push_back(b.size());  // 0: the dictionary
    b += "\xD1\x01\x02";
    offsets.push_back(b.size());  // 1: its key
    b += "\x54List";
    offsets.push_back(b.size());  // 2: the array
    b += "\xAF\x12";
    be(b, refs, 4);
    for (std::uint32_t i = 0; i < refs; ++i) b += "\x03";
    offsets.push_back(b.size());  // 3: the shared data
    b += "\x4F\x12";
    be(b, size, 4);
    b.append(size, 'x');
    const std::uint64_t table = b.size();
    for (auto o : offsets) be(b, o, 4);
    b.append(6, '\0');
    b += '\x04';
    b += '\x01';
    be(b, offsets.size(), 8);
    be(b, 0, 8);
    be(b, table, 8);
    return b;
}

int postShared(const std::vector<std::string>& a) {
    if (a.size() < 7) return 2;
    const std::string bytes = sharedReferences(static_cast<std::uint32_t>(std::stoul(a[5])),
                                               static_cast<std::uint32_t>(std::stoul(a[6])));
    sd_bus* bus = nullptr;
    int r = a[2] == "all" ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    sd_bus_message* m = nullptr;
    if (r >= 0)
        r = sd_bus_message_new_signal(bus, &m, std::string(kDistributedNotificationPath).c_str(),
                                      std::string(kDistributedNotificationInterface).c_str(),
                                      std::string(kDistributedNotificationMember).c_str());
    if (r >= 0) r = sd_bus_message_append(m, "ss", a[3].c_str(), a[4].c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    if (r >= 0) r = sd_bus_flush(bus);
    sd_bus_message_unref(m);
    sd_bus_flush_close_unref(bus);
    std::printf(r >= 0 ? "posted\n" : "error %d\n", r);
    std::fflush(stdout);
    return r >= 0 ? 0 : 1;
}

int hold(const std::vector<std::string>& a) {
    if (a.size() < 3) return 2;
    BusProxy proxy(a[2], "/test");
    Error e;
    if (!proxy.call("Register", {}, 10, &e)) {
        std::printf("error %s\n", e.localizedDescription().c_str());
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

int calls(const std::vector<std::string>& a) {
    if (a.size() < 5) return 2;
    BusProxy proxy(a[2], "/test");
    const int n = std::stoi(a[4]);
    for (int i = 0; i < n; ++i) {
        Error e;
        auto r = proxy.call("Record", {Value(a[3] + "-" + std::to_string(i))}, 20, &e);
        if (!r) {
            std::printf("error %s\n", e.localizedDescription().c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(r->empty() ? -1 : r->front().toInt(-1)));
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

int launch(const std::vector<std::string>& a) {
    if (a.size() < 5) return 2;
    const std::string log = a[3];
    const int quitAfter = std::stoi(a[4]);
    int handled = 0;
    std::atomic<bool> quit{false};
    LaunchRequestServer::Handlers h;
    h.openURL = [&](const std::string& url) {
        appendLine(log, "url " + url);
        if (++handled >= quitAfter) quit = true;
    };
    h.open = [&](const Dictionary& options) {
        for (const auto& [key, value] : options)
            if (const std::string* s = value.string()) appendLine(log, "open " + key + "=" + *s);
        if (++handled >= quitAfter) quit = true;
    };
    h.reopen = [&] {
        appendLine(log, "reopen");
        quit = true;
    };
    LaunchRequestServer server(a[2], h);
    Error e;
    if (!server.start(&e)) {
        appendLine(log, "taken " + e.localizedDescription());
        return 1;
    }
    appendLine(log, "started");
    runUntil(quit, 60);
    server.stop();
    appendLine(log, "stopped");
    return 0;
}

int forward(const std::vector<std::string>& a) {
    if (a.size() < 3) return 2;
    std::vector<std::string> urls(a.begin() + 3, a.end());
    Error e;
    if (LaunchRequestClient::forwardToRunningOwner(a[2], urls, &e)) return 0;
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv, argv + argc);
    if (a.size() < 2) return 2;
    RunLoop::main();
    const std::string& cmd = a[1];
    if (cmd == "post") return post(a);
    if (cmd == "post-lines") return postLines(a);
    if (cmd == "post-shared") return postShared(a);
    if (cmd == "probe") return probe(a);
    if (cmd == "hold") return hold(a);
    if (cmd == "calls") return calls(a);
    if (cmd == "launch") return launch(a);
    if (cmd == "forward") return forward(a);
    return 2;
}
