// labels: concurrency
// The channel factory's discovery by channel name, over the scripted sessions of the
// discovery test bundle: one session per name asked for, the engine kept while the names
// stay the same, events reported with the factory callers hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/discovery/DMDiscoveryConstants.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/testing/DMTestDiscovery.h"
#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Lies in a range reserved for documentation, so it names no real device.
const std::string kPrinter = "socket://192.0.2.40/?bidi";

bool runUntil(const std::function<bool()>& done, double bound = 20.0) {
    auto loop = platform::RunLoop::current();
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(bound);
    // Passes are at most 0.01 s long, so a condition met by a callback or by another thread is
    // noticed soon after.
    while (!done()) {
        if (platform::Clock::now() >= deadline) return false;
        loop->runMode(platform::kDefaultRunLoopMode, 0.01, true);
    }
    return true;
}

// Session parameters whose "IP" sessions announce kPrinter at once.
Dictionary announcingPrinter() {
    // Built from the inside out: one step goes into an event list, the list into a script, the
    // script under "IP", and that under the script key. The 0.01 s delay leaves ample room within
    // the 0.3 s the synchronous searches are given.
    Dictionary step;
    step.set(std::string(kDMTestDiscoveryAfterKey), 0.01);
    step.set(std::string(kDMTestDiscoveryAnnounceKey), kPrinter);
    Dictionary script;
    script.set(std::string(kDMTestDiscoveryEventsKey), Array{Value(step)});
    Dictionary all;
    all.set("IP", script);
    Dictionary parameters;
    parameters.set(std::string(kDMTestDiscoveryScriptKey), all);
    return parameters;
}

// The channel names of the sessions that started browsing, as the bundle reports them.
class StartedSessions {
public:
    StartedSessions() {
        // The null sender accepts the notification from any session. The callback holds this, so
        // the object must stay where it is while observing.
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            kDMTestDiscoveryStartedNotification, nullptr, [this](const platform::Notification& n) {
                const Value* name = n.userInfo.find(kDMTestDiscoveryServiceNameKey);
                std::lock_guard guard(lock_);
                // A start without a name is kept as "?", so it makes a comparison fail instead of
                // going unseen.
                names_.insert(name ? name->stringOr() : "?");
                ++count_;
            });
    }
    // Ends the observation first, as the callback uses the lock and the names.
    ~StartedSessions() { observer_.reset(); }
    std::multiset<std::string> take() {
        std::lock_guard guard(lock_);
        // Names and count are cleared under one lock, so each take() returns just the sessions
        // started since the one before.
        count_ = 0;
        return std::exchange(names_, {});
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;  // guards names_, count_
    // A multiset, so that two sessions for the same name remain visible as two.
    std::multiset<std::string> names_;
    std::size_t count_ = 0;
    platform::NotificationCenter::Observer observer_;
};

class Finds : public ADMDiscoveryDelegate {
public:
    unsigned respondsTo() const override { return kRespondsToDidFindService; }
    void discoveryDidFindService(const std::shared_ptr<ADMDiscovery>& discovery,
                                 const std::shared_ptr<ADMServiceInfo>& record) override {
        std::lock_guard guard(lock);
        // Kept as a bare address for comparison only; the list does not keep the discovery alive.
        discoveries.push_back(discovery.get());
        uris.push_back(record->uri().value_or("?"));
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return uris.size();
    }
    std::mutex lock;  // guards the lists
    std::vector<const ADMDiscovery*> discoveries;
    std::vector<std::string> uris;
};

class ChannelFactoryDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(CORE_DISCOVERY_BUNDLES_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_DISCOVERY_BUNDLES_DIR);
    }
    // Stops the factory and waits until its engines' start threads have let go of them.
    static void release(std::shared_ptr<ADMDataChannelFactory>& factory) {
        factory->stop();
        // Taken before the reset, so that expiry shows the last owner has let go. The caller must
        // first drop every other shared pointer to the factory, or the wait runs its full 20 s and
        // fails.
        std::weak_ptr<ADMDataChannelFactory> weak = factory;
        factory.reset();
        EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    }
};

}  // namespace

TEST_F(ChannelFactoryDiscovery, SynchronousDiscoveryRunsOneSessionPerNameAskedFor) {
    StartedSessions started;
    auto factory = ADMDataChannelFactory::create();
    factory->setParameters(announcingPrinter());

    auto found = factory->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 0.3,
                                                             std::vector<std::string>{"Print"});
    // The synchronous call returns the finds itself, so no delegate or run loop is set up here.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->uri().value_or(""), kPrinter);
    EXPECT_EQ(started.take(), (std::multiset<std::string>{"Print"}));

    found = factory->performDiscoveryWithTimeout(0.3, std::vector<std::string>{"Scan", "Embedded Web Server"});
    // Two names are searched, yet the same printer is returned once.
    EXPECT_EQ(found.size(), 1u);
    // Every available type is asked; only the bundle's "IP" sessions come from this folder.
    const auto names = started.take();
    // The number of sessions per name depends on how many types start one, so the two names are
    // compared with each other and not with a fixed number.
    EXPECT_EQ(names.count("Scan"), names.count("Embedded Web Server"));
    EXPECT_GE(names.count("Scan"), 1u);
    // The first search's "Print" was removed by the earlier take(), so one here would come from
    // the second search.
    EXPECT_EQ(names.count("Print"), 0u);
    release(factory);
}

