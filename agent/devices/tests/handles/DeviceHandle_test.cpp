// labels: concurrency
// Device handles over records made here: connectivity, serial numbers and their cache,
// addresses, friendly names and print-queue matching on fake queue lists.
#include "agent/devices/DeviceServiceInfoImplementation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMPrintQueueManager.h"

using platform::Dictionary;

namespace {

std::shared_ptr<ADMServiceInfo> recordOf(Dictionary spec) { return ADMServiceInfo::serviceInfoWithSpec(spec); }

// Skips the check for a null record, since initWithService answers that with a null handle.
std::shared_ptr<DeviceServiceInfoImplementation> handleOf(Dictionary spec) {
    return DeviceServiceInfoImplementation::initWithService(recordOf(std::move(spec)));
}

// A record of model QX90 from a URI; Core takes the connection type and the parameters
// from the URI (universal URIs carry them as pairs).
Dictionary spec(std::string uri) { return Dictionary{{"URI", std::move(uri)}, {"modelName", "QX90"}}; }
std::string universal(std::string_view type, std::string_view pairs = {}, std::string_view scheme = "orvtest") {
    std::string uri = std::string(scheme) + "://QzKPW/v=1&connectionType=" + std::string(type);
    if (!pairs.empty()) uri += "&" + std::string(pairs);
    return uri;
}

// Serial numbers by URI, and how often each source was asked.
struct ScriptedSerials {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> byURI;
    std::vector<std::string> asked;

    std::optional<std::string> read(const std::shared_ptr<ADMServiceInfo>& record) {
        std::lock_guard guard(lock);
        const std::string uri = record->uri().value_or("");
        // Noted before the lookup, so reads that find nothing are counted as well. The tests tell
        // a cached answer from a new read by this count.
        asked.push_back(uri);
        for (const auto& [u, s] : byURI)
            if (u == uri) return s;
        return std::nullopt;
    }
};

class DeviceHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceServiceInfoImplementation::setSerialNumberReader(
            [this](const std::shared_ptr<ADMServiceInfo>& r) { return serials.read(r); });
        // The list is copied at each call, so a queue added after a handle was made is still seen
        // by it.
        DeviceServiceInfoImplementation::setPrintQueueSource([this] { return queues; });
    }
    void TearDown() override {
        // Reader and queue source are static and capture this fixture, so they must be cleared
        // before it is destroyed; a later call would otherwise use a dead object.
        DeviceServiceInfoImplementation::setSerialNumberReader({});
        DeviceServiceInfoImplementation::setPrintQueueSource({});
    }
    void addQueue(std::string name, std::string uri) {
        queues.push_back(std::make_shared<ADMPrintQueue>(std::move(name), std::move(uri)));
    }

    ScriptedSerials serials;
    std::vector<std::shared_ptr<ADMPrintQueue>> queues;
};

}  // namespace

// A null record and an empty URI both give no handle. The fixture has no queues here, hence the
// installed status is false.
TEST_F(DeviceHandleTest, CreationNeedsARecord) {
    EXPECT_FALSE(DeviceServiceInfoImplementation::initWithService(nullptr));
    EXPECT_FALSE(DeviceServiceInfoImplementation::initWithDeviceURI("", "QX90"));
    auto handle = DeviceServiceInfoImplementation::initWithDeviceURI("socket://10.0.0.7:9100", "QX90");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->deviceURI(), "socket://10.0.0.7:9100");
    EXPECT_EQ(handle->modelName(), "QX90");
    EXPECT_FALSE(handle->printerQueueInstalledStatus());
}

// The SerialNumber parameter is used for Rendezvous, IP and also LPD, whose code is 0. The USB
// handle asks the reader instead, and as no serial number is scripted for its URI, it gets none
// despite the "serial=U1" in it.
TEST_F(DeviceHandleTest, ConnectivityCodesAndSerialNumberParameter) {
    struct Case {
        const char* uri;
        const char* type;
        std::int64_t code;
        std::optional<std::string> serial;  // taken from the record at creation
    } cases[] = {
        {"usb://Orvane/QX90?serial=U1", "USB", 1, std::nullopt},  // USB: never the parameter
        {"orvtest://QzKPW/v=1&connectionType=Rendezvous&SerialNumber=P1", "Rendezvous", 2, "P1"},
        {"orvtest://QzKPW/v=1&connectionType=IP&SerialNumber=P1", "IP", 5, "P1"},
        {"orvtest://QzKPW/v=1&connectionType=LPD&SerialNumber=P1", "LPD", 0, "P1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto handle = handleOf(spec(c.uri));
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->connectivityType(), c.code);
        EXPECT_EQ(handle->connectionType(), c.type);
        EXPECT_EQ(handle->serialNumber(), c.serial);
    }
    EXPECT_EQ(serials.asked.size(), 1u);  // only the USB handle read its device
}

