// labels: concurrency
// Printer connections over an in-process simulated QX90: identity, status, online state, the
// connection's own values from several threads.
#include "common-lib/WZTTransport.h"

#include <gtest/gtest.h>

#include <thread>

#include "SimulatedDevice.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTReachabilityVerifier.h"
#include "device-model/ADMStatus.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <chrono>

namespace {

// The port is read from the running simulator, so the URI leads to a device that answers just as
// long as the passed object lives.
std::string simulatorURI(const devicetest::SimulatedDevice& device) {
    return "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(device.httpPort());
}

// Both gates are checked for the same URIs, the static test and the factory. The refused ones are
// an empty string, a foreign scheme, text with no scheme and a usb URI of another maker. Whether
// the record or the factory does the refusing is left open: the end result has to be null.
TEST(WZTTransport, OnlyURIsCoreAccepts) {
    for (const char* uri : {"", "file:///etc/passwd", "no scheme", "usb://Othermaker/Printer?serial=1"}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(WZTTransport::isURISupported(uri));
        EXPECT_FALSE(WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(uri)));
    }
    EXPECT_TRUE(WZTTransport::isURISupported("usb://Orvane/QX90?serial=SN1"));
    // A null record is a permitted argument and gives a null connection.
    EXPECT_FALSE(WZTTransport::transportWithDeviceInfo(nullptr));
}

TEST(WZTTransport, IdentityFromTheRecordThenTheServiceRecord) {
    const auto plain = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("usb://Orvane/QX90?serial=SN1"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->connectionType(), kWZTConnectionTypeUSB);
    // Service info is there even though the record was made from nothing but a URI.
    EXPECT_TRUE(plain->resolvedServiceInfo());

    // Values given explicitly in the record must come back unchanged, with the queue ID answered
    // by printQueueID().
    const auto named = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SN1"},
         {std::string(kWZTDeviceInfoNameKey), "Desk"},
         {std::string(kWZTDeviceInfoModelNameKey), "QX90"},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"},
         {std::string(kWZTDeviceInfoQueueIDKey), "QX90_Desk"}}));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->printerName(), "Desk");
    EXPECT_EQ(named->modelName(), "QX90");
    EXPECT_EQ(named->serialNumber(), "SN1");
    EXPECT_EQ(named->printQueueID(), "QX90_Desk");
}

TEST(WZTTransport, StatusAndOnlineStateOfTheSimulator) {
    devicetest::SimulatedDevice device;
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(simulatorURI(device)));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->connectionType(), kWZTConnectionTypeNetwork);
    // An unknown protocol name gives null, so callers have to test the result before they use it.
    EXPECT_FALSE(connection->statusInterfaceForProtocol("NoSuchStatus"));
    const auto status = connection->statusInterfaceForProtocol("ADMDeviceStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(connection->statusInterfaceForProtocol("ADMDeviceStatus"), status);  // kept
    EXPECT_TRUE(connection->isOnline());
    // The lookup returns a general interface, so the cast is what proves that the name led to the
    // matching class.
    auto deviceStatus = std::dynamic_pointer_cast<ADMDeviceStatus>(status);
    ASSERT_TRUE(deviceStatus);
    // The URI carries no serial number, so this value can only have been read from the simulator.
    EXPECT_EQ(deviceStatus->deviceSerialNumber(), "SIMQX90000001");

    // Stopping drops the kept status object but leaves the connection usable: the next lookup
    // builds another one.
    connection->stop();
    const auto again = connection->statusInterfaceForProtocol("ADMDeviceStatus");
    ASSERT_TRUE(again);
    // The old object is still held by status, so the new one can't land at its address and the
    // comparison of pointers is meaningful.
    EXPECT_NE(again, status);  // a new one after stop
}

TEST(WZTTransport, AnUnreachableDeviceIsOffline) {
    std::uint16_t port = 0;
    {
        // The simulator is destroyed at the end of this inner block while its port number is kept,
        // which gives a URI where nothing should be listening any more.
        devicetest::SimulatedDevice gone;
        port = gone.httpPort();
    }
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port)));
    // Making a connection doesn't need an answering device. It is isOnline() that finds out.
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isOnline());
}

