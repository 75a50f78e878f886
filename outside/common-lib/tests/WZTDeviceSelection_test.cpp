// The device list's added devices: kept in the defaults, read back checked, removed for good.
#include "common-lib/WZTDeviceSelection.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "platform/printing/PrintSystem.h"
#include "support/TestSupport.h"

namespace {

// Checks the device list without a print server: SetUp installs a FakePrintSystem as the current
// one, and tests put queues into it. Added devices are stored in this defaults domain under a
// temporary config folder, so a second selection in the same test reads back what the first one
// stored. The helper started() returns a selection that has loaded its list and been stopped
// again. The last test installs a print system that can stop answering and runs the refresh timer
// itself.
constexpr const char* kDomain = "com.orvane.commonlib.selectionunit";
const std::string kURI = "socket://10.0.0.7:9100";

class DeviceSelection : public ::testing::Test {
protected:
    void SetUp() override { platform::printing::setCurrentPrintSystem(fake); }
    void TearDown() override { platform::printing::setCurrentPrintSystem(nullptr); }
    // Stopping keeps the loaded list, so callers can still count, add and remove devices. Each
    // call makes a new selection, and two calls in a row act like two runs of a program over the
    // same defaults.
    std::shared_ptr<WZTDeviceSelection> started() {
        auto s = WZTDeviceSelection::selectionWithDefaultsDomain(kDomain);
        s->startSelectionWithParameters();
        s->stopSelection();
        return s;
    }
    testsupport::TempDir home;
    testsupport::EnvGuard config{"XDG_CONFIG_HOME", home.path()};
    std::shared_ptr<platform::printing::FakePrintSystem> fake = std::make_shared<platform::printing::FakePrintSystem>();
};

TEST_F(DeviceSelection, AddedDevicesComeBackWithoutTheirLiveFields) {
    {
        // The block ends this selection's life before the next is made. With no queues in the
        // fake, what the next one lists can only come from the defaults.
        auto s = started();
        auto record = WZTDeviceInfo::deviceInfoWithDictionary({{std::string(kWZTDeviceInfoURIKey), kURI},
                                                               {std::string(kWZTDeviceInfoNameKey), "Lab"},
                                                               {std::string(kWZTDeviceInfoAvailableKey), false},
                                                               {std::string(kWZTDeviceInfoQueueIDKey), "Gone"}});
        // The same record twice in one call is added once, so duplicates are caught within the
        // call as well as against the list, which the next line checks.
        ASSERT_EQ(s->addDevices({record, record}).size(), 1u);
        EXPECT_TRUE(s->addDevices({record}).empty());
    }
    auto s = started();
    ASSERT_EQ(s->deviceCount(), 1u);
    auto back = s->deviceAtIndex(0);
    EXPECT_EQ(back->uri(), kURI);
    EXPECT_EQ(back->name(), "Lab");
    // Availability went in as false and the queue ID as "Gone". Neither is read back, so the
    // defaults apply, while URI and name survive.
    EXPECT_TRUE(back->isAvailable());
    EXPECT_FALSE(back->queueID());
    // With one device, index 1 is the first past the end and gives null.
    EXPECT_FALSE(s->deviceAtIndex(1));
    s->removeDevices({back});
    // A new selection finds nothing, so the removal reached the defaults and not just the list.
    EXPECT_EQ(started()->deviceCount(), 0u);
}

TEST_F(DeviceSelection, StoredEntriesThatAreNoRecordsAreSkipped) {
    platform::UserDefaults defaults(kDomain);
    // Of seven entries one becomes a record. The first five fall to a wrong kind, a missing URI, a
    // number as URI, a file URI and a URI of 5000 characters. The sixth is kept without its array
    // name and its removed flag. The seventh differs from it only in the case of the scheme, so it
    // is a duplicate.
    platform::Array stored{
        "a string",
        platform::Dictionary{},
        platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), 42}},
        platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), "file:///etc/passwd"}},
        platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), std::string(5000, 'x')}},
        platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), kURI},
                             {std::string(kWZTDeviceInfoNameKey), platform::Array{"not", "plain"}},
                             {std::string(kWZTDeviceInfoIsQueueRemovedKey), true}},
        platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), "SOCKET://10.0.0.7:9100"}},
    };
    ASSERT_TRUE(defaults.setObject(kWZTDeviceSelectionAddedDevicesKey, stored));
    auto s = started();
    ASSERT_EQ(s->deviceCount(), 1u);
    EXPECT_EQ(s->deviceAtIndex(0)->uri(), kURI);
    EXPECT_EQ(s->deviceAtIndex(0)->name(), "");
    EXPECT_FALSE(s->deviceAtIndex(0)->isQueueRemoved());

    platform::Array many;
    for (int i = 0; i < 1000; ++i)
        many.emplace_back(platform::Dictionary{{std::string(kWZTDeviceInfoURIKey), "socket://10.0." +
                                                                                   std::to_string(i / 250) + "." +
                                                                                   std::to_string(i % 250 + 1)}});
    ASSERT_TRUE(defaults.setObject(kWZTDeviceSelectionAddedDevicesKey, many));
    EXPECT_EQ(started()->deviceCount(), WZTDeviceSelection::kMaxStoredDevices);
}

