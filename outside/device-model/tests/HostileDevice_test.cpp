// labels: concurrency
// The refresher and the front-panel monitor against a scripted hostile device on loopback:
// answers that each pass every per-document check but together would grow memory without
// end, answers that would make a client poll or publish in a tight loop, documents whose
// shape costs the parser minutes, and a panel feed that repeats its events.
#include <gtest/gtest.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../src/DMDeviceRefresher.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMDeviceEventMonitor.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Kept as a ready-made attribute, to be spliced in after the element name of each root the scripts
// build.
const std::string kNS = R"(xmlns="urn:orvane:device-tree:1")";

// One request as the script sees it.
struct Request {
    std::string path;
    std::map<std::string, std::string> arguments;
    // A missing argument and an empty one both give an empty string. The scripts rely on this to
    // tell a feed poll with "wait" from one without.
    std::string argument(const std::string& key) const {
        auto it = arguments.find(key);
        return it == arguments.end() ? std::string() : it->second;
    }
};

// A device on a free loopback port answering what the script returns; counts requests by path.
class HostileDevice {
public:
    using Script = std::function<std::string(const Request&, int* status)>;
    // Port 0 lets the system choose, and the port it chose is read back from the daemon; if the
    // start fails, port_ stays 0. The daemon is started in the body, when the lock and the counts
    // already exist, because a request may come in at once. Each connection has its own thread, so
    // a script that changes state needs a lock of its own.
    explicit HostileDevice(Script script) : script_(std::move(script)) {
        daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                                   &HostileDevice::answer, this, MHD_OPTION_SOCK_ADDR, loopback(), MHD_OPTION_END);
        if (const MHD_DaemonInfo* info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr)
            port_ = info->port;
    }
    // Stopping joins the daemon's threads while the script and the counts are still alive. The
    // state a script captures by reference has to outlive the device, which is why the tests
    // declare it first.
    ~HostileDevice() {
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }
    // A path that was not asked for counts as 0. A request is counted before its script runs, so
    // the number includes answers still being made.
    int requests(const std::string& path) const {
        std::lock_guard guard(lock_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    // The daemon gets only a pointer, so the address is static. Its port is left at zero, which
    // asks the system for a free one.
    static sockaddr* loopback() {
        static sockaddr_in address = [] {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return a;
        }();
        return reinterpret_cast<sockaddr*>(&address);
    }
    // An argument without an equals sign comes with a null value and is stored as empty. If a key
    // is repeated, the last value stays. MHD_YES asks for the next argument.
    static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
        static_cast<Request*>(cls)->arguments[key] = value ? value : "";
        return MHD_YES;
    }
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*,
                             const char*, size_t*, void** context) {
        // The library calls this handler more than once for a request, with a context that starts
        // as null. Any non-null value marks the request as seen, so it is counted and answered
        // once.
        if (!*context) {  // headers first; the answer on the second call
            *context = cls;
            return MHD_YES;
        }
        auto* self = static_cast<HostileDevice*>(cls);
        // The library passes the path without its query, so scripts can compare whole paths. The
        // arguments are gathered separately.
        Request request{url, {}};
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &HostileDevice::collect, &request);
        {
            // The lock covers the count alone and is released before the script runs, so a slow
            // script does not hold up a test that reads requests().
            std::lock_guard guard(self->lock_);
            ++self->counts_[request.path];
        }
        int status = 200;
        const std::string body = self->script_(request, &status);
        // The body is a local string that is gone when this function returns, so the library must
        // take a copy.
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        // This gives up the function's own reference; a queued response keeps another until it has
        // been sent.
        MHD_destroy_response(response);
        return result;
    }

    Script script_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    // Mutable so that requests() can be const; it guards counts_ between the daemon's threads and
    // the test.
    mutable std::mutex lock_;
    std::map<std::string, int> counts_;
};

// For "Supplies" this lists the type xdm:qzXdmSupplies at /xdm/trees/Supplies. It also names
// /xdm/feed/changes as the change feed, the path whose requests the tests count.
std::string discovery(const std::vector<std::string>& trees) {
    std::string out = "<tree " + kNS + R"( name="DiscoveryTree" resourceType="xdm:qzXdmDiscoveryTree" revision="1">)" +
                      R"(<resources type="array">)";
    for (const auto& t : trees)
        out += R"(<item><resourceType type="string">xdm:qzXdm)" + t + R"(</resourceType><url type="string">/xdm/trees/)" +
               t + "</url></item>";
    return out + R"(</resources><changeFeed type="string">/xdm/feed/changes</changeFeed></tree>)";
}

