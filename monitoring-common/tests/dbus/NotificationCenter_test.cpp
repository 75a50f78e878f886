// labels: dbus
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "CentreTestSupport.h"
#include "core/services/ADMServiceInfo.h"
#include "monitoring-common/QzDevice.h"

using platform::ipc_testing::runMainLoopUntil;
using Centre = QzDeviceMonitorNotificationCenter;

namespace {

// An empty id still sets the identifier key. The option cases rely on replacing it later.
Dictionary update(std::string id, std::initializer_list<Dictionary::Entry> values) {
    Dictionary d{{std::string(kEventClassIDKey), std::move(id)}};
    for (const auto& v : values) d.set(v.first, v.second);
    return d;
}

const std::string kNew(QzDeviceMonitoringValueNewKey), kOld(QzDeviceMonitoringValueOldKey),
    kInitial(QzDeviceMonitoringValueInitialKey), kConnection(QzDeviceMonitoringValueConnectionKey),
    kDetails(QzDeviceMonitoringAdditionalEventDetailsKey);

}  // namespace

TEST(NotificationCenter, NamesEndWithTheSerialNumber) {
    // The two names differ in the space before the first colon. Notices are matched by name, so
    // poster and observer have to agree on every character.
    EXPECT_EQ(QzDeviceIDListNotificationName("S1"), "Orvane Device Monitor: Device ID List : S1");
    EXPECT_EQ(QzEventStatusUpdatedNotificationName("S1"), "Orvane Device Monitor : Device Status Updated : S1");
    EXPECT_EQ(Centre::initForDeviceWithIdentifier(""), nullptr);
}

