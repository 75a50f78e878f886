// labels: concurrency
// Status interfaces over an in-process simulated QX90: getters from snapshots, observers on
// their loop only, getters while the device stalls, readers racing snapshot swaps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimulatedDevice.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/DMConstants.h"

using devicetest::runLoopUntil;
using devicetest::SimulatedDevice;

namespace {

// Both narrower forms flatten their arguments into one slash-joined key, so a test can compare a
// single string whichever overload was called. An instance has to be constructed on the thread
// that will run the loop, because that is the thread it takes as the right one.
struct Recorder : ADMStatusObserver {
    std::atomic<int> calls{0};
    // Latches: once set it is not cleared, so one stray call among many correct ones still shows
    // at the end.
    std::atomic<bool> onWrongThread{false};
    std::thread::id loopThread = std::this_thread::get_id();
    platform::Value last;
    std::string lastKey;
    void note(std::string key, const platform::Value& v) {
        if (std::this_thread::get_id() != loopThread) onWrongThread = true;
        lastKey = std::move(key);
        last = v;
        // The count goes up last, after key and value are stored, so a test that waits for calls
        // to rise finds both of them filled in.
        ++calls;
    }
    void statusInterface(ADMStatus&, const std::string& f, const platform::Value& v) override { note(f, v); }
    void statusInterface(ADMStatus&, const std::string& f, const std::string& p, const platform::Value& v) override {
        note(f + "/" + p, v);
    }
    void statusInterface(ADMStatus&, const std::string& f, const std::string& p, const std::string& i,
                         const platform::Value& v) override {
        note(f + "/" + p + "/" + i, v);
    }
};

class StatusTest : public ::testing::Test {
protected:
    // Makes a fresh interface at each call and waits until it has status, so the getters a test
    // calls next have something to answer from. The EXPECTs do not stop the test and a null
    // pointer is returned as it is, which is why callers assert the result before using it.
    template <class T>
    std::shared_ptr<T> status() {
        auto s = factory.interfaceForProtocol<T>(device.record());
        EXPECT_TRUE(s);
        if (s) {
            s->setParameters({{std::string(kDMParameterOperationTimeoutKey), 5.0}});
            EXPECT_TRUE(s->waitForStatus());
        }
        return s;
    }
    // Declared before the factory and therefore destroyed after it: the device keeps serving until
    // the factory, and the interfaces local to the test body, are gone.
    SimulatedDevice device;
    ADMStatusFactory factory;
};

TEST_F(StatusTest, GettersAnswerTheDevicesTrees) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    EXPECT_EQ(supplies->suppliesIdentifiers(), (std::vector<std::string>{"C", "M", "Y", "K"}));
    EXPECT_EQ(supplies->supplyColorNameForIdentifier("K"), "Black");
    EXPECT_EQ(supplies->supplyTypeForIdentifier("K"), kDMSupplyTypeInk);
    EXPECT_EQ(supplies->supplyRemainingPagesForIdentifier("K"), 1500);
    EXPECT_EQ(supplies->supplySubstateForIdentifier("K"), (std::vector<std::int64_t>{0, 0}));
    // An unknown identifier answers nullopt, which callers can tell from a supply whose name is an
    // empty string.
    EXPECT_EQ(supplies->supplyColorNameForIdentifier("nope"), std::nullopt);
    EXPECT_EQ(supplies->valueForFeature(kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "M").toInt(), 65);
    // Without an identifier the property comes back as a dictionary with one entry per supply,
    // here 4 for C, M, Y and K; with an identifier, as on the line above, it is the single value.
    EXPECT_EQ(supplies->valueForFeature(kDMSupplyFeature, kDMSupplyStateProp).dictionary()->size(), 4u);

