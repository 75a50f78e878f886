// labels: concurrency
// The refresher against a scripted device: a changed tree, or a set's value, the feed carries
// is taken without a fetch only when it checks out; otherwise, and with a device that carries
// neither, the tree is fetched as before. Polls and fetches share one kept-alive connection.
#include "../src/DMDeviceRefresher.h"

#include <gtest/gtest.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// How the scripted device answers a change-feed request that asks for trees.
// Value*: asked for values, the set carries the value it wrote (after a gap in the tree's
// revisions, or at a path the tree lacks); TreesOnly refuses values and carries trees.
enum class Carry { Good, WrongRevision, Nothing, RefuseArgument, Value, ValueAfterGap, ValueOffPath, TreesOnly };

class ScriptedDevice {
public:
    explicit ScriptedDevice(Carry carry) : carry_(carry) {
        daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr,
                                   nullptr, &ScriptedDevice::answer, this, MHD_OPTION_SOCK_ADDR, loopback(),
                                   MHD_OPTION_NOTIFY_CONNECTION, &ScriptedDevice::connected, this, MHD_OPTION_END);
        if (const MHD_DaemonInfo* info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr)
            port_ = info->port;
    }
    ~ScriptedDevice() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // One change of the Supplies tree: the device's level becomes fetched, a carried piece says carried.
    void change(int fetched, int carried) {
        std::lock_guard guard(lock_);
        ++seq_;
        revision_ += carry_ == Carry::ValueAfterGap ? 2 : 1;
        level_ = fetched;
        carried_ = carried;
        changed_.notify_all();
    }
    int treeFetches() const {
        std::lock_guard guard(lock_);
        return fetches_;
    }
    int connectionsOpened() const {
        std::lock_guard guard(lock_);
        return connections_;
    }
    // Whether the feed request that delivered the latest change asked for trees.
    bool lastDeliveryAsked() const {
        std::lock_guard guard(lock_);
        return lastDeliveryAsked_;
    }

private:
    static sockaddr* loopback() {
        static sockaddr_in address = [] {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return a;
        }();
        return reinterpret_cast<sockaddr*>(&address);
    }

    static void connected(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<ScriptedDevice*>(cls);
        std::lock_guard guard(self->lock_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) ++self->connections_;
    }

    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*,
                             const char*, size_t*, void** context) {
        if (!*context) {  // headers first; the answer on the second call
            *context = cls;
            return MHD_YES;
        }
        int status = 200;
        const std::string body = static_cast<ScriptedDevice*>(cls)->respond(connection, url, &status);
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        MHD_destroy_response(response);
        return result;
    }

    std::string supplies(int level) const {
        return R"(<tree xmlns="urn:orvane:device-tree:1" name="Supplies" resourceType="xdm:qzXdmSupplies" revision=")" +
               std::to_string(revision_) + R"("><K><level type="integer">)" + std::to_string(level) + "</level></K></tree>";
    }

    std::string respond(MHD_Connection* connection, const std::string& url, int* status) {
        std::unique_lock guard(lock_);
        if (url == "/xdm/discovery")
            return R"(<tree xmlns="urn:orvane:device-tree:1" name="DiscoveryTree" resourceType="xdm:qzXdmDiscoveryTree" revision="1">)"
                   R"(<resources type="array"><item><resourceType type="string">xdm:qzXdmSupplies</resourceType>)"
                   R"(<url type="string">/xdm/trees/Supplies</url></item></resources>)"
                   R"(<changeFeed type="string">/xdm/feed/changes</changeFeed></tree>)";
        if (url == "/xdm/trees/Supplies") {
            ++fetches_;
            return supplies(level_);
        }
        const char* afterText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
        const bool waits = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "wait") != nullptr;
        const char* include = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "include");
        const bool values = include && std::strcmp(include, "values") == 0;
        if (include && (carry_ == Carry::RefuseArgument || (carry_ == Carry::TreesOnly && values))) {
            *status = 400;
            return "unknown argument";
        }
        const std::uint64_t after = afterText ? std::strtoull(afterText, nullptr, 10) : 0;
        if (waits)
            changed_.wait_for(guard, std::chrono::seconds(5), [&] { return stopping_ || seq_ > after; });
        std::string out = R"(<changes xmlns="urn:orvane:device-tree:1" seq=")" + std::to_string(seq_) + R"(" reset="false">)";
        if (seq_ > after) {
            lastDeliveryAsked_ = include != nullptr;
            const bool carriesValue =
                values && (carry_ == Carry::Value || carry_ == Carry::ValueAfterGap || carry_ == Carry::ValueOffPath);
            out += R"(<change seq=")" + std::to_string(seq_) + R"(" tree="Supplies" path=")" +
                   (carry_ == Carry::ValueOffPath ? "Supplies/X/level" : "Supplies/K/level") + R"(" kind="set" revision=")" +
                   std::to_string(revision_) + "\"" +
                   (carriesValue ? R"(><value type="integer">)" + std::to_string(carried_) + "</value></change>" : "/>");
            if (include && (carry_ == Carry::Good || (carry_ == Carry::TreesOnly && !values))) out += supplies(carried_);
            if (include && carry_ == Carry::WrongRevision) {
                ++revision_;
                out += supplies(carried_);  // one revision ahead of the change it claims to follow
                --revision_;
            }
        }
        return out + "</changes>";
    }

    const Carry carry_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t seq_ = 0;
    std::uint64_t revision_ = 1;
    int level_ = 90;
    int carried_ = 90;
    int fetches_ = 0;
    int connections_ = 0;
    bool lastDeliveryAsked_ = false;
};