// The bits are 1 for new, 2 for old, 4 for initial and 8 for connection values. An initial value
// is delivered under the new key and wins over a new value in the same event: options 5 with new
// true and initial false give new false. Additional details are passed on even with option 2 alone
// and are enough to cause a call.
TEST(NotificationCenter, OptionBitsChooseWhatAnObserverGets) {
    const Dictionary details{{"Event: Supply Type", "ink"}};
    struct Case {
        std::int64_t options;
        Dictionary event;
        std::optional<Dictionary> change;  // none: not called
    };
    const std::vector<Case> cases = {
        {5, update("", {{kInitial, false}}), Dictionary{{kNew, false}}},
        {5, update("", {{kNew, true}, {kOld, false}}), Dictionary{{kNew, true}}},
        {1 | 4, update("", {{kNew, true}, {kInitial, false}}), Dictionary{{kNew, false}}},
        {2, update("", {{kNew, true}}), std::nullopt},
        {2, update("", {{kNew, true}, {kDetails, details}}), Dictionary{{kDetails, details}}},
        {2 | 8, update("", {{kOld, true}, {kConnection, true}}), Dictionary{{kOld, true}, {kConnection, true}}},
        {8, update("", {{kNew, true}}), std::nullopt},
        {15, update("", {{kNew, true}, {kOld, false}, {kConnection, true}}),
         Dictionary{{kNew, true}, {kOld, false}, {kConnection, true}}},
    };
    auto centre = Centre::initForDeviceWithIdentifier("OPT1");
    ASSERT_TRUE(centre);
    std::vector<std::shared_ptr<RecordingObserver>> observers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        observers.push_back(std::make_shared<RecordingObserver>());
        // The first byte carries the case number. The array ends with this pass of the loop, so
        // the later check of that byte holds only if the centre kept the bytes and not the
        // pointer.
        QzEventContext ctx{std::uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(centre->addObserver(observers[i], "E" + std::to_string(i), cases[i].options, ctx.data()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Dictionary event = cases[i].event;
        // Each case has its own identifier, E0 to E7, so a posted event concerns exactly one
        // observer.
        event.set(std::string(kEventClassIDKey), "E" + std::to_string(i));
        postStatus("OPT1", event);
    }
    // The order matters: the flush brings the posted notices into this process and so starts their
    // dispatches, and the wait then lets those finish. Without both, the cases that expect no call
    // would prove nothing.
    ASSERT_TRUE(flushNotices());
    ASSERT_TRUE(Centre::waitForDispatches(20));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto calls = observers[i]->calls();
        // When no chosen value is in the event, the observer is not called at all, not even with
        // an empty change.
        if (!cases[i].change) {
            EXPECT_TRUE(calls.empty()) << "case " << i;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << "case " << i;
        EXPECT_EQ(calls[0].eventID, "E" + std::to_string(i));
        EXPECT_EQ(calls[0].change, *cases[i].change) << "case " << i << ": " << Value(calls[0].change).description();
        ASSERT_TRUE(calls[0].context);
        EXPECT_EQ((*calls[0].context)[0], i);
        EXPECT_FALSE(calls[0].onMainThread);
    }
}

TEST(NotificationCenter, ADuplicateAddOrsOptionsAndPostsNothing) {
    // The log is set up before the centre so that it can't miss the notice of the first add.
    NoticeLog log({kMsg_AddEventObserver});
    auto centre = Centre::initForDeviceWithIdentifier("DUP1");
    auto observer = std::make_shared<RecordingObserver>();
    EXPECT_TRUE(centre->addObserver(observer, "E", QzDeviceMonitoringOptionNew, nullptr));
    // False means that no new registration was made, yet the options are merged: 1 for new and 2
    // for old become 3.
    EXPECT_FALSE(centre->addObserver(observer, "E", QzDeviceMonitoringOptionOld, nullptr));
    EXPECT_FALSE(centre->addObserver(nullptr, "E", 1, nullptr));
    EXPECT_FALSE(centre->addObserver(observer, "", 1, nullptr));
    ASSERT_TRUE(flushNotices());
    // The duplicate and the two refused adds, one without an observer and one without an
    // identifier, reached nobody.
    ASSERT_EQ(log.count(kMsg_AddEventObserver), 1u);
    const Dictionary& record = log.got[0].userInfo;
    EXPECT_EQ(get(record, kDeviceUniqueIDKey), Value("DUP1"));
    EXPECT_EQ(get(record, kEventClassIDKey), Value("E"));
    EXPECT_FALSE(record.contains(kContextInfoKey));
    EXPECT_EQ(log.got[0].deliverImmediately, true);

    postStatus("DUP1", update("E", {{kNew, true}, {kOld, false}}));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->count() == 1; }));
    ASSERT_TRUE(Centre::waitForDispatches(20));
    // Both values arrive in one call, which shows the merged options and that the duplicate did
    // not register twice.
    EXPECT_EQ(observer->calls()[0].change, (Dictionary{{kNew, true}, {kOld, false}}));
    EXPECT_FALSE(observer->calls()[0].context);

    // One removal removes the registration.
    centre->removeObserver(observer, "E");
    postStatus("DUP1", update("E", {{kNew, false}}));
    // Absence can only be checked after the notice has made its round trip, so the flush comes
    // before the wait.
    ASSERT_TRUE(flushNotices());
    ASSERT_TRUE(Centre::waitForDispatches(20));
    EXPECT_EQ(observer->count(), 1u);
}