TEST_F(ChannelFactoryDiscovery, WithoutNamesTheSevenDefaultNamesAreDiscovered) {
    StartedSessions started;
    auto factory = ADMDataChannelFactory::create();
    factory->setParameters(announcingPrinter());
    const auto found = factory->performDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, 0.3);
    EXPECT_EQ(found.size(), 1u);
    const auto names = started.take();
    const auto defaults = factory->supportedChannelNames();
    // Comparing sets shows that the right names were used but hides repeats; the size check after
    // it catches a name that started two sessions.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(defaults.begin(), defaults.end()));
    EXPECT_EQ(names.size(), defaults.size());
    release(factory);
}

// Scheduling again with the same names keeps the running engine; other names replace it.
// Finds reach the delegate, and the notification centre, with the factory the caller holds.
TEST_F(ChannelFactoryDiscovery, SameNamesKeepTheEngineOthersReplaceIt) {
    StartedSessions started;
    auto factory = ADMDataChannelFactory::create();
    // The engine and the name set are reached through this type. The cast also adds an owner of
    // the factory, which has to be dropped before release().
    auto imp = std::dynamic_pointer_cast<ADMChannelFactoryImp>(factory);
    ASSERT_TRUE(imp);
    factory->setParameters(announcingPrinter());
    auto finds = std::make_shared<Finds>();
    factory->setDelegate(finds);
    factory->scheduleInRunLoop(platform::RunLoop::current(), platform::kDefaultRunLoopMode);
    std::mutex lock;  // guards senders
    std::vector<const void*> senders;
    // Passing the factory as sender limits this observer to its notifications, unlike
    // StartedSessions, which listens to all.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMDiscoveryDidFindServiceNotification, factory, [&](const platform::Notification& n) {
            std::lock_guard guard(lock);
            senders.push_back(n.sender);
        });

    // Each engine is held by a shared pointer until the end. Were an old one freed, a new one
    // could be given the same address and the inequality checks would mean nothing.
    auto defaults = imp->discoveryModel();
    factory->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, std::vector<std::string>{"Print", "Scan"});
    auto first = imp->discoveryModel();
    EXPECT_NE(first, defaults);
    // Two names must start exactly two sessions; a third would keep the equality false and fail
    // the wait. One find is enough, as both sessions announce the same printer.
    ASSERT_TRUE(runUntil([&] { return finds->count() >= 1 && started.count() == 2; }));
    EXPECT_EQ(started.take(), (std::multiset<std::string>{"Print", "Scan"}));

    // The same names in the other order, and below with "Scan" twice: both reduce to the set
    // {"Print", "Scan"}, so neither may replace the engine.
    factory->scheduleDiscoveryForConnectionTypes(std::vector<std::string>{"IP"}, std::vector<std::string>{"Scan", "Print"});
    EXPECT_EQ(imp->discoveryModel(), first);
    factory->setServiceNamesToDiscover({"Print", "Scan", "Scan"});
    EXPECT_EQ(imp->discoveryModel(), first);

    factory->scheduleDiscoveryForServiceNames({"Print"});
    auto second = imp->discoveryModel();
    EXPECT_NE(second, first);
    EXPECT_EQ(imp->channelNames(), (std::set<std::string>{"Print"}));
    // The finds are never cleared, so this total includes those from before the replacement.
    ASSERT_TRUE(runUntil([&] { return finds->count() >= 2; }));
    {
        std::lock_guard guard(finds->lock);
        // A base-class pointer may differ in address from the factory pointer, so the factory is
        // converted to the recorded type before comparing.
        const ADMDiscovery* asHeld = std::static_pointer_cast<ADMDiscovery>(factory).get();
        for (const auto* d : finds->discoveries) EXPECT_EQ(d, asHeld);
        for (const auto& uri : finds->uris) EXPECT_EQ(uri, kPrinter);
    }
    {
        std::lock_guard guard(lock);
        EXPECT_GE(senders.size(), 2u);
        for (const auto* s : senders) EXPECT_EQ(s, factory.get());
    }
    // Stops the callback before the local lock and list it refers to go out of scope.
    observer.reset();
    imp.reset();
    // The replaced engines' start threads may still be making sessions: wait for them too.
    const std::vector<std::weak_ptr<ADMBaseDiscovery>> engines{defaults, first, second};
    defaults.reset();
    first.reset();
    second.reset();
    release(factory);
    EXPECT_TRUE(runUntil([&] {
        return std::all_of(engines.begin(), engines.end(), [](const auto& e) { return e.expired(); });
    }));
}

TEST_F(ChannelFactoryDiscovery, TheFrontItselfDoesNothing) {
    // Overrides nothing, so the checks below see the base class's own answers: parameters that
    // were set read back empty, searches find nothing, and no channel is made.
    class Front : public ADMDataChannelFactory {};
    auto front = std::make_shared<Front>();
    front->setParameters(announcingPrinter());
    EXPECT_TRUE(front->parameters().empty());
    EXPECT_TRUE(front->performDiscoveryWithTimeout(0.1, std::vector<std::string>{"Print"}).empty());
    EXPECT_TRUE(front->performDiscoveryForConnectionTypes(std::nullopt, 0.1).empty());
    EXPECT_TRUE(front->availableConnectionTypes().empty());
    EXPECT_TRUE(front->supportedChannelNames().empty());
    EXPECT_FALSE(front->newDuplexDataChannelWithServiceInfo(nullptr, "Print"));
    auto factory = ADMDataChannelFactory::create();
    // Compared as a vector, so the order of the types counts as well as their names.
    EXPECT_EQ(factory->availableConnectionTypes(),
              (std::vector<std::string>{"USB", "Rendezvous", "IP", "Bluetooth"}));
}
