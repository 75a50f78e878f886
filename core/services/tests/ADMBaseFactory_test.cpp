// labels: concurrency
// Provider makers: the registration notice posted once (also when first lookups race),
// replacement, and the registration name.
#include "core/services/ADMBaseFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/services/DMServiceConstants.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// The value tells which maker built the object, so a test can see that one maker has replaced
// another.
struct Provider : platform::Object {
    explicit Provider(int v) : value(v) {}
    int value;
};

// A null pointer or an object of another class both give -1, a value that no maker here uses.
int valueOf(const std::shared_ptr<platform::Object>& object) {
    auto provider = std::dynamic_pointer_cast<Provider>(object);
    return provider ? provider->value : -1;
}

TEST(BaseFactoryTest, NoticeIsPostedOnceAndMakersAnswer) {
    std::atomic<int> notices{0};
    // The maker is registered only inside the notice, so the first lookup below can succeed only
    // if it posts the notice before it searches for a maker.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMRegisterServiceProviderMakersNotification, nullptr, [&](const platform::Notification&) {
            ++notices;
            ADMBaseFactory::registerProviderMaker([](const auto&) { return std::make_shared<Provider>(1); }, "IDMFirst");
        });
    EXPECT_EQ(valueOf(ADMBaseFactory::serviceProviderForProtocol("IDMFirst", nullptr)), 1);
    EXPECT_EQ(valueOf(ADMBaseFactory::serviceProviderForProtocol("IDMFirst", nullptr)), 1);
    // An unknown or empty name gives null, and the count below shows that such a miss does not
    // post the notice again.
    EXPECT_FALSE(ADMBaseFactory::serviceProviderForProtocol("IDMUnknown", nullptr));
    EXPECT_FALSE(ADMBaseFactory::serviceProviderForProtocol("", nullptr));
    EXPECT_EQ(notices, 1);

    // A later maker replaces the earlier one; incomplete registrations are ignored.
    ADMBaseFactory::registerProviderMaker([](const auto&) { return std::make_shared<Provider>(2); }, "IDMFirst");
    // Neither the empty function nor the empty name may leave a trace: the lookup still answers 2
    // and the table still holds one entry.
    ADMBaseFactory::registerProviderMaker({}, "IDMFirst");
    ADMBaseFactory::registerProviderMaker([](const auto&) { return std::make_shared<Provider>(3); }, "");
    EXPECT_EQ(valueOf(ADMBaseFactory::serviceProviderForProtocol("IDMFirst", nullptr)), 2);
    EXPECT_EQ(ADMBaseFactory::registeredServiceProviderMakers().size(), 1u);
    EXPECT_EQ(notices, 1);

    EXPECT_EQ(ADMBaseFactory::providerRegisterationNameForProtocol("IDMFirst"), "IDMFirst-Provider");
    EXPECT_FALSE(ADMBaseFactory::providerRegisterationNameForProtocol(""));
}

// One thread posts the notice while the other arrives during the 50 ms sleep, before the maker
// exists. Had the second lookup not waited, it would find nothing and valueOf would give -1.
TEST(BaseFactoryTest, RacingFirstLookupsBothSeeTheMakers) {
    std::atomic<int> notices{0};
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMRegisterServiceProviderMakersNotification, nullptr, [&](const platform::Notification&) {
            // The notice runs on a lookup thread while the test thread owns the counter, hence the
            // atomic.
            ++notices;
            // A slow plug-in: the other lookup must wait for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ADMBaseFactory::registerProviderMaker([](const auto&) { return std::make_shared<Provider>(7); }, "IDMRace");
            // Looking a maker up from inside the notice must not wait for itself.
            EXPECT_EQ(valueOf(ADMBaseFactory::serviceProviderForProtocol("IDMRace", nullptr)), 7);
        });
    std::atomic<int> ready{0};
    int results[2] = {0, 0};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            // Each thread reports in and spins until both have, so that the two lookups start as
            // close together as possible.
            ++ready;
            while (ready < 2) std::this_thread::yield();
            // Each thread writes its own slot and the slots are read only after the joins, so the
            // array needs no lock.
            results[i] = valueOf(ADMBaseFactory::serviceProviderForProtocol("IDMRace", nullptr));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(results[0], 7);
    EXPECT_EQ(results[1], 7);
    EXPECT_EQ(notices, 1);
}

}  // namespace