TEST_F(DeviceHandleTest, SerialNumberIsReadUntilTheDeviceGivesOne) {
    auto handle = handleOf(spec("socket://10.0.0.3:9100"));
    EXPECT_EQ(handle->serialNumber(), std::nullopt);
    EXPECT_EQ(handle->serialNumber(), std::nullopt);
    EXPECT_EQ(serials.asked.size(), 2u);  // none is not cached
    // The device starts to answer only now. The third call reads S3 and the fourth is served from
    // the cache, so the count ends at 3.
    serials.byURI.emplace_back("socket://10.0.0.3:9100", "S3");
    EXPECT_EQ(handle->serialNumber(), "S3");
    EXPECT_EQ(handle->serialNumber(), "S3");
    EXPECT_EQ(serials.asked.size(), 3u);
}

// The first read is held open while the other callers arrive, which is the moment a second read
// could start. A handle that checked its cache without making later callers wait would show more
// than one read.
TEST(DeviceHandleConcurrency, EightFirstCallersReadTheDeviceOnce) {
    std::mutex lock;
    std::condition_variable changed;
    int reads = 0, entered = 0;
    bool release = false;
    DeviceServiceInfoImplementation::setSerialNumberReader([&](const std::shared_ptr<ADMServiceInfo>&) {
        std::unique_lock guard(lock);
        ++reads;
        changed.notify_all();
        // Waiting releases the mutex, so the callers can still count themselves in while the read
        // is held open.
        changed.wait(guard, [&] { return release; });
        return std::optional<std::string>("S8");
    });
    auto handle = handleOf(spec("socket://10.0.0.8:9100"));
    // Each thread writes its own slot, so the results need no lock.
    std::vector<std::optional<std::string>> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            {
                std::lock_guard guard(lock);
                // Counted before the call, because serialNumber() may block until the read is
                // released and a count after it would never reach 8.
                ++entered;
                changed.notify_all();
            }
            results[i] = handle->serialNumber();
        });
    {
        // The read stays open until every caller has asked.
        std::unique_lock guard(lock);
        // Both parts are needed: one shows that a read is open, the other that all eight threads
        // have got as far as asking.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return reads >= 1 && entered == 8; }));
        release = true;
        changed.notify_all();
    }
    for (auto& t : threads) t.join();
    // The reader refers to local variables of this test, so it is cleared before they go out of
    // scope, and only once the threads that could call it have been joined.
    DeviceServiceInfoImplementation::setSerialNumberReader({});
    EXPECT_EQ(reads, 1);
    for (const auto& r : results) EXPECT_EQ(r, "S8");
}