// Only the revision varies; the level stays at 40, so a later set of 40 at the same revision
// brings nothing new.
std::string suppliesTree(std::uint64_t revision) {
    return "<tree " + kNS + R"( name="Supplies" resourceType="xdm:qzXdmSupplies" revision=")" + std::to_string(revision) +
           R"("><K><level type="integer">40</level></K></tree>)";
}

// The element is left open: callers append their changes, if they have any, and the closing tag.
std::string feedHead(std::uint64_t seq) { return "<changes " + kNS + R"( seq=")" + std::to_string(seq) + R"(" reset="false">)"; }

// Resident memory of this process, bytes.
std::size_t residentBytes() {
    // The kernel gives the figure in kilobytes. In "VmRSS: 2048 kB" the label takes 6 characters,
    // stoull skips the blanks and stops at the unit, and 2048 times 1024 gives 2097152 bytes. If
    // there is no such line, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The discovery counts along with the trees, so the sum can be set against the refresher's bound
// for everything it holds.
std::size_t heldBytes(const DMDeviceSnapshot& s) {
    std::size_t n = DMHeldBytes(s.discovery);
    for (const auto& [name, tree] : s.trees) n += DMHeldBytes(*tree);
    return n;
}

// A device whose every answer adds sets of new keys with large values to Supplies: each answer
// is under the document cap, their sum is not.
TEST(HostileDeviceTest, GrowingSetsKeepTheRefresherUnderItsBound) {
    // The script runs on the daemon's threads and changes both counters, so it holds this lock for
    // the whole answer.
    std::mutex lock;
    std::uint64_t seq = 0, revision = 1;
    const std::string big(4000, 'x');
    HostileDevice device([&](const Request& r, int*) -> std::string {
        std::lock_guard guard(lock);
        if (r.path == "/xdm/discovery") return discovery({"Supplies"});
        // A fresh fetch gives the small tree at the latest revision, without the values the feed
        // has sent so far.
        if (r.path == "/xdm/trees/Supplies") return suppliesTree(revision);
        // A poll without "wait" gets the current position and no changes, which gives the client a
        // place to start from.
        if (r.argument("wait").empty()) return feedHead(seq) + "</changes>";
        std::string out;
        // The values alone come to 900 times 4000, or 3,600,000 characters an answer. The sequence
        // number is part of each path, as in Supplies/N1 and Supplies/N2, so no set replaces an
        // earlier one and the tree can only grow.
        for (int i = 0; i < 900; ++i) {
            ++seq;
            ++revision;
            out += R"(<change seq=")" + std::to_string(seq) + R"(" tree="Supplies" path="Supplies/N)" + std::to_string(seq) +
                   R"(" kind="set" revision=")" + std::to_string(revision) + R"("><value type="string">)" + big +
                   "</value></change>";
        }
        return feedHead(seq) + out + "</changes>";
    });
    auto refresher = DMDeviceRefresher::refresherForBaseURL(device.baseURL());
    ASSERT_TRUE(refresher->waitForSnapshot(30));
    // Measured after the first snapshot, so that start-up memory is left out. The peak starts from
    // the same figure, which keeps the unsigned difference further down from going below zero.
    const std::size_t start = residentBytes();
    std::size_t peak = start, held = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, residentBytes());
        // The pointer returned by snapshot() lives until the end of this statement, so the
        // snapshot stays whole while it is being summed, even if a newer one is published.
        held = std::max(held, heldBytes(*refresher->snapshot()));
    }
    EXPECT_LE(held, DMDeviceRefresher::kMaxHeldBytes);
    // Without this lower limit, a refresher that dropped every set would pass the check above.
    EXPECT_GT(held, DMDeviceRefresher::kMaxHeldBytes / 2) << "the device's sets were taken up to the bound";
    // Two snapshots at the bound, a document being read and the allocator's slack. Under the
    // sanitizers freed memory sits in their quarantine or shadow, so resident bytes say nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(peak - start, 8 * DMDeviceRefresher::kMaxHeldBytes) << "bytes gained";
#else
    (void)peak;
#endif
}

// The feed function gets the device's sequence number by reference and is called with the script's
// lock held. A case that raises it claims news at every poll; a case that leaves it alone repeats
// the same position.
struct OddCase {
    const char* what;
    std::function<std::string(const Request&, std::uint64_t& seq)> feed;  // answers to feed polls
};

