// labels: concurrency
// The discovery facade: delegate flags, notifications for every event, the lazy engine and
// its replacement when the channel names change.
#include "DiscoveryTestSupport.h"
#include "core/discovery/ADMDiscoveringFactory.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/NotificationCenter.h"

using namespace discoverytest;

namespace {

const std::string kPrinter = "socket://192.0.2.30/?bidi";

// Supplies fixed channel names and a parameter dictionary that the test can fill. Fill it before
// the first use of the factory's engine, which takes these defaults when it is made.
class TestFactory : public ADMDiscoveringFactory {
public:
    Dictionary defaults;
    std::optional<std::vector<std::string>> channelNamesToDiscover() override {
        return std::vector<std::string>{"Print"};
    }
    Dictionary discoveryParameters() override { return defaults; }
};

class AcceptAll : public ADMDiscoveryFilter {
public:
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>&) override { return true; }
};

}  // namespace

class DiscoveringFactoryTest : public DiscoveryTest {};

// The recorder declares that it answers only the find callback, so it must see that one event. The
// notifications do not depend on those flags, and all six kinds must still be posted.
TEST_F(DiscoveringFactoryTest, DelegateGetsOnlyWhatItAnswersWhileEveryNotificationIsPosted) {
    auto factory = std::make_shared<TestFactory>();
    addScript(factory->defaults, "IP",
              eventsScript({step(0.01, kDMTestDiscoveryAnnounceKey, kPrinter),
                            step(0.05, kDMTestDiscoveryRemoveKey, kPrinter)}));
    auto recorder = std::make_shared<Recorder>(ADMDiscoveryDelegate::kRespondsToDidFindService);
    factory->setDelegate(recorder);

    // These are declared before the observers, whose callbacks refer to them, so they are
    // destroyed after them.
    std::mutex lock;  // guards posted, records
    std::vector<std::string> posted;
    std::vector<std::shared_ptr<ADMServiceInfo>> records;
    std::vector<platform::NotificationCenter::Observer> observers;
    for (auto name : {kDMDiscoveryWillStartNotification, kDMDiscoveryDidStopNotification,
                      kDMDiscoveryDidFindServiceNotification, kDMDiscoveryDidRemoveServiceNotification,
                      kDMDiscoveryDidNotDiscoverNotification, kDMDiscoveryFilterDidChangeNotification}) {
        // Passing the factory as the object limits the observer to its posts, so those of another
        // sender are left out.
        observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, factory, [&](const platform::Notification& n) {
                std::lock_guard guard(lock);
                posted.push_back(n.name);
                EXPECT_EQ(n.object, std::static_pointer_cast<void>(factory));
                // Only notifications about a service carry record data. The others fail this test
                // and add nothing to the list.
                if (const Value* data = n.userInfo.find(kDMServiceInfoKey); data && data->data())
                    records.push_back(ADMServiceInfo::serviceInfoWithData(*data->data()));
                if (n.name == kDMDiscoveryDidNotDiscoverNotification) {
                    EXPECT_EQ(n.userInfo.find(kDMErrorDescription)->stringOr(), kDMDiscoveryRunningAlreadyDescription);
                }
            }));
    }
    auto count = [&](std::string_view name) {
        std::lock_guard guard(lock);
        return std::count(posted.begin(), posted.end(), std::string(name));
    };

    // Set before a loop is scheduled, so the filter notification comes first in the list checked
    // below.
    factory->setFilter(std::make_shared<AcceptAll>());
    factory->scheduleInRunLoop(loop_, platform::kDefaultRunLoopMode);
    factory->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"});
    // Refused because the start above is in effect. It adds the one not-discover notification, and
    // the first session goes on.
    factory->scheduleDiscovery();  // running already
    ASSERT_TRUE(runUntil([&] { return count(kDMDiscoveryDidRemoveServiceNotification) == 1; }));
    factory->stop();
    ASSERT_TRUE(runUntil([&] { return count(kDMDiscoveryDidStopNotification) == 1; }));

    {
        std::lock_guard guard(lock);
        // Compares the complete list, so an extra, missing or misplaced notification fails the
        // test.
        EXPECT_EQ(posted, (std::vector<std::string>{
                              std::string(kDMDiscoveryFilterDidChangeNotification),
                              std::string(kDMDiscoveryWillStartNotification),
                              std::string(kDMDiscoveryDidNotDiscoverNotification),
                              std::string(kDMDiscoveryDidFindServiceNotification),
                              std::string(kDMDiscoveryDidRemoveServiceNotification),
                              std::string(kDMDiscoveryDidStopNotification),
                          }));
        // One record comes from the find and one from the removal, each rebuilt from the data in
        // its notification.
        ASSERT_EQ(records.size(), 2u);
        for (const auto& r : records) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->uri().value_or(""), kPrinter);
        }
    }
    auto events = recorder->events();
    // The removal, start, stop and refusal were posted but not passed to the recorder, since its
    // flags leave them out.
    ASSERT_EQ(recorder->names(), (std::vector<std::string>{"find"}));
    EXPECT_EQ(events[0].discovery, static_cast<ADMDiscovery*>(factory.get()));  // the facade reports, not the engine
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    // The engine is fetched before the factory is dropped, as it could not be reached afterwards
    // and release() needs it.
    auto engine = factory->discoveryModel();
    factory.reset();
    release(engine);
}