TEST(DeviceHandleConcurrency, RefreshWhileOthersReadTheRecord) {
    // A record without a device (no plug-in serves its connection type) reports itself
    // unreachable, so every refresh replaces it.
    const std::string uri = universal("QZIP", "IPAddress=10.0.0.9&SerialNumber=S9");
    auto handle = handleOf(spec(uri));
    ASSERT_FALSE(handle->serviceInfo()->isReachable());
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    // Odd threads refresh and even ones read, four of each with 50 rounds, so up to 200
    // replacements run against the readers.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) {
                if (i % 2) {
                    handle->refreshADMServiceInfoIfNotReachable();
                } else {
                    // Holding the shared pointer keeps this record alive while another thread
                    // replaces it in the handle. A reader may see the old or the new record, but
                    // both must carry the same URI and model.
                    auto record = handle->serviceInfo();
                    if (!record || record->uri() != uri || handle->modelName() != "QX90") ++torn;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(handle->serialNumber(), "S9");  // kept for the handle's life
}

TEST_F(DeviceHandleTest, AddressesAndNames) {
    // An address and a device name are given on purpose, to show that a USB handle ignores both.
    // The IP handle below has the same values and uses them.
    auto usb = handleOf(Dictionary{{"URI", universal("USB", "IPAddress=10.0.0.4")}, {"deviceName", "Shelf"},
                                   {"modelName", "QX90"}});
    EXPECT_EQ(usb->deviceIPAddress(), std::nullopt);
    EXPECT_EQ(usb->deviceName(), "QX90");  // over USB the model name
    auto ip = handleOf(Dictionary{{"URI", universal("IP", "IPAddress=10.0.0.4")}, {"deviceName", "Shelf"},
                                  {"modelName", "QX90"}});
    EXPECT_EQ(ip->deviceIPAddress(), "10.0.0.4");
    EXPECT_EQ(ip->deviceName(), "Shelf");
    // A Bonjour service name does not stand in for an address.
    EXPECT_EQ(handleOf(spec(universal("Rendezvous", "BonjourServiceName=Desk")))->deviceIPAddress(), std::nullopt);
}

// The order of choice is a matching queue, then the model name over USB or the service name over
// Bonjour, and last the model with the serial number in brackets, as in "QX90 [S1]".
TEST_F(DeviceHandleTest, FriendlyNames) {
    struct Case {
        const char* label;
        std::string uri;
        const char* expected;
    } cases[] = {
        {"network, no queue, no service name", universal("IP", "IPAddress=10.0.0.1&SerialNumber=S1"), "QX90 [S1]"},
        {"Bonjour service name", universal("Rendezvous", "SerialNumber=S1&BonjourServiceName=Desk"), "Desk"},
        {"Bonjour without a service name", universal("Rendezvous", "SerialNumber=S1"), "QX90 [S1]"},
        {"USB: the model name", "usb://Orvane/QX90?serial=S1", "QX90"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(handleOf(spec(c.uri))->userFriendlyName(), c.expected);
    }
    // Without a serial number the network fallback has nothing to show.
    EXPECT_EQ(handleOf(spec(universal("IP", "IPAddress=10.0.0.2")))->userFriendlyName(), std::nullopt);
    // A matching queue wins over everything else.
    addQueue("Front_Desk", cases[0].uri);
    // The same URI gave "QX90 [S1]" in the first case; only the added queue makes the difference.
    EXPECT_EQ(handleOf(spec(cases[0].uri))->userFriendlyName(), "Front_Desk");
}

TEST_F(DeviceHandleTest, QueueMatchingOnAFakeList) {
    const std::string mine = universal("IP", "IPAddress=10.0.0.1&SerialNumber=S1");
    // One handle serves all the cases, so each answer has to come from the current queue list and
    // not from an earlier match.
    auto device = handleOf(spec(mine));
    std::string upper = mine;
    // toupper is defined only for values of unsigned char, hence the cast. The whole URI is
    // raised, with its scheme and parameter names.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A queue matches by its URI regardless of case, or by connection type together with serial
    // number; one of these two alone is not enough. In the last case B has the handle's exact URI,
    // yet A comes first in the list and wins through its serial number.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> queues;
        std::optional<std::string> expected;
    } cases[] = {
        {"no queues", {}, std::nullopt},
        {"URI differs only in case", {{"Other", universal("IP", "SerialNumber=S2")}, {"Mine", upper}}, "Mine"},
        // Same connection and serial number: they would match were they not fax queues.
        {"fax queues are skipped",
         {{"Fax", universal("IP", "SerialNumber=S1", "fax")}, {"QzFax", universal("IP", "SerialNumber=S1", "qzfax")}},
         std::nullopt},
        {"same connection and serial number",
         {{"Other", universal("IP", "SerialNumber=S2")}, {"Twin", universal("IP", "IPAddress=10.0.0.2&SerialNumber=S1")}},
         "Twin"},
        {"same serial number over another connection", {{"Bonjour", universal("Rendezvous", "SerialNumber=S1")}},
         std::nullopt},
        {"a queue whose device gives no serial number", {{"Silent", "socket://10.0.0.3:9100"}}, std::nullopt},
        {"the first match wins",
         {{"A", universal("IP", "IPAddress=10.0.0.2&SerialNumber=S1")}, {"B", mine}}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each case, or a match left from an earlier one would be found first.
        queues.clear();
        for (const auto& [name, uri] : c.queues) addQueue(name, uri);
        EXPECT_EQ(device->printerQueueName(), c.expected);
    }
}
