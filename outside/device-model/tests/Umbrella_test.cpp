// labels: concurrency
// The umbrella as the alert programs and plug-ins call it, against an in-process simulated
// QX90: scheduled configure requests answered on the scheduling loop, the status provider's
// commands and their cancellation, substate lists, actions per state, the feature names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "SimulatedDevice.h"
#include "core/services/ADMServiceInfo.h"
#include "device-model/ADMConfigureFactory.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "device-model/ADMXDMAccess.h"
#include "device-model/DMConstants.h"

using devicetest::runLoopUntil;
using devicetest::SimulatedDevice;

namespace {

// Ten seconds for an operation lie below the 30 s that runLoopUntil() allows by default, so an
// operation that times out still delivers its error answer before the test stops waiting.
const platform::Dictionary kShortTimeout{{std::string(kDMParameterOperationTimeoutKey), 10.0}};

// Every delegate answer, with the thread it came on.
struct Answers : IDMDeviceConfigurationDelegate, IDMIOManagementDelegate, IDMWifiAdapterManagementDelegate {
    // Tests wait on this count and then read the other members. Each override therefore stores its
    // payload first and calls note() last, and note() in turn raises the count as its final step.
    std::atomic<int> calls{0};
    std::thread::id thread;
    std::optional<IDMFeatureSettings> settings;
    std::vector<std::string> identifiers;
    std::optional<platform::Dictionary> information;
    platform::Error error;
    void note(const platform::Error& e) {
        thread = std::this_thread::get_id();
        // Overwritten by each answer, also with an empty error, so a failure from an earlier
        // request does not linger into the check of the next one.
        error = e;
        ++calls;
    }
    void deviceConfiguration(IDMDeviceConfiguration&, const std::optional<IDMFeatureSettings>& s,
                             const platform::Error& e) override {
        settings = s;
        note(e);
    }
    void IOManagement(IDMIOManagement&, const std::vector<std::string>& ids, const platform::Error& e) override {
        identifiers = ids;
        note(e);
    }
    void WifiAdapter(IDMWifiAdapterManagement&, const std::optional<platform::Dictionary>& info,
                     const platform::Error& e) override {
        information = info;
        note(e);
    }
};

// Runs fn on another thread and waits for it: requests made off the scheduling loop's thread.
template <class Fn>
void fromAnotherThread(Fn fn) {
    // Joining before returning lets fn capture the caller's locals by reference. It also means the
    // request has been made by the time the loop runs, although its answer is still to come.
    std::thread(fn).join();
}

class UmbrellaTest : public ::testing::Test {
protected:
    SimulatedDevice device;
    // The fixture is built on the thread that runs the test body, so this is the loop the tests
    // themselves run and the one on which answers are expected.
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::current();
};

TEST_F(UmbrellaTest, FeatureSettingsAreAnsweredOnTheSchedulingLoop) {
    // The test keeps no handle on the factory, so the configuration has to go on working without
    // one.
    auto configuration = ADMCoreFactory::newConfigureFactory()->deviceConfigurationWithServiceInfo(device.record());
    ASSERT_TRUE(configuration);
    configuration->setParameters(kShortTimeout);
    auto answers = std::make_shared<Answers>();
    configuration->setDelegate(answers);
    configuration->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    struct Case {
        std::string_view feature;
        // found means that settings come back at all. A feature can be found and still
        // unsupported, as the authenticated rewards one is: that is a normal answer with settings,
        // not an error.
        bool found, supported, enabled;
    };
    const Case cases[] = {
        {kDMSupplyAntiTheftFeature, true, true, true},
        {kDMAuthenticatedRewardsFeature, true, false, false},
        {kDMInkSubscriptionFeature, true, true, false},
        {kDMDirectPrintFeature, true, true, false},
        {kDMIOManagementWirelessFeature, true, true, true},
        {"NoSuchFeature", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.feature));
        // One Answers object serves all the cases, so each waits for the count to pass its own
        // starting value instead of reaching a fixed number.
        const int before = answers->calls;
        fromAnotherThread([&] { configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(c.feature)); });
        ASSERT_TRUE(runLoopUntil(loop, [&] { return answers->calls > before; }));
        EXPECT_EQ(answers->thread, std::this_thread::get_id());
        // Has to be an ASSERT: the lines after it dereference the settings when found is true.
        ASSERT_EQ(answers->settings.has_value(), c.found) << answers->error.localizedDescription();
        if (!c.found) {
            EXPECT_EQ(answers->error.code(), kDMErrorBadArgument);
            continue;
        }
        EXPECT_FALSE(answers->error);
        EXPECT_EQ(answers->settings->featureName(), c.feature);
        EXPECT_EQ(answers->settings->isSupported(), c.supported);
        EXPECT_EQ(answers->settings->isEnabled(), c.enabled);
    }
    // The synchronous form the agent uses answers the same.
    EXPECT_TRUE(configuration->featureSettingsForFeatureWithName(kDMSupplyAntiTheftFeature)->isEnabled());
    EXPECT_TRUE(configuration->serviceInfo());
}