// Four threads write and read the same two values without a lock of their own, so the connection
// has to do the locking. The test is of most use under a thread sanitizer, as the checks at the
// end accept whichever write came last.
TEST(WZTTransport, ValuesFromManyThreads) {
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI("usb://Orvane/QX90?serial=SN1"));
    ASSERT_TRUE(connection);
    // A feature that was not set reads as 0. The threads write 1 or 2, so a lost value can be told
    // from a written one.
    EXPECT_EQ(connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey), 0);
    std::vector<std::thread> threads;
    // The lambda copies t because the loop changes it while earlier threads run. What it takes by
    // reference outlives the threads, as they are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Gives 1 or 2, and threads with neighbouring numbers differ in the same round:
                // for i = 0, thread 0 writes 1 and thread 1 writes 2.
                connection->setCachedFeature(kWZTDeviceSuportsXDMKey, 1 + (i + t) % 2);
                connection->setPrintQueueID("Q" + std::to_string(t));
                (void)connection->printQueueID();
                (void)connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey);
            }
        });
    for (auto& th : threads) th.join();
    const long long value = connection->cachedFeatureForKey(kWZTDeviceSuportsXDMKey);
    EXPECT_TRUE(value == 1 || value == 2);
    ASSERT_TRUE(connection->printQueueID());
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // prefix. A string torn by two writers would be likely to fail here.
    EXPECT_EQ(connection->printQueueID()->rfind("Q", 0), 0u);
    // Setting no value clears the ID instead of storing an empty string.
    connection->setPrintQueueID(std::nullopt);
    EXPECT_FALSE(connection->printQueueID());
}

}  // namespace

namespace {

// A connection whose device is already gone when it is made. The simulator lends its port number
// and is destroyed before the URI is put together.
std::shared_ptr<WZTTransport> deadConnection() {
    std::uint16_t port = 0;
    {
        devicetest::SimulatedDevice gone;
        port = gone.httpPort();
    }
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(
        "simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&HTTPPort=" + std::to_string(port)));
}

TEST(WZTTransportReconnect, ARunningDeviceReconnectsAndSaysSo) {
    devicetest::SimulatedDevice device;
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(simulatorURI(device)));
    ASSERT_TRUE(connection);
    // Held until the end of the test, so that the object made after the reconnect can't have the
    // same address.
    const auto before = connection->statusInterfaceForProtocol("ADMDeviceStatus");
    int notices = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kWZTDeviceDidReconnectNotification), connection.get(),
        [&](const platform::Notification&) { ++notices; });
    // The result 2 stands for a connection that was made again; the tests below get 1 after a
    // timeout and 0 for a stopped or refused attempt.
    EXPECT_EQ(connection->reconnect(), 2);
    // The notice has to be delivered by the time reconnect() returns, since no run loop is run
    // here. It must also come once, not once per attempt.
    EXPECT_EQ(notices, 1);
    EXPECT_NE(connection->statusInterfaceForProtocol("ADMDeviceStatus"), before);  // made afresh
}

TEST(WZTTransportReconnect, AGoneDeviceGivesUpAfterTheTimeout) {
    const auto connection = deadConnection();
    ASSERT_TRUE(connection);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->reconnect(1.5), 1);
    // The lower bound shows that the call kept trying instead of giving up at the first refusal.
    // It is 100 ms under the 1.5 s asked for, to leave room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

// Rounds 0, 2 and 4 end the attempt with stopReconnect(), rounds 1, 3 and 5 with stop(). Both must
// make the running call return 0, while another thread keeps using the connection.
TEST(WZTTransportReconnect, StopAndStopReconnectRaceARunningReconnect) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto connection = deadConnection();
        ASSERT_TRUE(connection);
        // Starts at a value that is none of the three results, so an answer that was not stored
        // can't pass for one.
        std::atomic<int> result{-1};
        std::thread worker([&] { result = connection->reconnect(); });
        // Others use the connection meanwhile; a second reconnect answers 0 at once.
        std::thread other([&] {
            for (int i = 0; i < 50; ++i) {
                connection->setPrintQueueID("Q" + std::to_string(i));
                (void)connection->statusInterfaceForProtocol("ADMSuppliesStatus");
            }
        });
        while (!connection->isReconnecting()) std::this_thread::yield();
        // The loop above waits until the worker is inside its reconnect. Without it this call
        // could be the first one and would try the device itself.
        EXPECT_EQ(connection->reconnect(), 0);
        // Moves the stop from 0 ms in round 0 to 250 ms in round 5, so that it meets the attempt
        // at different points.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        const auto asked = std::chrono::steady_clock::now();
        if (round % 2) connection->stop();
        else connection->stopReconnect();
        worker.join();
        other.join();
        EXPECT_EQ(result, 0);
        // The stop need not break off a connect that is already under way, so the bound allows one
        // full connect timeout and a second more. The time also covers the other thread's
        // remaining calls.
        EXPECT_LT(std::chrono::steady_clock::now() - asked,
                  std::chrono::duration<double>(WZTReachabilityVerifier::kConnectTimeout + 1.0));
    }
}

}  // namespace