    auto deviceStatus = status<ADMDeviceStatus>();
    ASSERT_TRUE(deviceStatus);
    EXPECT_TRUE(deviceStatus->isAvailable());
    EXPECT_EQ(deviceStatus->deviceSerialNumber(), "SIMQX90000001");
    EXPECT_EQ(deviceStatus->humanReadableModelName(), "Orvane QX90");
    EXPECT_EQ(deviceStatus->allDeviceStates(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(deviceStatus->productNumber(), "QX90-EU1");

    auto covers = status<ADMCoversStatus>();
    ASSERT_TRUE(covers);
    EXPECT_EQ(covers->coversIdentifiers(), (std::vector<std::string>{"TopCover"}));
    EXPECT_EQ(covers->coverStateForIdentifier("TopCover"), 0);
    auto trays = status<ADMTraysStatus>();
    ASSERT_TRUE(trays);
    EXPECT_EQ(trays->trayNameForIdentifier("Roll1"), "Label roll");
    auto cd = status<ADMCDPrintingStatus>();
    ASSERT_TRUE(cd);
    EXPECT_FALSE(cd->isCDPrintingSupported());
    // The form that takes a protocol by name answers null for a name it does not know.
    EXPECT_FALSE(factory.interfaceForProtocol("ADMNoSuchStatus", device.record()));
}

TEST_F(StatusTest, AlertsCarryGrowingSequenceNumbers) {
    auto alerts = status<ADMAlertsStatus>();
    ASSERT_TRUE(alerts);
    EXPECT_TRUE(alerts->alertsIdentifiers().empty());
    device.apply({"raise", "alert", "CoverOpen"});
    device.apply({"raise", "alert", "InkLowBlack"});
    // The interface is scheduled nowhere, and its getters still follow the device. Running the
    // loop here only passes the time, in slices of at most 0.05 s, until both alerts are visible.
    ASSERT_TRUE(runLoopUntil(platform::RunLoop::current(), [&] { return alerts->alertsIdentifiers().size() == 2; }));
    EXPECT_EQ(alerts->alertTypeForIdentifier("CoverOpen"), "coverOpen");
    EXPECT_EQ(alerts->alertLocalizationIDForIdentifier("InkLowBlack"), "65851");
    EXPECT_EQ(alerts->alertDetailsForIdentifier("InkLowBlack")["supply"].stringOr(), "K");
    // Only the order is compared, not the numbers themselves. Both optionals may be dereferenced
    // because the wait above ended with two alerts present.
    EXPECT_LT(*alerts->alertSequenceNumberForIdentifier("CoverOpen"), *alerts->alertSequenceNumberForIdentifier("InkLowBlack"));
    EXPECT_EQ(alerts->valueForFeature(kDMDeviceAlertsIdentifiersFeature).array()->size(), 2u);
}

TEST_F(StatusTest, SupplyChangeCallsItsObserverOnceOnItsLoop) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    auto loop = platform::RunLoop::current();
    auto scheduled = std::make_shared<Recorder>();
    auto whole = std::make_shared<Recorder>();
    auto other = std::make_shared<Recorder>();
    // Three widths of interest in the same feature: exactly K's level, everything in the feature,
    // and C's level. A change of K must reach the first two and leave the third alone.
    supplies->addObserver(scheduled, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "K");
    supplies->addObserver(whole, kDMSupplyFeature);
    supplies->addObserver(other, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "C");
    supplies->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);

    device.apply({"set", "Supplies/K/level", "40"});
    // Waits for both observers, since nothing here fixes which of the two is called first.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return scheduled->calls > 0 && whole->calls > 0; }));
    loop->runMode(platform::kDefaultRunLoopMode, 0.3);  // room for a duplicate to show
    EXPECT_EQ(scheduled->calls, 1);
    // The callback names all three parts even though the observer was registered for one exact
    // key, and it spells the property "level".
    EXPECT_EQ(scheduled->lastKey, std::string(kDMSupplyFeature) + "/level/K");
    EXPECT_EQ(scheduled->last.toInt(), 40);
    EXPECT_FALSE(scheduled->onWrongThread);
    EXPECT_EQ(whole->calls, 1);
    EXPECT_EQ(other->calls, 0);

    // Removed per key: no more calls for that observer.
    supplies->removeObserver(scheduled, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "K");
    device.apply({"set", "Supplies/K/level", "30"});
    // The whole-feature observer is the witness for the second change: its count going from 1 to 2
    // shows that the change was delivered, so the removed observer staying at 1 is not just a
    // matter of looking too early.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return whole->calls == 2; }));
    EXPECT_EQ(scheduled->calls, 1);
}