TEST_F(UmbrellaTest, AnswersAfterRemovalOrCancelNeverCome) {
    auto configuration = ADMCoreFactory::newConfigureFactory()->deviceConfigurationWithServiceInfo(device.record());
    ASSERT_TRUE(configuration);
    auto answers = std::make_shared<Answers>();
    // The delegate is in place from the start, so the silence that follows is due to the missing
    // schedule and not to a missing receiver.
    configuration->setDelegate(answers);
    // Scheduled nowhere: nobody to answer.
    configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMDirectPrintFeature));
    // Scheduled, then cancelled before the loop runs: the answer is dropped.
    configuration->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMDirectPrintFeature));
    // Sleeps without running the loop. The retrieval gets 300 ms to finish and its answer can at
    // most be queued, so the cancel that follows also has to drop an answer that is ready but not
    // yet delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    configuration->cancelAllRequests();
    // The condition never holds, so the loop runs for the full 0.5 s, and the false that comes
    // back is expected and ignored. It gives a wrongly kept answer its chance to arrive.
    runLoopUntil(loop, [] { return false; }, 0.5);
    // Covers both requests so far, the one made before scheduling and the one cancelled:
    // scheduling later must not release the answer to the first.
    EXPECT_EQ(answers->calls, 0);
    // Still usable afterwards.
    configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMDirectPrintFeature));
    // Exactly 1 and not merely more than 0: an answer left over from the earlier requests would
    // add to the count, and the last check of this test would see it.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return answers->calls == 1; }));
    configuration->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
    // The delegate is still set and the loop still runs; only the schedule is gone, and that alone
    // has to keep the count at 1.
    configuration->scheduleRetrieveSettingsForFeatureWithName(std::string(kDMDirectPrintFeature));
    runLoopUntil(loop, [] { return false; }, 0.5);
    EXPECT_EQ(answers->calls, 1);
}