namespace {

// The address comes from the URI alone, as the IPv4 addresses used belong to a documentation
// range. Port 8080 is kept while 80, the default for http, is left out. The IPv6 address is
// decoded from %3A and put in brackets. Hosts that decode to text with a slash or an @, a port
// with trailing text and a port above 65535 give no address at all, and neither does usb.
TEST(WZTTransport, EmbeddedWebServerAddress) {
    const struct {
        const char* uri;
        std::optional<std::string> ews;
    } cases[] = {
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=192.0.2.7&HTTPPort=8080", "http://192.0.2.7:8080"},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=192.0.2.7&HTTPPort=80", "http://192.0.2.7"},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=192.0.2.7", "http://192.0.2.7"},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=fe80%3A%3A1", "http://[fe80::1]"},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=evil.example%2Fx%3Fy", std::nullopt},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=a%40b", std::nullopt},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=192.0.2.7&HTTPPort=80%2Fadmin", std::nullopt},
        {"simprinter://QzKPW/v=1&connectionType=IP&IPAddress=192.0.2.7&HTTPPort=99999", std::nullopt},
        {"usb://Orvane/QX90?serial=SN1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(c.uri));
        // A host or port unfit for a web address doesn't prevent the connection; it shows later as
        // a missing address.
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->baseEwsUrl(), c.ews);
    }
}

}  // namespace

namespace {

TEST(WZTTransport, FeaturesAndTheDeviceTrees) {
    devicetest::SimulatedDevice device;
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(simulatorURI(device)));
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->getServiceConfigInfo());
    platform::Error error;
    const auto ink = connection->featureWithName("InkSubscription", 10.0, &error);
    ASSERT_TRUE(ink) << error.localizedDescription();
    EXPECT_TRUE(ink->isSupported());
    // Supported and enabled are separate answers: the simulator offers this feature but has it
    // switched off.
    EXPECT_FALSE(ink->isEnabled());
    // An unknown name is reported through the error as well as by the empty result.
    EXPECT_FALSE(connection->featureWithName("NoSuchFeature", 10.0, &error));
    EXPECT_TRUE(error);

    const auto gone = deadConnection();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->getServiceConfigInfo());
    // The error argument may be left out, and the failure then shows in the empty result.
    EXPECT_FALSE(gone->featureWithName("InkSubscription", 1.0));
}

TEST(WZTTransport, ScheduledFeatureRequestsAnswerOnTheLoopOnce) {
#if defined(__SANITIZE_THREAD__)
    // The umbrella's answer threads of the dead connection's request are reported as leaked at
    // exit under ThreadSanitizer; the plain and address-sanitized runs cover this path.
    GTEST_SKIP() << "answer threads reported as leaked under ThreadSanitizer";
#endif
    devicetest::SimulatedDevice device;
    const auto connection = WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithURI(simulatorURI(device)));
    ASSERT_TRUE(connection);
    auto loop = platform::RunLoop::current();
    struct Answer {
        std::optional<IDMFeatureSettings> settings;
        bool failed = false;
        std::thread::id thread;
    };
    std::vector<Answer> answers;
    // The answers are stored without a lock. That works because they are delivered on the thread
    // that runs the loop, which the recorded thread id confirms below.
    auto record = [&](const std::optional<IDMFeatureSettings>& s, const platform::Error& e) {
        answers.push_back({s, static_cast<bool>(e), std::this_thread::get_id()});
    };
    connection->featureWithName("InkSubscription", 10.0, record);
    connection->featureWithName("NoSuchFeature", 10.0, record);
    EXPECT_TRUE(answers.empty()) << "never from inside the call";
    // Nothing is delivered until the loop runs. The 20 s allowed here exceed the 10 s given to the
    // requests, so a request that times out still gets to answer.
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return answers.size() == 2; }, 20.0));
    for (const Answer& a : answers) {
        EXPECT_EQ(a.thread, std::this_thread::get_id());
        if (a.settings) {
            EXPECT_EQ(a.settings->featureName(), "InkSubscription");
            EXPECT_TRUE(a.settings->isSupported());
            EXPECT_FALSE(a.failed);
        } else {
            EXPECT_TRUE(a.failed);
        }
    }
    // The two answers may come in either order, so they are told apart by their content: one with
    // settings, the other with an error.
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.settings.has_value(); }), 1);

    // Cancelled or stopped requests never answer.
    answers.clear();
    connection->featureWithName("InkSubscription", 10.0, record);
    connection->cancelFeatureRequests();
    // Made after the cancel, so this request is dropped by stop() alone. The pair shows that both
    // calls silence what is pending and that a cancel doesn't block later requests.
    connection->featureWithName("InkSubscription", 10.0, record);
    connection->stop();
    // The condition is never met, so the loop runs for the whole 1.5 s and a late answer would be
    // noticed.
    devicetest::runLoopUntil(loop, [] { return false; }, 1.5);
    EXPECT_TRUE(answers.empty());

    const auto gone = deadConnection();
    gone->featureWithName("InkSubscription", 1.0, record);
    // A request that fails by itself does answer, in contrast to a cancelled one, so the caller
    // isn't left waiting.
    ASSERT_TRUE(devicetest::runLoopUntil(loop, [&] { return answers.size() == 1; }, 20.0));
    EXPECT_FALSE(answers[0].settings);
    EXPECT_TRUE(answers[0].failed);
}

}  // namespace