// Channel names are fixed when an engine is made, so changing them means building another one. All
// settings made through the factory must move to the new engine, and the old one must stop
// reporting to the factory.
TEST_F(DiscoveringFactoryTest, ResetOfNamesCarriesTheSettingsOverAndInvalidatesTheOldEngine) {
    auto factory = std::make_shared<TestFactory>();
    factory->defaults.set("fromDefaults", 1);
    // The first request builds the engine, so the defaults have to be filled in before this point.
    auto engine = factory->discoveryModel();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine, factory->discoveryModel());  // made once
    EXPECT_EQ(engine->channelNames(), (std::vector<std::string>{"Print"}));
    EXPECT_EQ(engine->parameters(), (Dictionary{{"fromDefaults", 1}}));

    auto filter = std::make_shared<AcceptAll>();
    factory->setFilter(filter);
    factory->scheduleInRunLoop(loop_, "A");
    factory->scheduleInRunLoop(loop_, "B");
    factory->setParametersToResolve(std::vector<std::string>{"SerialNumber"}, "USB");
    factory->setParameters(Dictionary{{"mine", true}, {"fromDefaults", 2}});
    // The caller's parameters are laid over the defaults: fromDefaults goes from 1 to 2, and mine
    // is added.
    EXPECT_EQ(engine->parameters(), (Dictionary{{"fromDefaults", 2}, {"mine", true}}));

    factory->resetChannelNamesToDiscover({"Print", "Embedded Web Server"});
    auto fresh = factory->discoveryModel();
    ASSERT_TRUE(fresh);
    // The old engine is still held here, so its address cannot be reused and different pointers
    // really mean different engines.
    EXPECT_NE(fresh, engine);
    EXPECT_EQ(fresh->channelNames(), (std::vector<std::string>{"Print", "Embedded Web Server"}));
    EXPECT_EQ(fresh->filter(), filter);
    EXPECT_EQ(fresh->runLoop(), loop_);
    EXPECT_EQ(fresh->runLoopModes(), (std::set<std::string>{"A", "B"}));
    // The old engine keeps its table after being replaced, which allows the two to be compared
    // directly.
    EXPECT_EQ(fresh->connectionsParametersToResolve(), engine->connectionsParametersToResolve());
    EXPECT_EQ(fresh->connectionsParametersToResolve().at("USB"), (std::vector<std::string>{"SerialNumber"}));
    EXPECT_EQ(fresh->parameters(), engine->parameters());
    // Delivery now runs from the new engine to the factory, which then reports in its own name.
    EXPECT_EQ(fresh->delegate().get(), static_cast<ADMDiscoveryDelegate*>(factory.get()));
    // The old engine is cut loose: no delegate, no run loop.
    EXPECT_FALSE(engine->delegate());
    EXPECT_FALSE(engine->runLoop());

    // An empty list also discards the current engine. The check holds whether the factory then
    // returns another engine or none.
    factory->resetChannelNamesToDiscover({});
    EXPECT_FALSE(factory->discoveryModel() == fresh);
}
