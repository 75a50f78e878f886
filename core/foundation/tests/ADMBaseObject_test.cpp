// labels: concurrency
// Base objects: shared instances, allocator, release scopes, associated objects,
// locks, holders, time stamps and timer invalidation on the owning thread.
#include <errno.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/foundation/ADMAbsoluteTime.h"
#include "core/foundation/ADMBaseObject.h"
#include "core/foundation/ADMDeallocAction.h"
#include "core/foundation/ADMInvalidateHelper.h"
#include "core/foundation/ADMObserverHolder.h"
#include "core/foundation/ADMPOSIXMutex.h"
#include "core/foundation/DMObjectExtension.h"
#include "core/foundation/DMReleaseScope.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using namespace std::chrono_literals;

namespace {

// Derived tests subclass handling, while Unrelated shares nothing with Base but the root class.
class Base : public ADMBaseObject {};
class Derived : public Base {};
class Unrelated : public ADMBaseObject {};

// A class whose init can fail: the first attempt fails, later ones succeed.
class Flaky : public ADMBaseObject {
public:
    // Counts for the whole process. The test's expected value of 2 relies on no other code calling
    // create.
    static inline int attempts = 0;
    static std::shared_ptr<Flaky> create() { return ++attempts == 1 ? nullptr : std::make_shared<Flaky>(); }
};

// Shared instances outlive a test, so each test destroys what it stored. The null checks at the
// start of this test and others depend on that.
TEST(ADMBaseObject, SharedInstancePerClass) {
    EXPECT_EQ(ADMBaseObject::sharedInstance<Base>(), nullptr);
    auto base = ADMBaseObject::createSharedInstance<Base>();
    ASSERT_TRUE(base);
    // A second create call returns the stored object and does not replace it.
    EXPECT_EQ(ADMBaseObject::createSharedInstance<Base>(), base);
    EXPECT_EQ(ADMBaseObject::sharedInstance<Base>(), base);
    EXPECT_EQ(ADMBaseObject::sharedInstance<Derived>(), nullptr);  // each class has its own
    auto derived = ADMBaseObject::createSharedInstance<Derived>();
    EXPECT_NE(std::static_pointer_cast<ADMBaseObject>(derived), std::static_pointer_cast<ADMBaseObject>(base));
    // Destroying the instance of Base must not touch that of its subclass.
    ADMBaseObject::destroySharedInstance<Base>();
    EXPECT_EQ(ADMBaseObject::sharedInstance<Base>(), nullptr);
    EXPECT_EQ(ADMBaseObject::sharedInstance<Derived>(), derived);
    ADMBaseObject::destroySharedInstance<Derived>();
}

TEST(ADMBaseObject, AssociateSharedInstanceAcceptsOnlyTheClassOrSubclasses) {
    // A Base is not a Derived, so the more general object is refused.
    EXPECT_FALSE(ADMBaseObject::associateSharedInstance<Derived>(std::make_shared<Base>()));
    EXPECT_FALSE(ADMBaseObject::associateSharedInstance<Base>(std::make_shared<Unrelated>()));
    EXPECT_EQ(ADMBaseObject::sharedInstance<Derived>(), nullptr);
    auto sub = std::make_shared<Derived>();
    // The opposite direction works: a Derived is a Base, and it is stored under the class named in
    // the call.
    EXPECT_TRUE(ADMBaseObject::associateSharedInstance<Base>(sub));
    EXPECT_EQ(ADMBaseObject::sharedInstance<Base>(), sub);
    ADMBaseObject::destroySharedInstance<Base>();
}

// Flaky's first create returns null. That result must not be remembered, or the second call would
// never reach create again and attempts would stay at 1.
TEST(ADMBaseObject, FailedInitStoresNothingAndIsRetried) {
    EXPECT_EQ(ADMBaseObject::createSharedInstance<Flaky>(), nullptr);
    EXPECT_EQ(ADMBaseObject::sharedInstance<Flaky>(), nullptr);
    auto second = ADMBaseObject::createSharedInstance<Flaky>();
    EXPECT_TRUE(second);
    EXPECT_EQ(Flaky::attempts, 2);
    ADMBaseObject::destroySharedInstance<Flaky>();
}

TEST(ADMBaseObject, ConcurrentFirstCallsMakeOneInstance) {
    // A class local to this test has no shared instance yet, so all eight threads compete for the
    // first creation.
    class Once : public ADMBaseObject {};
    std::vector<std::shared_ptr<Once>> got(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the thread starts.
    // Each thread writes only its own, already allocated element, so the vector needs no lock.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = ADMBaseObject::createSharedInstance<Once>(); });
    // Joining all threads first makes their writes visible to the comparison below.
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, got[0]);
    ADMBaseObject::destroySharedInstance<Once>();
}

TEST(ADMAllocator, TracksOnlyItsOwnBlocks) {
    ADMAllocator allocator;
    void* tracked = allocator.allocateWithSize(16);
    // 8 times 4 gives 32 bytes, which is the range the loop below expects to be zero.
    auto* zeroed = static_cast<unsigned char*>(allocator.allocateWithSize(8, 4));
    void* detached = allocator.allocateDetachedWithSize(16);
    ASSERT_TRUE(tracked && zeroed && detached);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
    // A detached block belongs to the caller. The allocator refuses it, and the test frees it
    // itself at the end.
    EXPECT_FALSE(allocator.deallocate(detached));
    EXPECT_FALSE(allocator.deallocate(nullptr));
    EXPECT_TRUE(allocator.deallocate(tracked));
    EXPECT_FALSE(allocator.deallocate(tracked));  // no longer tracked
    EXPECT_EQ(allocator.cache().size(), 1u);      // zeroed is freed with the allocator
    // The product does not fit into size_t, so the request must fail and not return a block of the
    // wrapped size.
    EXPECT_EQ(allocator.allocateWithSize(SIZE_MAX / 2, 4), nullptr);
    free(detached);
}

// The two actions add different amounts, so ran shows which have run: 10 after the inner scope
// ends, meaning the outer action is still pending, and 11 after the outer one.
TEST(DMReleaseScope, AutoreleasedBlocksAndActionsEndWithTheScope) {
    int ran = 0;
    {
        DMReleaseScope scope;
        // The returned pointer is not kept, so the action survives to the end of the block only
        // because the scope holds it.
        ASSERT_TRUE(ADMDeallocAction::deallocActionWithBlock([&] { ++ran; }));
        ADMAllocator allocator;
        void* block = allocator.allocateAutoreleasedWithSize(4, 4);
        ASSERT_TRUE(block);
        // The block belongs to the release scope, so the allocator must refuse to free it;
        // otherwise it would be freed twice.
        EXPECT_FALSE(allocator.deallocate(block));
        {
            DMReleaseScope inner;
            (void)ADMDeallocAction::deallocActionWithBlock([&] { ran += 10; });
        }
        EXPECT_EQ(ran, 10);
    }
    EXPECT_EQ(ran, 11);
    EXPECT_EQ(ADMDeallocAction::deallocActionWithBlock({}), nullptr);
    EXPECT_EQ(ADMDeallocAction::createWithBlock({}), nullptr);
}

// Two named arrays are guaranteed to have different addresses even with equal text, which two
// plain string literals are not.
inline constexpr char kKeyA[] = "SameText";
inline constexpr char kKeyB[] = "SameText";

TEST(DMObjectExtension, PoliciesAndIdentityKeys) {
    class Owner {};
    const auto owner = DMClassOf<Owner>();
    auto value = std::make_shared<std::string>("v");
    com_qz_kpw_setStrongAssociatedObject(owner, value, kKeyA, false);
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyA), value);
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyB), nullptr);  // identity, not text
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<int>(owner, kKeyA), nullptr);          // another type

    // The copy policy must store a separate object with equal text, hence the check that the
    // pointers differ while the contents agree.
    com_qz_kpw_setCopiedAssociatedObject(owner, value, kKeyB, true);
    auto copy = com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyB);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, value);
    EXPECT_EQ(*copy, "v");

    {
        auto transient = std::make_shared<std::string>("weak");
        // Replaces the strong value under the same key. The weak entry must not keep transient
        // alive once the block ends.
        com_qz_kpw_setWeakAssociatedObject(owner, transient, kKeyA);
        EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyA), transient);
    }
    // A weak value that died reads as empty and is never revived.
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyA), nullptr);

    // Setting null clears the entry. The type is spelled out because it cannot be deduced from
    // nullptr.
    com_qz_kpw_setStrongAssociatedObject<std::string>(owner, nullptr, kKeyB, false);
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyB), nullptr);

    com_qz_kpw_setStrongAssociatedObject(owner, value, kKeyA, true);
    com_qz_kpw_removeAssociatedObjects(owner);
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(owner, kKeyA), nullptr);
    // Only the local pointer is left, which proves that removal also gave up the stored strong
    // reference.
    EXPECT_EQ(value.use_count(), 1);

    Base object;
    com_qz_kpw_setStrongAssociatedObject(object, value, kKeyA, false);
    EXPECT_EQ(com_qz_kpw_associatedObjectForKey<std::string>(object, kKeyA), value);
}