TEST(NotificationCenter, RemovalPostingRules) {
    NoticeLog log({kMsg_RemoveEventObserver, kMsg_AddEventObserver});
    Centre::setMainBundleIdentifier("com.orvane.test.centre");
    auto centre = Centre::initForDeviceWithIdentifier("RM1");
    auto a = std::make_shared<RecordingObserver>();
    auto b = std::make_shared<RecordingObserver>();
    centre->removeObserver(a, "E1");  // not registered: nothing
    ASSERT_TRUE(flushNotices());
    EXPECT_EQ(log.count(kMsg_RemoveEventObserver), 0u);

    // The lists are read in step: a gets E1 with 1, b gets E2 with 4, then a gets E1 again with 2.
    // The repeat does not make the call fail, and an empty context list is accepted.
    ASSERT_TRUE(centre->addObservers({a, b, a}, {"E1", "E2", "E1"}, {1, 4, 2}, {}));
    // Refused before anything is posted, since the count of add notices below stays at one.
    EXPECT_FALSE(centre->addObservers({a}, {"E1", "E2"}, {1, 1}, {}));  // unequal lists
    centre->removeObserver(a, "E1");
    // E9 was never registered, but the list form posts the identifiers as given and does not sort
    // out the unknown ones.
    centre->removeObservers({b, b}, {"E2", "E9"});
    centre->removeObservers({b}, {"E2"});  // nothing left to remove: posts anyway
    ASSERT_TRUE(flushNotices());
    ASSERT_EQ(log.count(kMsg_AddEventObserver), 1u);
    // One from the single removal and one from each list removal. The early removal of an
    // unregistered observer added none.
    ASSERT_EQ(log.count(kMsg_RemoveEventObserver), 3u);
    std::vector<Dictionary> removes, adds;
    // Splits the log by name and keeps the order of posting within each kind, which the indexes
    // below depend on.
    for (const auto& n : log.got) (n.name == kMsg_AddEventObserver ? adds : removes).push_back(n.userInfo);
    // The repeated E1 stays in the notice, so one add notice mirrors the caller's list and not the
    // table.
    EXPECT_EQ(get(adds[0], kEventClassIDKey), Value(Array{"E1", "E2", "E1"}));
    EXPECT_EQ(get(adds[0], kContextInfoKey), Value("com.orvane.test.centre"));
    EXPECT_EQ(get(removes[0], kEventClassIDKey), Value("E1"));
    // A single removal carries no context info even though a bundle identifier is set. The list
    // forms do carry it.
    EXPECT_FALSE(removes[0].contains(kContextInfoKey));
    EXPECT_EQ(get(removes[1], kEventClassIDKey), Value(Array{"E2", "E9"}));
    EXPECT_EQ(get(removes[1], kContextInfoKey), Value("com.orvane.test.centre"));
    EXPECT_EQ(get(removes[2], kEventClassIDKey), Value(Array{"E2"}));

    // Teardown drops every identifier of the table.
    centre.reset();
    ASSERT_TRUE(flushNotices());
    ASSERT_EQ(log.count(kMsg_RemoveEventObserver), 4u);
    // Both identifiers are still in the table although their observers were removed above. E1
    // appears once despite two adds, and E9 was never added.
    EXPECT_EQ(get(log.got.back().userInfo, kEventClassIDKey), Value(Array{"E1", "E2"}));
}

TEST(NotificationCenter, S1NeverSeesS2) {
    auto s1 = Centre::initForDeviceWithIdentifier("S1");
    auto s2 = Centre::initForDeviceWithIdentifier("S2");
    auto o1 = std::make_shared<RecordingObserver>();
    auto o2 = std::make_shared<RecordingObserver>();
    ASSERT_TRUE(s1->addObserver(o1, "E", 1, nullptr));
    ASSERT_TRUE(s2->addObserver(o2, "E", 1, nullptr));
    postStatus("S2", update("E", {{kNew, true}}));
    // S is the beginning of both serials, so this would reach them if names were matched by
    // prefix.
    postStatus("S", update("E", {{kNew, true}}));
    // Waiting for o2 proves that delivery works, so the zero count of o1 below means something.
    ASSERT_TRUE(runMainLoopUntil([&] { return o2->count() == 1; }));
    ASSERT_TRUE(flushNotices());
    ASSERT_TRUE(Centre::waitForDispatches(20));
    EXPECT_EQ(o1->count(), 0u);
    EXPECT_EQ(o2->count(), 1u);
}