// Answers that bring nothing new, at once: the refresher backs off instead of asking again at
// once, and publishes nothing.
TEST(HostileDeviceTest, OddAnswersDoNotMakeTightLoops) {
    const OddCase cases[] = {
        {"a change in a tree the discovery lacks",
         [](const Request&, std::uint64_t& seq) {
             // The position moves on with each answer, so the client sees a newer feed although
             // the change concerns a tree it does not hold.
             ++seq;
             return feedHead(seq) + R"(<change seq=")" + std::to_string(seq) +
                    R"(" tree="Ghost" path="Ghost/a" kind="set" revision="1"/></changes>)";
         }},
        {"carried trees under names the discovery never listed",
         [](const Request&, std::uint64_t& seq) {
             // The name is new each time, Ghost2 first and then Ghost3, so a client that stored
             // carried trees unasked would gain one with every poll.
             ++seq;
             const std::string name = "Ghost" + std::to_string(seq);
             return feedHead(seq) + R"(<change seq=")" + std::to_string(seq) + R"(" tree=")" + name + R"(" path=")" +
                    name + R"(/a" kind="add" revision="1"/><tree name=")" + name + R"(" resourceType="xdm:qzXdm)" + name +
                    R"(" revision="1"><a type="integer">1</a></tree></changes>)";
         }},
        {"stale sets answered at once",
         [](const Request&, std::uint64_t& seq) {
             // The sequence number, the revision and the value 40 all match what the client
             // already has from suppliesTree(1).
             return feedHead(seq) +
                    R"(<change seq="1" tree="Supplies" path="Supplies/K/level" kind="set" revision="1"><value type="integer">40</value></change></changes>)";
         }},
        {"nothing, at once", [](const Request&, std::uint64_t& seq) { return feedHead(seq) + "</changes>"; }},
    };
    // Each case gets a device and a refresher of its own. The refresher is declared later, so it
    // goes first and has stopped using the device by the time the daemon is stopped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex lock;
        std::uint64_t seq = 1;
        HostileDevice device([&](const Request& r, int*) -> std::string {
            std::lock_guard guard(lock);
            if (r.path == "/xdm/discovery") return discovery({"Supplies"});
            if (r.path == "/xdm/trees/Supplies") return suppliesTree(1);
            if (r.argument("wait").empty()) return feedHead(seq) + "</changes>";
            return c.feed(r, seq);
        });
        auto refresher = DMDeviceRefresher::refresherForBaseURL(device.baseURL());
        ASSERT_TRUE(refresher->waitForSnapshot(30));
        std::atomic<int> published{0};
        refresher->addListener([&](const std::shared_ptr<const DMDeviceSnapshot>& s) {
            ++published;
            EXPECT_EQ(s->trees.size(), 1u) << "only the listed tree is held";
        });
        // Only the growth from here on is judged, so the requests made for the first snapshot do
        // not count.
        const int feedsBefore = device.requests("/xdm/feed/changes");
        const int discoveriesBefore = device.requests("/xdm/discovery");
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const int feeds = device.requests("/xdm/feed/changes") - feedsBefore;
        const int discoveries = device.requests("/xdm/discovery") - discoveriesBefore;
        // The two counts are added because a client may answer an odd feed by reading the
        // discovery again, and a tight loop through either path has to show. The limit of 30 in 8
        // seconds is just under four requests a second.
        EXPECT_LE(feeds + discoveries, 30) << feeds << " feed polls, " << discoveries << " discoveries in 8 s";
        EXPECT_EQ(published.load(), 0);
        EXPECT_EQ(refresher->snapshot()->trees.size(), 1u);
    }
}

// A discovery listing thousands of trees is refused, and asked again only after a back-off.
TEST(HostileDeviceTest, ADiscoveryOfThousandsOfTreesIsRefused) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("T" + std::to_string(i));
    // Built once and only read by the script, so this device needs no lock.
    const std::string many = discovery(names);
    HostileDevice device([&](const Request& r, int*) -> std::string {
        if (r.path == "/xdm/discovery") return many;
        // The listed trees would be served properly if asked for, so the absence of a snapshot
        // comes from the discovery itself. The prefix is 11 characters long, which turns
        // /xdm/trees/T0 into T0.
        if (r.path.rfind("/xdm/trees/", 0) == 0)
            return "<tree " + kNS + R"( name=")" + r.path.substr(11) + R"(" resourceType="xdm:qzXdm)" + r.path.substr(11) +
                   R"(" revision="1"><a type="integer">1</a></tree>)";
        return feedHead(1) + "</changes>";
    });
    auto refresher = DMDeviceRefresher::refresherForBaseURL(device.baseURL());
    EXPECT_FALSE(refresher->waitForSnapshot(5));
    // A client that asked again as soon as it was refused would pass this number well within the 5
    // seconds.
    EXPECT_LE(device.requests("/xdm/discovery"), 8);
    // T0 is the first tree listed; no request for it means the list was turned down before any
    // fetch from its head.
    EXPECT_EQ(device.requests("/xdm/trees/T0"), 0);
}

