// labels: e2e
// The network bundle against the simulated printer on free loopback ports: device objects
// made by the plug-in manager, SNMP identity, resolution and its vendor test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/services/ADMDeviceBase.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "SimPrinterProcess.h"

using platform::Dictionary;

namespace {

// Upper bound for the wait in resolve(). It is longer than the time-outs the tests pass (2, 3 and
// 10), so the record's own time-out is expected to end the wait first.
constexpr auto kBound = std::chrono::seconds(30);


class Finished : public ADMServiceInfoDelegate {
public:
    // Counters rather than flags, so that a result delivered twice fails a comparison with 1.
    int did = 0, didNot = 0;
    std::optional<Dictionary> error;
    void serviceInfoDidResolve(const std::shared_ptr<ADMServiceInfo>&) override { ++did; }
    void serviceInfo(const std::shared_ptr<ADMServiceInfo>&, const std::optional<Dictionary>& e) override {
        ++didNot;
        error = e;
    }
};

class NetworkDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    }

    // A record of the simulator in the universal form, which carries its SNMP port.
    static std::shared_ptr<ADMServiceInfo> recordFor(int snmpPort, int ipPort = 9100) {
        // With snmpPort 1161 and the default ipPort the URI ends in "&SNMPPort=1161&IPPort=9100".
        // Tests that print pass the simulator's own port in place of 9100.
        return ADMServiceInfo::serviceInfoWithURI("simprinter://QzKPW/v=1&connectionType=IP&IPAddress=127.0.0.1&SNMPPort=" +
                                                  std::to_string(snmpPort) + "&IPPort=" + std::to_string(ipPort));
    }

    // Resolves and runs this thread's loop until the result arrives.
    static std::shared_ptr<Finished> resolve(const std::shared_ptr<ADMServiceInfo>& record, double timeout) {
        auto delegate = std::make_shared<Finished>();
        // Set before resolving starts, so that even an immediate result finds its receiver.
        record->setDelegate(delegate);
        record->resolveWithTimeout(timeout);
        auto loop = platform::RunLoop::current();
        const auto deadline = platform::Clock::now() + kBound;
        // Runs the loop in short turns of 0.01 until one of the two callbacks has come. If the
        // bound passes first, both counters are still 0 and the caller's check on them fails.
        while (delegate->did + delegate->didNot == 0 && platform::Clock::now() < deadline)
            loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
        return delegate;
    }
};

TEST_F(NetworkDeviceTest, DeviceIsTheBundlesAndReadsItsIdentityBySNMP) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    auto record = recordFor(sim.port("SNMPPort"));
    ASSERT_TRUE(record);
    // device() is reached through the implementation class, hence the cast from the public record
    // type.
    auto device = std::dynamic_pointer_cast<ADMServiceInfoImp>(record)->device();
    ASSERT_TRUE(device);
    // The cast checks that the object made through the plug-in manager derives from ADMDeviceBase.
    auto* network = dynamic_cast<ADMDeviceBase*>(device.get());
    ASSERT_TRUE(network);
    EXPECT_TRUE(device->isReachable());
    const auto id = device->newRetrievedDeviceIDWithTimeout(5);
    ASSERT_TRUE(id);
    // Looks for a part of the ID, so other fields may stand before or after the maker and model.
    EXPECT_NE(id->find("MFG:Orvane;MDL:QX90;"), std::string::npos) << *id;
    const auto answer = device->retrieveParameters(std::nullopt, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find(kVendorNameProp)->stringOr(), "Orvane");
    EXPECT_EQ(answer->find(kModelNameProp)->stringOr(), "QX90");
    // The serial number lies one level deeper than vendor and model, in the dictionary under
    // kParamsProp.
    EXPECT_EQ(answer->find(kParamsProp)->dictionary()->find(kSerialNumberParam)->stringOr(), "SIMQX90000001");
}

TEST_F(NetworkDeviceTest, ResolutionSucceedsForTheQX90) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    auto record = recordFor(sim.port("SNMPPort"));
    const auto result = resolve(record, 10);
    // The description is fetched only to explain a failed check; a successful resolution leaves
    // error empty and why null.
    const platform::Value* why = result->error ? result->error->find(kDMErrorDescription) : nullptr;
    EXPECT_EQ(result->did, 1) << (why ? why->stringOr() : "");
    // The URI named no vendor, model or serial number, so these values show that resolving wrote
    // the printer's answers into the record.
    EXPECT_EQ(record->vendorName(), "Orvane");
    const auto params = record->connectionParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->find(kSerialNumberParam) ? params->find(kSerialNumberParam)->stringOr() : "", "SIMQX90000001");
}

TEST_F(NetworkDeviceTest, AnotherMakersDeviceFailsTheVendorTest) {
    // This simulator runs and answers under another maker's name, so the refusal comes from the
    // vendor test and not from silence.
    SimPrinter sim("Acme");
    ASSERT_TRUE(sim.ready());
    const auto result = resolve(recordFor(sim.port("SNMPPort")), 3);
    EXPECT_EQ(result->did, 0);
    EXPECT_EQ(result->didNot, 1);
}