TEST_F(UmbrellaTest, AdaptersTheirTypesConnectedStatesAndTheWifiAdapter) {
    auto io = ADMCoreFactory::newConfigureFactory()->IOManagementWithServiceInfo(device.record());
    ASSERT_TRUE(io);
    io->setParameters(kShortTimeout);
    auto answers = std::make_shared<Answers>();
    io->setDelegate(answers);
    io->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    fromAnotherThread([&] {
        io->scheduleRetrieveAdapterIdentifiersForTypes({std::string(kDMEthernetAdapterType),
                                                        std::string(kDMWifiEmbeddedAdapterType),
                                                        std::string(kDMWifiAccessoryAdapterType)});
    });
    ASSERT_TRUE(runLoopUntil(loop, [&] { return answers->calls == 1; }));
    EXPECT_EQ(answers->thread, std::this_thread::get_id());
    ASSERT_FALSE(answers->error) << answers->error.localizedDescription();
    // The comparison includes the order of the adapters, not just which ones are there.
    EXPECT_EQ(answers->identifiers, (std::vector<std::string>{"eth0", "wlan0", "wlan1"}));
    struct Case {
        const char* id;
        std::optional<std::string> type;
        // Three answers are possible: true, false, and nullopt for not known. wlan1 shows why the
        // last is needed: its type is known while its connected state is not, which must not be
        // read as disconnected. An unknown identifier gives nullopt for both.
        std::optional<bool> connected;
    };
    const Case cases[] = {
        {"eth0", std::string(kDMEthernetAdapterType), true},
        {"wlan0", std::string(kDMWifiEmbeddedAdapterType), false},
        {"wlan1", std::string(kDMWifiAccessoryAdapterType), std::nullopt},  // unknown
        {"nope", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(io->adapterTypeForIdentifier(c.id), c.type);
        EXPECT_EQ(io->adapterConnectedStateForIdentifier(c.id), c.connected);
    }

    // Only the Ethernet ones.
    io->scheduleRetrieveAdapterIdentifiersForTypes({std::string(kDMEthernetAdapterType)});
    // This request comes from the loop's own thread, unlike the first, and is answered through the
    // loop all the same.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return answers->calls == 2; }));
    EXPECT_EQ(answers->identifiers, (std::vector<std::string>{"eth0"}));

    // The accessory's information: its state list holds 1 while associated.
    EXPECT_FALSE(io->WifiAdapterManagementForAdapterIdentifier("eth0"));
    auto wifi = io->WifiAdapterManagementForAdapterIdentifier("wlan1");
    ASSERT_TRUE(wifi);
    // A separate receiver, so that the adapter's answers are not mixed into the count kept for io.
    auto wifiAnswers = std::make_shared<Answers>();
    wifi->setDelegate(wifiAnswers);
    wifi->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    wifi->scheduleUpdateAdapterInformation();
    ASSERT_TRUE(runLoopUntil(loop, [&] { return wifiAnswers->calls == 1; }));
    ASSERT_TRUE(wifiAnswers->information) << wifiAnswers->error.localizedDescription();
    // Points into the stored information, so it is good only until the next answer replaces that
    // dictionary. It is null when the value is not an array, hence the check before the search.
    const platform::Array* state = (*wifiAnswers->information)["state"].array();
    ASSERT_TRUE(state);
    EXPECT_NE(std::find(state->begin(), state->end(), platform::Value(1)), state->end());
    EXPECT_EQ((*wifiAnswers->information)["ssid"].stringOr(), "QX90-Direct");
}

TEST_F(UmbrellaTest, AdaptersTheDeviceCannotTellApartAnswerMinus1003) {
    auto io = ADMCoreFactory::newConfigureFactory()->IOManagementWithServiceInfo(device.record());
    ASSERT_TRUE(io);
    io->setParameters(kShortTimeout);
    auto status = ADMStatusFactory().interfaceForProtocol<ADMDeviceStatus>(device.record());
    // This interface serves only to wait until the device's trees have been read. The loop below
    // takes a missing adapter type as the sign of the change, which would say little if nothing
    // had been read yet.
    ASSERT_TRUE(status && status->waitForStatus());
    auto answers = std::make_shared<Answers>();
    io->setDelegate(answers);
    io->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    struct Case {
        std::vector<std::string> change;
        const char* gone;  // the adapter whose type the change takes away
    };
    // The changes add up, as the device is not reset between cases. In the first one eth0 keeps
    // its type and Ethernet is what gets asked for, yet the request must fail: one adapter of
    // unknown kind is enough, because the list could then be incomplete.
    const Case cases[] = {
        {{"set", "Configuration/adapters/wlan0/type", "radio"}, "wlan0"},  // a type of no known kind
        {{"remove", "Configuration/adapters"}, "eth0"},                    // no list at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change[1]);
        device.apply(c.change);
        // Once the refresher has seen the change.
        ASSERT_TRUE(runLoopUntil(loop, [&] { return !io->adapterTypeForIdentifier(c.gone); }));
        // Taken after the change has been seen and just before the request, so the answer waited
        // for belongs to this case.
        const int before = answers->calls;
        io->scheduleRetrieveAdapterIdentifiersForTypes({std::string(kDMEthernetAdapterType)});
        ASSERT_TRUE(runLoopUntil(loop, [&] { return answers->calls > before; }));
        EXPECT_EQ(answers->error.domain(), kDMIOManagementDomain);
        EXPECT_EQ(answers->error.code(), -1003);
        // The delegate stores whatever list came with the error, so this shows that a failed
        // request hands over no partial list.
        EXPECT_TRUE(answers->identifiers.empty());
    }
}

TEST_F(UmbrellaTest, SubstateListsAndActionsPerStateComeFromTheDevice) {
    auto supplies = ADMStatusFactory().interfaceForProtocol<ADMSuppliesStatus>(device.record());
    ASSERT_TRUE(supplies);
    supplies->setParameters(kShortTimeout);
    ASSERT_TRUE(supplies->waitForStatus());
    device.apply({"set", "Supplies/K/substate/0", "12"});
    device.apply({"set", "Supplies/K/substate/1", "36"});
    // The two entries are set by separate commands, so a snapshot with only the first of them
    // changed can come in between. The wait therefore asks for the complete list {12, 36}.
    ASSERT_TRUE(runLoopUntil(loop, [&] {
        return supplies->supplySubstateForIdentifier("K") == std::vector<std::int64_t>{12, 36};
    })) << ::testing::PrintToString(supplies->supplySubstateForIdentifier("K"));
    // The number of entries is the device's own: C has one where K has two, and an unknown supply
    // gives an empty list.
    EXPECT_EQ(supplies->supplySubstateForIdentifier("C"), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(supplies->supplySubstateForIdentifier("nope").empty());

    auto acknowledgement = supplies->suppliesStateAcknowledgment();
    ASSERT_TRUE(acknowledgement);
    struct Case {
        std::string_view state;
        const char* supply;
        std::vector<std::string> actions;
    };
    // Actions depend on the state and the supply together: the used acknowledgement offers one
    // action for K and none for C. Having none is a valid answer, so the loop below also requires
    // that error stays empty, even for a supply that does not exist.
    const Case cases[] = {
        {kDMSupplyStateCartridgeCounterfeitQuestionAcknowledge, "K",
         {std::string(kDMSupplyStateActionPressYes), std::string(kDMSupplyStateActionPressNo),
          std::string(kDMSupplyStateActionPressCancel)}},
        {kDMSupplyStateCartridgeCounterfeitAcknowledge, "K", {std::string(kDMSupplyStateActionPressOK)}},
        {kDMSupplyStateUsedAcknowledge, "K", {std::string(kDMSupplyStateActionAcknowledge)}},
        {kDMSupplyStateEmptyAcknowledge, "K", {}},
        {kDMSupplyStateUsedAcknowledge, "C", {}},
        {kDMSupplyStateUsedAcknowledge, "nope", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.supply);
        platform::Error error;
        EXPECT_EQ(acknowledgement->availableActionsForState(c.state, c.supply, &error), c.actions);
        EXPECT_FALSE(error) << error.localizedDescription();
    }
}

TEST_F(UmbrellaTest, AdministratorPasswordAndTheADFCoverName) {
    auto status = ADMStatusFactory().interfaceForProtocol<ADMDeviceStatus>(device.record());
    auto covers = ADMStatusFactory().interfaceForProtocol<ADMCoversStatus>(device.record());
    ASSERT_TRUE(status && covers);
    ASSERT_TRUE(status->waitForStatus());
    // Fixes the starting value, so that the true seen later can only come from the change made
    // next.
    EXPECT_FALSE(status->isAdminPasswordSet());
    device.apply({"set", "Device/adminPasswordSet", "true"});
    device.apply({"add", "Covers/ADF", "name=ADF cover", "state=1"});
    // The two changes are in different trees and may become visible at different moments, so each
    // has its own wait.
    ASSERT_TRUE(runLoopUntil(loop, [&] { return status->isAdminPasswordSet(); }));
    ASSERT_TRUE(runLoopUntil(loop, [&] { return covers->coverNameForIdentifier("ADF").has_value(); }));
    EXPECT_EQ(covers->coverNameForIdentifier("ADF"), std::string(kDMADFCoverName));
    EXPECT_EQ(covers->coverStateForIdentifier("ADF"), 1);
    device.apply({"set", "Device/adminPasswordSet", "false"});
    ASSERT_TRUE(runLoopUntil(loop, [&] { return !status->isAdminPasswordSet(); }));
}

TEST_F(UmbrellaTest, XMLServiceFactoryGivesAccessAndAStatusProvider) {
    auto factory = ADMCoreFactory::newXMLServiceFactory();
    ASSERT_TRUE(factory);
    // The first factory is still held here, so the second cannot have been given its address and
    // the pointers really tell two objects apart.
    EXPECT_NE(factory, ADMCoreFactory::newXMLServiceFactory());  // each call a new factory
    auto access = factory->XDMAccessProviderWithServiceInfo(device.record(), kShortTimeout);
    ASSERT_TRUE(access);
    platform::Error error;
    auto discovery = access->discoveryTree(&error);
    ASSERT_TRUE(discovery) << error.localizedDescription();
    EXPECT_TRUE(discovery->treeURLForResourceType("xdm:qzXdmSupplies"));
    EXPECT_TRUE(factory->orvaneStatusProviderWithServiceInfo(device.record()));
    // A record that names no device gives neither.
    EXPECT_FALSE(factory->XDMAccessProviderWithServiceInfo(nullptr));
    EXPECT_FALSE(factory->orvaneStatusProviderWithServiceInfo(nullptr));
}

TEST_F(UmbrellaTest, StatusProviderAnswersOnItsLoopAndCancelAllActionsEndsAStalledCommand) {
    auto factory = ADMCoreFactory::newXMLServiceFactory();
    auto provider = factory->orvaneStatusProviderWithServiceInfo(device.record(), kShortTimeout);
    ASSERT_TRUE(provider);
    // Scheduled in the common modes while the tests run the loop in its default mode, so this
    // relies on the default mode being one of the common ones.
    provider->scheduleInRunLoop(loop, platform::kCommonRunLoopModes);
    std::atomic<int> calls{0};
    bool accepted = false;
    std::thread::id thread;
    fromAnotherThread([&] {
        // The callback writes to locals of the test by reference. It raises calls last, so
        // accepted and thread are set once the wait below ends.
        provider->sendOrvaneCommand("_PCMDE 0X37\r", [&](bool ok, const platform::Error&) {
            thread = std::this_thread::get_id();
            accepted = ok;
            ++calls;
        });
    });
    ASSERT_TRUE(runLoopUntil(loop, [&] { return calls == 1; }));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(thread, std::this_thread::get_id());

    // The device holds the next command: cancelling ends it at once and nothing answers late.
    device.apply({"stall", "on"});
    int late = 0;
    provider->sendOrvaneCommand("_PCMDE 0X38\r", [&](bool, const platform::Error&) { ++late; });
    // Lets the command get as far as the stalled device, so that the cancel meets an exchange in
    // progress and not one that has yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    // Has to come before the reset: without it the reset would wait for the held command until its
    // 10 s time-out. The 5 s limit below lies under that, so a command that merely timed out would
    // fail the check.
    provider->cancelAllActions();
    provider.reset();  // joins the command's thread: only quick when the exchange really ended
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    // The provider is already gone, but an answer it had queued could still be on the loop; this
    // run would bring it out.
    runLoopUntil(loop, [] { return false; }, 0.5);
    EXPECT_EQ(late, 0);
    device.apply({"stall", "off"});
}

}  // namespace