// A discovery with 200,000 attributes on one element: refused at once, and the refresher
// stops within its second while the device keeps sending it.
TEST(HostileDeviceTest, AWideDocumentIsRefusedFastAndTheStopStaysPrompt) {
    // The attributes run from a0 to a199999 without a repeat, so the document is well formed and a
    // parser cannot reject it for a duplicate name.
    std::string wide = "<tree " + kNS + R"( name="DiscoveryTree" resourceType="xdm:qzXdmDiscoveryTree" revision="1"><K)";
    for (int i = 0; i < 200000; ++i) wide += " a" + std::to_string(i) + "=\"1\"";
    wide += "/></tree>";
    // The document has to fit under the size cap, or it would be refused for its length and the
    // number of attributes would go untested.
    ASSERT_LT(wide.size(), kXDMMaxDocument);
    // The same document answers every path, so whatever the client tries next is just as wide.
    HostileDevice device([&](const Request&, int*) { return wide; });
    auto refresher = DMDeviceRefresher::refresherForBaseURL(device.baseURL());
    EXPECT_FALSE(refresher->waitForSnapshot(2));
    const auto start = Clock::now();
    // The refresher is stopped by dropping the test's pointer, and the time this takes is what
    // gets measured.
    refresher.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

// Deliveries are counted by sequence number, so a repeated event shows as a count of 2 and an
// unexpected one as an extra key.
struct PanelRecorder : IDMDeviceEventMonitorObserver {
    std::map<std::uint64_t, int> deliveries;  // by sequence number
    void frontPanelEventMonitor(ADMDeviceEventMonitor&, const std::shared_ptr<IDMDeviceEvent>& e) override {
        ++deliveries[std::dynamic_pointer_cast<ADMFrontPanelEvent>(e)->sequenceNumber()];
    }
};

// A panel feed that answers the same event at once, every time, whatever `after` says.
TEST(HostileDeviceTest, EachPanelEventIsDeliveredOnce) {
    // Atomic because the test's thread sets it while the daemon's threads read it.
    std::atomic<bool> raised{false};
    HostileDevice device([&](const Request& r, int*) -> std::string {
        const std::string head = R"(<panelEvents )" + kNS + R"( seq=")" + std::string(raised ? "7" : "6") + R"(" reset="false">)";
        // Even after the event is raised, a poll without "wait" gets only the position; the event
        // goes out to waiting polls alone.
        if (!raised || r.argument("wait").empty()) return head + "</panelEvents>";
        return head + R"(<event seq="7" name="Scan" time="2026-12-19T09:00:00Z" acknowledged="false"/></panelEvents>)";
    });
    platform::Dictionary params{{"IPAddress", "127.0.0.1"}, {"HTTPPort", std::to_string(device.port())}};
    auto record = ADMServiceInfo::serviceInfoWithSpec(platform::Dictionary{
        {"URI", "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.port())},
        {"connectionType", "IP"},
        {"modelName", "QX90"},
        {"params", params}});
    auto monitor = ADMDeviceEventMonitor::monitorWithServiceInfo(record);
    ASSERT_TRUE(monitor);
    auto loop = platform::RunLoop::current();
    auto recorder = std::make_shared<PanelRecorder>();
    monitor->addObserver(recorder, {"Scan"});
    monitor->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    const auto primedBy = Clock::now() + std::chrono::seconds(10);
    // A second panel request is taken as the sign that the monitor has had its first answer, at
    // position 6, which makes event 7 new to it. The time limit keeps the test from hanging if no
    // such request comes.
    while (device.requests("/xdm/feed/panel") < 2 && Clock::now() < primedBy)
        loop->runMode(platform::kDefaultRunLoopMode, 0.05);
    raised = true;
    const int pollsBefore = device.requests("/xdm/feed/panel");
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < end) loop->runMode(platform::kDefaultRunLoopMode, 0.05);
    // Comparing the whole map covers three failures at once: an event that did not come, one that
    // came twice and one with another number.
    EXPECT_EQ(recorder->deliveries, (std::map<std::uint64_t, int>{{7, 1}}));
    EXPECT_LE(device.requests("/xdm/feed/panel") - pollsBefore, 20) << "polls in 6 s";
    const auto start = Clock::now();
    // The device is still answering at once when the monitor is told to stop, so this times a stop
    // in the middle of polling.
    monitor->invalidate();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