TEST(NotificationCenter, UriOfDeviceGivesNoneAfterFiveSecondsWithTwoProbes) {
    NoticeLog probes({kMsg_ProbeDevice});
    auto start = std::chrono::steady_clock::now();
    auto uris = Centre::uriOfDeviceWithIdentifier("UNKNOWN1");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(uris);
    // The lookup blocks its caller for the whole time limit when nobody answers.
    EXPECT_NEAR(elapsed, 5.0, 0.2);
    ASSERT_TRUE(flushNotices());
    std::size_t mine = 0;
    // Other devices may be probed over the same notice name, so only those for this serial are
    // counted.
    for (const auto& n : probes.got) mine += get(n.userInfo, kDeviceUniqueIDKey) == Value("UNKNOWN1");
    EXPECT_EQ(mine, 2u);
}

TEST(NotificationCenter, UriOfDeviceFromAProbeStub) {
    // Answers every probe for KNOWN1 with one URI and EMPTY1 with an empty list.
    auto stub = DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(kMsg_ProbeDevice), std::nullopt, [](const DistributedNotification& n) {
            const std::string serial = get(n.userInfo, kDeviceUniqueIDKey).stringOr();
            // Stays empty for serials other than KNOWN1, so the reply is then a valid list with
            // nothing in it.
            Array list;
            if (serial == "KNOWN1") list.push_back("usb://Orvane/QX90?serial=KNOWN1");
            // The answer goes out under the list name of the probed serial, which is where the
            // lookup listens.
            Centre::postDistributedNotificationName(QzDeviceIDListNotificationName(serial), "agent",
                                                    Dictionary{{std::string(kDeviceIDList), list}});
        });
    // Gives the stub's own observer time to be in place. A probe sent earlier could go unanswered.
    ASSERT_TRUE(flushNotices());
    auto uris = Centre::uriOfDeviceWithIdentifier("KNOWN1");
    ASSERT_TRUE(uris);
    EXPECT_EQ(*uris, std::vector<std::string>{"usb://Orvane/QX90?serial=KNOWN1"});

    auto start = std::chrono::steady_clock::now();
    // An empty list counts as an answer but gives no result. Ending in under 4 seconds shows that
    // the reply ended the wait and not the limit of 5 seconds.
    EXPECT_FALSE(Centre::uriOfDeviceWithIdentifier("EMPTY1"));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.0);
}

TEST(NotificationCenter, ADeviceIDListMakesTheServiceRecord) {
    auto centre = Centre::initForDeviceWithIdentifier("REC1");
    EXPECT_FALSE(centre->deviceURI());
    Centre::postDistributedNotificationName(QzDeviceIDListNotificationName("REC1"), "agent",
                                            Dictionary{{std::string(kDeviceIDList), "not a list"}});
    // Even an unusable list sets the stop flag, so the flag tells that a notice came and not that
    // a device is known.
    ASSERT_TRUE(runMainLoopUntil([&] { return centre->shouldStopRunning(); }));
    EXPECT_TRUE(centre->deviceIDList().empty());
    Centre::postDistributedNotificationName(
        QzDeviceIDListNotificationName("REC1"), "agent",
        Dictionary{{std::string(kDeviceIDList), Array{"usb://Orvane/QX90?serial=REC1", 7}}});
    // A later, usable list is still taken after the flag was set. The number 7 in it is dropped
    // and the string kept.
    ASSERT_TRUE(runMainLoopUntil([&] { return !centre->deviceIDList().empty(); }));
    EXPECT_EQ(centre->deviceIDList(), std::vector<std::string>{"usb://Orvane/QX90?serial=REC1"});
    EXPECT_EQ(centre->deviceURI(), "usb://Orvane/QX90?serial=REC1");
}