TEST_F(StatusTest, UnscheduledInterfaceCallsNobody) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    auto observer = std::make_shared<Recorder>();
    // The observer is registered in full and only the scheduling is left out, so a missing call
    // can be put down to that alone.
    supplies->addObserver(observer, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "K");
    // A scheduled witness on the same device: its callback means the change was processed
    // (interfaces hear of a snapshot in the order they were made).
    auto witnessStatus = status<ADMSuppliesStatus>();
    ASSERT_TRUE(witnessStatus);
    auto witness = std::make_shared<Recorder>();
    witnessStatus->addObserver(witness, kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp, "K");
    auto loop = platform::RunLoop::current();
    witnessStatus->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    device.apply({"set", "Supplies/K/level", "12"});
    ASSERT_TRUE(runLoopUntil(loop, [&] { return witness->calls > 0; }));
    // Scheduling afterwards does not replay the change it missed.
    supplies->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    // Gives a replayed call 0.3 s to arrive on the loop now that the interface is scheduled;
    // without this run the zero below would prove nothing.
    loop->runMode(platform::kDefaultRunLoopMode, 0.3);
    EXPECT_EQ(observer->calls, 0);
}

TEST_F(StatusTest, StalledDeviceGettersAnswerWhileAnActionWaitsAndActionsFailAtTheTimeOut) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    device.apply({"stall", "on"});
    // An action the stalled device holds; the getters below answer while it waits.
    std::atomic<bool> actionDone{false};
    // The command blocks its caller, so it gets a thread of its own. That thread uses supplies and
    // actionDone by reference and has to be joined before either goes out of scope.
    std::thread waiting([&] {
        (void)supplies->sendCommand("SupplyAction", "K", {{"action", "PressOK"}});
        actionDone = true;
    });
    // The thousand reads have to finish well inside the 5 s operation time-out set by status(). If
    // a getter waited for the device, the action would time out in the meantime and the check
    // below would find it done.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(supplies->supplyColorNameForIdentifier("K"), "Black");
    EXPECT_FALSE(actionDone);
    // The stall is lifted before the join; in the other order the join would last until the
    // action's own time-out.
    device.apply({"stall", "off"});
    waiting.join();

    // Shortened from 5 s only now, after the first action has ended, so that the failure below
    // comes quickly while the held action above had ample time.
    supplies->setParameters({{std::string(kDMParameterOperationTimeoutKey), 0.5}});
    device.apply({"stall", "on"});
    platform::Error error;
    auto ack = supplies->suppliesStateAcknowledgment();
    // Blocks until the 0.5 s have passed, then returns false with the reason in error. The code
    // checked next separates a time-out from a refusal by the device.
    EXPECT_FALSE(ack->performActions({std::string(kDMSupplyStateActionPressOK)}, {std::string(kDMSupplyStateUsedAcknowledge)},
                                     {"K"}, &error));
    EXPECT_EQ(error.code(), kDMErrorTimedOut);
    device.apply({"stall", "off"});
}

TEST_F(StatusTest, AcknowledgementReachesTheActionLog) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    device.apply({"set", "Supplies/K/acknowledgement", std::string(kDMSupplyStateUsedAcknowledge)});
    auto loop = platform::RunLoop::current();
    auto ack = supplies->suppliesStateAcknowledgment();
    // The acknowledgement is set on the device directly, so the interface learns of it a little
    // later. Only a non-empty list makes front() on the next line valid.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return !ack->supplyStatesThatRequireActionForIdentifier("K").empty(); }));
    EXPECT_EQ(ack->supplyStatesThatRequireActionForIdentifier("K").front(), kDMSupplyStateUsedAcknowledge);
    platform::Error error;
    ASSERT_TRUE(ack->performActions({std::string(kDMSupplyStateActionPressOK)}, {std::string(kDMSupplyStateUsedAcknowledge)},
                                    {"K"}, &error))
        << error.localizedDescription();
    // Read from the device's own state and not through the status interface, so it shows that the
    // command arrived. It is read as soon as performActions() returns, which relies on the entry
    // being written before the device answers.
    const std::string log = device.state().actionLog();
    EXPECT_NE(log.find("SupplyAction"), std::string::npos) << log;
    EXPECT_NE(log.find("PressOK"), std::string::npos) << log;
}