TEST(ADMPOSIXMutex, NormalAndRecursive) {
    auto normal = ADMPOSIXMutex::newMutex();
    auto recursive = ADMPOSIXMutex::newRecursiveMutex();
    ASSERT_TRUE(normal && recursive);
    ASSERT_EQ(normal->lock(), 0);
    // Tried from a second thread while this one holds the lock. The immediate join makes sure the
    // attempt is over before the unlock.
    std::thread([&] { EXPECT_EQ(normal->trylock(), EBUSY); }).join();
    EXPECT_EQ(normal->unlock(), 0);
    ASSERT_EQ(recursive->lock(), 0);
    EXPECT_EQ(recursive->trylock(), 0);
    // Two successful locks need two unlocks before a recursive mutex is free again.
    EXPECT_EQ(recursive->unlock(), 0);
    EXPECT_EQ(recursive->unlock(), 0);
}

TEST(ADMObserverHolder, NeedsAnObjectThatAnswers) {
    auto object = std::make_shared<int>(1);
    int calls = 0;
    // Each of these three calls leaves out one requirement: the action, the object, and the
    // selector text.
    EXPECT_EQ(ADMObserverHolder::holderWithObject(object, "sel", {}), nullptr);
    EXPECT_EQ(ADMObserverHolder::holderWithObject(nullptr, "sel", [](const std::any&) {}), nullptr);
    EXPECT_EQ(ADMObserverHolder::holderWithObject(object, "", [](const std::any&) {}), nullptr);
    auto holder = ADMObserverHolder::holderWithObject(object, "sel", [&](const std::any&) { ++calls; });
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->selector(), "sel");
    EXPECT_TRUE(holder->perform({}));
    object.reset();  // not owned by the holder
    EXPECT_EQ(holder->object(), nullptr);
    // With the object gone, perform reports false and must not run the action, so calls stays at
    // 1.
    EXPECT_FALSE(holder->perform({}));
    EXPECT_EQ(calls, 1);
}