TEST(RefresherTest, CarriedTreesAreTakenOnlyWhenTheyCheckOut) {
    struct Case {
        Carry carry;
        int expectedLevel;   // 22 when the carried piece was taken, 11 when the tree was fetched
        int extraFetches;    // fetches of the tree for the change
        bool asks;           // the feed request that brings a change asks for trees
    } const cases[] = {
        {Carry::Good, 22, 0, true},
        {Carry::WrongRevision, 11, 1, true},
        {Carry::Nothing, 11, 1, true},
        {Carry::RefuseArgument, 11, 1, false},
        {Carry::Value, 22, 0, true},
        {Carry::ValueAfterGap, 11, 1, true},
        {Carry::ValueOffPath, 11, 1, true},
        {Carry::TreesOnly, 22, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.carry));
        ScriptedDevice device(c.carry);
        std::mutex lock;
        std::condition_variable published;
        int level = 0;
        auto refresher = DMDeviceRefresher::refresherForBaseURL(device.baseURL());
        ASSERT_TRUE(refresher->waitForSnapshot(30));
        refresher->addListener([&](const std::shared_ptr<const DMDeviceSnapshot>& s) {
            std::lock_guard guard(lock);
            level = static_cast<int>(xdm::at(*s->content("Supplies"), "K")["level"].toInt());
            published.notify_all();
        });
        const int fetchesBefore = device.treeFetches();
        device.change(11, 22);
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(published.wait_for(guard, std::chrono::seconds(30), [&] { return level != 0; }));
            EXPECT_EQ(level, c.expectedLevel);
        }
        EXPECT_EQ(device.treeFetches() - fetchesBefore, c.extraFetches);
        EXPECT_EQ(device.lastDeliveryAsked(), c.asks);
        // A second change goes the same way (a refusing device is not asked again).
        {
            std::lock_guard guard(lock);
            level = 0;
        }
        device.change(12, 23);
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(published.wait_for(guard, std::chrono::seconds(30), [&] { return level != 0; }));
            EXPECT_EQ(level, c.expectedLevel + 1);
        }
        EXPECT_EQ(device.treeFetches() - fetchesBefore, 2 * c.extraFetches);
        EXPECT_EQ(device.lastDeliveryAsked(), c.asks);
        // Every exchange went over the one connection kept open.
        EXPECT_EQ(device.connectionsOpened(), 1);
    }
}

}  // namespace