TEST_F(DeviceSelection, QueuesOfUnsupportedModelsAreNotListed) {
    platform::printing::QueueInfo q;
    q.name = "Z1";
    q.deviceURI = "socket://10.0.0.9";
    q.makeAndModel = "Other Z1";
    fake->addQueue(q, "");
    q.name = "QX";
    q.makeAndModel = "Orvane QX90";
    q.deviceURI = "socket://10.0.0.8";
    fake->addQueue(q, "");
    // q still holds the supported model from the step before, so the empty URI is the only reason
    // to leave this queue out.
    q.name = "NoURI";
    q.deviceURI = "";
    fake->addQueue(q, "");
    auto s = started();
    ASSERT_EQ(s->deviceCount(), 1u);
    EXPECT_EQ(s->deviceAtIndex(0)->queueID(), "QX");
}

// A print system that answers once, then stops answering.
class Flaky final : public platform::printing::FakePrintSystem {
public:
    std::optional<std::vector<platform::printing::QueueInfo>> queueList() override {
        // No value means no answer. An empty list would mean something else, namely that the
        // server has no queues.
        if (down) return std::nullopt;
        return queues();
    }
    bool down = false;
};

TEST_F(DeviceSelection, AServerThatDoesNotAnswerFlagsNothing) {
    auto flaky = std::make_shared<Flaky>();
    platform::printing::QueueInfo q;
    q.name = "QX";
    q.makeAndModel = "Orvane QX90";
    q.deviceURI = kURI;
    flaky->addQueue(q, "");
    platform::printing::setCurrentPrintSystem(flaky);
    auto s = WZTDeviceSelection::selectionWithDefaultsDomain(kDomain);
    s->setQueueRefreshInterval(0.05);
    s->startSelectionWithParameters();
    ASSERT_EQ(s->deviceCount(), 1u);
    // The server goes down only after the first load, so the record has a queue that could wrongly
    // be taken for deleted.
    flaky->down = true;
    s->reloadQueues();
    auto loop = platform::RunLoop::current();
    // Half a second at an interval of 0.05 leaves time for several timed reloads besides the
    // direct one above.
    const auto until = platform::Clock::now() + platform::secondsToDuration(0.5);
    while (platform::Clock::now() < until) loop->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    EXPECT_FALSE(s->deviceAtIndex(0)->isQueueRemoved());
    flaky->down = false;
    flaky->removeQueue("QX");
    // Now the server answers and the queue is missing from its list, which is what sets the flag.
    // The reload does its work before it returns, so the loop need not run.
    s->reloadQueues();
    EXPECT_TRUE(s->deviceAtIndex(0)->isQueueRemoved());
    s->stopSelection();
}

}  // namespace