TEST_F(NetworkDeviceTest, NoAgentTimesOutAtTheDeadline) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    // The port is read while the simulator runs. After stop() the record points at a port where
    // the agent no longer answers.
    const int port = sim.port("SNMPPort");
    sim.stop();
    const auto result = resolve(recordFor(port), 2);
    ASSERT_EQ(result->didNot, 1);
    ASSERT_TRUE(result->error);
    // The text tells a time-out from other failures, such as a failed vendor test, which also
    // arrive through didNot.
    const platform::Value* description = result->error->find(kDMErrorDescription);
    EXPECT_EQ(description ? description->stringOr() : "", kDMResolvingTimedOutDescription);
}

TEST_F(NetworkDeviceTest, PrintChannelDeliversAJobTheDeviceCaptures) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    // Both ports are the simulator's: the first serves identity queries, the second takes the
    // print data.
    auto record = recordFor(sim.port("SNMPPort"), sim.port("IPPort"));
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    // The filler lines added next carry their own offset. This header is 34 bytes long, so the
    // first reads "@PJL COMMENT 34"; it takes 17 bytes, so the second reads "@PJL COMMENT 51". As
    // the lines differ, a lost or repeated piece shows in the comparison.
    std::string job = "\x1b%-12345X@PJL JOB NAME=\"channel\"\r\n";
    while (job.size() < (1u << 20)) job += "@PJL COMMENT " + std::to_string(job.size()) + "\r\n";
    job += "@PJL EOJ\r\n\x1b%-12345X";
    const platform::Data data(job.begin(), job.end());
    platform::Dictionary error;
    EXPECT_TRUE(channel->writeData(&data, 30, &error));
    // The connection is closed before the capture is compared, so the printer has seen the end of
    // the job.
    channel->close();
    EXPECT_TRUE(sim.capture(1, job.size()) == job);
}

// The factory discovers the simulator by the "Print" channel name, the record has the
// bundle's device, and its "Print" channel carries a job; the tracker counts the connection while it is open.
TEST_F(NetworkDeviceTest, FactoryDiscoversByChannelNameAndPrintsToTheRecord) {
    SimPrinter sim;
    ASSERT_TRUE(sim.ready());
    auto factory = ADMDataChannelFactory::create();
    // Targets lists address and port pairs, which points the discovery at the simulator's own SNMP
    // port.
    factory->setParameters(Dictionary{{"Targets", platform::Array{"127.0.0.1:" + std::to_string(sim.port("SNMPPort"))}}});
    factory->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    const auto found = factory->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 3.0,
                                                                   std::vector<std::string>{std::string(kDMPrintChannelName)});
    // Stopping ends the discovery, yet the same factory still makes the print channel further
    // down.
    factory->stop();
    ASSERT_EQ(found.size(), 1u);
    auto record = std::dynamic_pointer_cast<ADMServiceInfoImp>(found[0]);
    ASSERT_TRUE(record);
    // The URI has no SNMP port in it; the port travels in the record's connection parameters,
    // which are checked after resolving.
    EXPECT_EQ(record->uri().value_or(""), "socket://127.0.0.1/?bidi");
    // The record resolves to the bundle's device, which the simulator answers.
    EXPECT_EQ(record->vendorName(), "Orvane");
    const auto device = record->device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isReachable());
    // Resolving asks the agent at the port the discovery found it on, not the standard one.
    const auto resolved = resolve(record, 10);
    const platform::Value* why = resolved->error ? resolved->error->find(kDMErrorDescription) : nullptr;
    EXPECT_EQ(resolved->did, 1) << (why ? why->stringOr() : "");
    EXPECT_EQ(record->serviceState(), 1);
    const Dictionary learnt = record->connectionParams().value_or(Dictionary{});
    const platform::Value* snmp = learnt.find("SNMPPort");
    EXPECT_EQ(snmp ? snmp->stringOr() : "", std::to_string(sim.port("SNMPPort")));

    // The simulator prints on a port of its own rather than 9100.
    Dictionary params = record->connectionParams().value_or(Dictionary{});
    // params is a copy, so the changed port takes effect only once it is handed back with
    // setConnectionParams. This must happen before the channel is made from the record.
    params.set("IPPort", static_cast<long long>(sim.port("IPPort")));
    record->setConnectionParams(params);
    auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType("DMChannelTyperaw");
    ASSERT_TRUE(tracker);
    // The tracker comes from a static call and may already count other channels, so the test
    // compares against this starting value: one more after open(), the same again after close().
    const auto before = tracker->numberOfOpenedChannels();
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        factory->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    EXPECT_EQ(tracker->numberOfOpenedChannels(), before + 1);
    // 37 bytes of header, 1048576 of filler and 9 of trailer make 1048622 bytes, the length asked
    // of the capture below.
    const std::string job = "\x1b%-12345X@PJL JOB NAME=\"discovered\"\r\n" + std::string(1 << 20, 'Q') + "\x1b%-12345X";
    const platform::Data data(job.begin(), job.end());
    platform::Dictionary error;
    EXPECT_TRUE(channel->writeData(&data, 30, &error));
    channel->close();
    EXPECT_EQ(tracker->numberOfOpenedChannels(), before);
    EXPECT_TRUE(sim.capture(1, job.size()) == job);
}

}  // namespace