TEST_F(StatusTest, EightGetterThreadsDuringSwaps) {
    auto supplies = status<ADMSuppliesStatus>();
    ASSERT_TRUE(supplies);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The identifiers and the levels are separate reads, so a swap may fall between
                // them and a level may belong to a newer snapshot than its identifier. The values
                // are therefore thrown away; what is exercised is reading during the swap.
                const auto ids = supplies->suppliesIdentifiers();
                for (const auto& id : ids) (void)supplies->supplyLevelForIdentifier(id);
                (void)supplies->valueForFeature(kDMSupplyFeature, kDMSupplyAdditionalInkLevelInfoProp);
                ++reads;
            }
        });
    // The levels rise from 1 to 30 without waiting in between, so a reader may miss some of them.
    // Only the last one, 30, is certain to stay visible, and the wait below looks for that one.
    for (int level = 1; level <= 30; ++level) device.apply({"set", "Supplies/C/level", std::to_string(level)});
    ASSERT_TRUE(runLoopUntil(platform::RunLoop::current(), [&] { return supplies->supplyLevelForIdentifier("C") == 30; }));
    stop = true;
    for (auto& r : readers) r.join();
    // Guards against an empty pass: with no completed read the threads would have raced with
    // nothing.
    EXPECT_GT(reads.load(), 0);
}

TEST_F(StatusTest, DeviceInformationAnswersOnceOnItsLoop) {
    auto info = factory.deviceInformationWithServiceInfo(device.record());
    ASSERT_TRUE(info);
    auto loop = platform::RunLoop::current();
    // A plain int is enough because the callback is expected on this same thread, while the loop
    // runs; rightThread checks that expectation.
    int calls = 0;
    platform::Dictionary answer;
    const auto loopThread = std::this_thread::get_id();
    bool rightThread = false;
    info->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode,
                            [&](const platform::Dictionary& d, const platform::Error&) {
                                ++calls;
                                answer = d;
                                rightThread = std::this_thread::get_id() == loopThread;
                            });
    ASSERT_TRUE(runLoopUntil(loop, [&] { return calls > 0; }));
    // A further 0.1 s of loop time in which a second answer would show up before the count is
    // compared with 1.
    loop->runMode(platform::kDefaultRunLoopMode, 0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(rightThread);
    EXPECT_EQ(answer[kDMInformationSerialNumberKey].stringOr(), "SIMQX90000001");
    EXPECT_EQ(answer[kDMInformationMakeAndModelKey].stringOr(), "Orvane QX90");
    EXPECT_EQ(answer[kDMInformationUUIDKey].stringOr(), "5b0f6c2e-8a63-4c1e-9b5d-2f7a9e4c1d01");
}

}  // namespace

// A USB printer has no trees here: its interface answers the serial number of the device ID
// that Core's USB plug-in read, at once; without one, and for a network record without an
// address, there is no interface.
TEST(StatusOverUSB, IdentityFromTheDeviceIDOnly) {
    struct Case {
        const char* name;
        std::string connectionType;
        platform::Dictionary params;
        std::optional<std::string> serial;  // nullopt: no interface
    };
    const Case cases[] = {
        {"usb with serial", "USB", {{"USBLocationID", 0x01400000}, {"SerialNumber", "ABC123"}}, "ABC123"},
        {"usb without serial", "USB", {{"USBLocationID", 0x01400000}}, std::nullopt},
        {"usb with empty serial", "USB", {{"USBLocationID", 0x01400000}, {"SerialNumber", ""}}, std::nullopt},
        {"network without address", "Rendezvous", {{"SerialNumber", "ABC123"}}, std::nullopt},
    };
    ADMStatusFactory factory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = ADMServiceInfo::serviceInfoWithSpec(platform::Dictionary{
            {"URI", c.connectionType != "USB" ? "dnssd://QX90._pdl-datastream._tcp.local./"
                    : c.serial                  ? "usb://Orvane/QX90?serial=ABC123"
                                                : "usb://Orvane/QX90"},
            {"connectionType", c.connectionType},
            {"modelName", "QX90"},
            {"params", c.params}});
        ASSERT_TRUE(record);
        auto status = factory.interfaceForProtocol<ADMDeviceStatus>(record);
        // A missing expected serial means that no interface may exist at all, so the getters below
        // are left out for that case.
        if (!c.serial) {
            EXPECT_FALSE(status);
            continue;
        }
        ASSERT_TRUE(status);
        status->setParameters({{std::string(kDMParameterOperationTimeoutKey), 30.0}});
        EXPECT_TRUE(status->waitForStatus());
        EXPECT_EQ(status->deviceSerialNumber(), c.serial);
        // Reachable and available are separate answers: this interface reports the first as true
        // and the second as false.
        EXPECT_TRUE(status->isReachable());
        EXPECT_FALSE(status->isAvailable());  // no device states to say so
        EXPECT_FALSE(status->sendCommand("Reset", "Device", {}));
    }
}