TEST(ADMAbsoluteTime, MeasuresElapsedSeconds) {
    EXPECT_DOUBLE_EQ(ADMAbsoluteTime::coefficient(), 1.0);
    const auto start = ADMAbsoluteTime::currentTime();
    std::this_thread::sleep_for(20ms);
    const double elapsed = ADMAbsoluteTime::intervalSince(start);
    // The sleep guarantees the lower bound. The upper bound is generous so that a busy machine
    // does not fail the test.
    EXPECT_GE(elapsed, 0.020);
    EXPECT_LT(elapsed, 5.0);
    ADMAbsoluteTime stamp;
    stamp.setTimeStamp(start.timeStamp());
    EXPECT_EQ(stamp.timeStamp(), start.timeStamp());
}

TEST(ADMInvalidateHelper, OwnLoopInvalidatesAtOnce) {
    ADMInvalidateHelper helper;
    // An hour's delay keeps the timer from firing during the test, so only the helper can make it
    // invalid.
    auto timer = platform::Timer::createWithDelay(1h, false, [](platform::Timer&) {});
    auto loop = platform::RunLoop::current();
    loop->addTimer(timer, platform::kDefaultRunLoopMode);
    // The refused calls come first and must leave the timer in place for the successful one.
    EXPECT_FALSE(helper.invalidateTimer(nullptr, loop, platform::kDefaultRunLoopMode));
    EXPECT_FALSE(helper.invalidateTimer(timer, nullptr, platform::kDefaultRunLoopMode));
    EXPECT_FALSE(helper.invalidateTimer(timer, loop, ""));
    EXPECT_TRUE(helper.invalidateTimer(timer, loop, platform::kDefaultRunLoopMode));
    EXPECT_FALSE(timer->isValid());
}

// The main thread asks to invalidate a timer on the owner thread's loop and has to wait until that
// loop runs. In the meantime the owner calls the same helper with a second timer, which must be
// refused. The atomic flags put both threads in this order.
TEST(ADMInvalidateHelper, OtherLoopInvalidatesOnItsThreadWhileCallerWaits) {
    constexpr std::string_view kMode = "DMTestTimerMode";
    ADMInvalidateHelper helper;
    std::shared_ptr<platform::RunLoop> loop;
    std::atomic<bool> ready{false};
    std::atomic<bool> firstCalling{false};
    std::atomic<bool> done{false};
    // Starts at -1 so that the final 0 proves the second call ran and was refused, and was not
    // just skipped.
    std::atomic<int> secondResult{-1};
    auto timer = platform::Timer::createWithDelay(1h, false, [](platform::Timer&) {});
    std::thread owner([&] {
        loop = platform::RunLoop::current();
        loop->addTimer(timer, kMode);
        // Set only after loop is assigned and the timer added. The main thread reads the plain
        // loop pointer only after seeing this flag.
        ready = true;
        while (!firstCalling.load()) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);  // let the first call start waiting
        // Runs in the first pass, before the helper's one-shot timer fires. On its own
        // loop a call never waits, so a wrong answer fails the test but cannot hang it.
        loop->performInModes(
            [&] {
                auto other = platform::Timer::createWithDelay(1h, false, [](platform::Timer&) {});
                secondResult = helper.invalidateTimer(other, loop, kMode) ? 1 : 0;
            },
            {std::string(kMode)});
        while (!done.load()) loop->runMode(kMode, 0.01);
    });
    while (!ready.load()) std::this_thread::yield();
    // Raised before the call because the main thread cannot signal while it is blocked inside it;
    // the owner's short sleep covers the gap.
    firstCalling = true;
    EXPECT_TRUE(helper.invalidateTimer(timer, loop, kMode));
    EXPECT_FALSE(timer->isValid());
    // The owner keeps running its loop until this is set. Joining first would wait forever.
    done = true;
    owner.join();
    EXPECT_EQ(secondResult.load(), 0);  // busy with the first timer
}

}  // namespace