namespace {

// A handle with fixed answers.
class FixedHandle : public QzDevice {
public:
    // Both arguments may be null or empty: a handle without a serial number is used to show that
    // no centre is made for it.
    FixedHandle(std::shared_ptr<ADMServiceInfo> record, std::optional<std::string> serial)
        : record_(std::move(record)), serial_(std::move(serial)) {}
    std::shared_ptr<ADMServiceInfo> serviceInfo() override { return record_; }
    void refreshADMServiceInfoIfNotReachable() override {}
    // Without a record there is no address to give, so the result is empty.
    std::optional<std::string> deviceURI() override { return record_ ? record_->uri() : std::nullopt; }
    std::optional<std::string> deviceName() override { return std::nullopt; }
    std::optional<std::string> modelName() override { return record_ ? record_->modelName() : std::nullopt; }
    std::optional<std::string> vendorName() override { return std::nullopt; }
    bool isReachable() override { return true; }
    std::int64_t connectivityType() override { return kQzConnectivityUSB; }
    std::optional<std::string> serialNumber() override { return serial_; }
    std::optional<std::string> deviceIPAddress() override { return std::nullopt; }
    std::optional<std::string> deviceIPAddressByResolvingDevice() override { return std::nullopt; }
    std::optional<std::string> userFriendlyName() override { return std::nullopt; }
    bool resolveQzDevice() override { return false; }
    std::optional<Dictionary> connectionParameters() override { return std::nullopt; }
    std::optional<std::string> connectionType() override { return "USB"; }

private:
    std::shared_ptr<ADMServiceInfo> record_;
    std::optional<std::string> serial_;
};

}  // namespace

TEST(NotificationCenter, ACentreForAHandleKnowsItsDeviceAndDoesNotProbe) {
    // Probes are logged from before the centre exists, so one sent while it is being made would be
    // counted.
    NoticeLog log({kMsg_ProbeDevice, kMsg_AddEventObserver});
    auto record = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{"URI", "usb://Orvane/QX90?serial=H1"}, {"modelName", "QX90"}});
    ASSERT_TRUE(record);
    auto handle = std::make_shared<FixedHandle>(record, "H1");
    EXPECT_FALSE(Centre::initForQzDevice(nullptr));
    // The device identifier comes from the handle's serial number, so a handle without one gives
    // no centre.
    EXPECT_FALSE(Centre::initForQzDevice(std::make_shared<FixedHandle>(record, std::nullopt)));

    auto centre = Centre::initForQzDevice(handle);
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->deviceID(), "H1");
    EXPECT_EQ(centre->deviceIDList(), std::vector<std::string>{"usb://Orvane/QX90?serial=H1"});
    // Compares pointers: the centre hands back the very record of the handle, not one built anew
    // from the address.
    EXPECT_EQ(centre->deviceServiceInfo(), record);
    EXPECT_EQ(centre->qzDevice(), handle);
    centre->setQzDevice(nullptr);  // ignored
    EXPECT_EQ(centre->qzDevice(), handle);

    auto observer = std::make_shared<RecordingObserver>();
    ASSERT_TRUE(centre->addObserver(observer, "E", 1, nullptr));
    postStatus("H1", update("E", {{kNew, true}}));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->count() == 1; }));
    ASSERT_TRUE(flushNotices());
    EXPECT_EQ(log.count(kMsg_ProbeDevice), 0u);
    ASSERT_EQ(log.count(kMsg_AddEventObserver), 1u);
    // With no probe and one add in the log, the last entry is that add. It also carries the
    // address and the model name, which the centre knows from its handle.
    const Dictionary& add = log.got.back().userInfo;
    EXPECT_EQ(get(add, kDeviceURIKey), Value("usb://Orvane/QX90?serial=H1"));
    EXPECT_EQ(get(add, kWZTUserInfoDeviceModelNameKey), Value("QX90"));
    // The observer counts a call before its dispatch has ended, so this waits for the rest before
    // the centre and the observer go out of scope.
    ASSERT_TRUE(Centre::waitForDispatches(20));
}

TEST(NotificationCenter, ACentreForARecordNeedsItsSerialNumber) {
    EXPECT_FALSE(Centre::initForDevice(nullptr));
    // The umbrella has no status for a record without a network address: no serial, no centre.
    auto record = ADMServiceInfo::serviceInfoWithURI("orvtest://QzKPW/v=1&connectionType=IP");
    // The record itself is valid, so the refusal below comes from the serial number it can't
    // supply.
    ASSERT_TRUE(record);
    EXPECT_FALSE(Centre::initForDevice(record));
}
